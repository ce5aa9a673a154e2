/*
 * Checks two writers on real files in a temporary folder: FileWriter, which replaces a file's
 * contents, and RsrcForkWriter, which stores a resource fork in the "._" AppleDouble sidecar
 * beside a file. Each test drives a writer through Open, Write and Close, then reads the result
 * back from disk, including what the writer refuses and the error it records.
 */
#include "ArchiveBuilder.h"

#include "platform/files/AppleDouble.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/FileWriter.h"
#include "zip/entry/RsrcForkWriter.h"

#include <gtest/gtest.h>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

TEST(FileWriterTest, WritesTheFileFromTheStart) {
    TempDir dir;
    WriteFile(dir / "f", std::string(100, 'x'));
    FileWriter writer(FolderItem(dir / "f"));
    // Writing before Open throws rather than returning false.
    EXPECT_THROW(writer.Write("early"), RuntimeException);
    ASSERT_TRUE(writer.Open());
    EXPECT_TRUE(writer.Open());
    EXPECT_TRUE(writer.Write("abc"));
    EXPECT_TRUE(writer.Close());
    EXPECT_TRUE(writer.Close());
    // The 100 bytes written first are gone: opening truncates, so only the 3 new bytes remain.
    EXPECT_EQ(ReadFile(dir / "f"), "abc");

    // A length that someone else changed is an error at Close, which still closes.
    ASSERT_TRUE(writer.Open());
    EXPECT_TRUE(writer.Write("12345"));
    // Shortens the file to 2 of the 5 bytes written, behind the writer's back.
    fs::resize_file(dir / "f", 2);
    EXPECT_FALSE(writer.Close());
    int code = 0;
    std::string text;
    writer.GetErrorDescription(code, text);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(text, "open or write error");
}

TEST(FileWriterTest, NeverWritesThroughALink) {
    TempDir dir;
    WriteFile(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directory(dir / "folder");
    for (const char *name : {"link", "folder"}) {
        SCOPED_TRACE(name);
        FileWriter writer(FolderItem(dir / name));
        EXPECT_FALSE(writer.Open());
        EXPECT_TRUE(writer.HadError());
    }
    EXPECT_EQ(ReadFile(dir / "target"), "keep");
}

TEST(RsrcForkWriterTest, ReplacesTheForkAndKeepsTheFinderInformation) {
    TempDir dir;
    WriteFile(dir / "f", "data");
    qvfiles::FinderInfo info{};
    info[0] = 'T';
    ASSERT_EQ(qvfiles::SetFinderInfo(dir / "f", info), 0);
    {
        RsrcForkWriter writer(FolderItem(dir / "f"));
        ASSERT_TRUE(writer.Open());
        EXPECT_TRUE(writer.Write("old fork"));
        EXPECT_TRUE(writer.Close());
        ASSERT_TRUE(writer.Open());
        EXPECT_TRUE(writer.Write(""));
        EXPECT_TRUE(writer.Write("0123456789"));
        EXPECT_TRUE(writer.Close());
    }
    const std::string sidecar = ReadFile(dir / "._f");
    // 82 bytes of header and Finder information come before the 10 fork bytes; the earlier 8-byte
    // fork was replaced, not appended to.
    ASSERT_EQ(sidecar.size(), 82u + 10u);
    EXPECT_EQ(sidecar.substr(82), "0123456789");
    // Offset 50 is where the first Finder information byte lands in the sidecar.
    EXPECT_EQ(sidecar[50], 'T');
    qvfiles::FinderInfo read{};
    ASSERT_EQ(qvfiles::GetFinderInfo(dir / "f", read), 0);
    EXPECT_EQ(read, info);

    // With neither a fork nor Finder information no sidecar stays.
    ASSERT_EQ(qvfiles::SetFinderInfo(dir / "f", qvfiles::FinderInfo{}), 0);
    RsrcForkWriter empty(FolderItem(dir / "f"));
    ASSERT_TRUE(empty.Open());
    EXPECT_TRUE(empty.Close());
    // Closing with nothing to store removes the sidecar the earlier writer made and leaves the
    // data fork alone.
    EXPECT_FALSE(fs::exists(dir / "._f"));
    EXPECT_EQ(ReadFile(dir / "f"), "data");
}

TEST(RsrcForkWriterTest, RecordsWhyItCannotOpen) {
    TempDir dir;
    RsrcForkWriter writer(FolderItem(dir / "missing"));
    EXPECT_FALSE(writer.Open());
    // After a failed Open, Write and Close return false instead of throwing.
    EXPECT_FALSE(writer.Write("x"));
    EXPECT_FALSE(writer.Close());
    int code = 0;
    std::string text;
    writer.GetErrorDescription(code, text);
    EXPECT_LT(code, 0);
    EXPECT_EQ(text, "open or write error");
    EXPECT_FALSE(fs::exists(dir / "._missing"));

    // A sidecar slot taken by a link is never written through.
    WriteFile(dir / "f", "data");
    WriteFile(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", dir / "._f");
    RsrcForkWriter linked(FolderItem(dir / "f"));
    EXPECT_FALSE(linked.Open());
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "keep");
}
