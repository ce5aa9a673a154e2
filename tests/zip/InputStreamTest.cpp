/*
 * Checks the streams that read and write a file's data and the resource fork kept in its sidecar:
 * FileReader, RsrcForkReader, FileWriter and RsrcForkWriter. Each test writes files into a
 * TempDir, opens a stream and compares reads, skips, end-of-file and error reports with known
 * bytes. A stream must be opened first, since a read or flush before Open throws RuntimeException.
 * The fork writer and reader work on the same sidecar, so a fork written with one is read back
 * with the other.
 */
#include "ArchiveBuilder.h"

#include "platform/files/AppleDouble.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/FileReader.h"
#include "zip/entry/FileWriter.h"
#include "zip/entry/RsrcForkReader.h"
#include "zip/entry/RsrcForkWriter.h"

#include <gtest/gtest.h>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

namespace {

// Writes a whole fork with Open, Write and Close in turn. An ASSERT in a void helper only leaves
// the helper, so the calling test records the failure and goes on.
void WriteFork(const FolderItem &file, const std::string &fork) {
    RsrcForkWriter writer(file);
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(writer.Write(fork));
    ASSERT_TRUE(writer.Close());
}

// 300 bytes, so reads of 256 leave a 44-byte tail. Because 7 is odd, i*7+1 taken as a byte differs
// at each of the first 256 positions, so a read from the wrong offset shows.
std::string Noise300() {
    std::string bytes(300, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 1);
    return bytes;
}

} // namespace

// An unopened reader reports Eof and throws on Read. After Skip(8) on the ten-byte file, Read(4)
// returns only the last two bytes and then empty. Skip(-20) fails without setting HadError.
TEST(FileReaderTest, ReadsSkipsAndRecordsOpenFailures) {
    TempDir dir;
    WriteFile(dir / "ten", "0123456789");
    FileReader reader(FolderItem(dir / "ten"));
    EXPECT_TRUE(reader.Eof());
    EXPECT_THROW(reader.Read(1), RuntimeException);
    ASSERT_TRUE(reader.Open());
    EXPECT_TRUE(reader.Skip(8));
    EXPECT_EQ(reader.Read(4), "89");
    EXPECT_EQ(reader.Read(4), "");
    EXPECT_TRUE(reader.Eof());
    EXPECT_FALSE(reader.HadError());
    EXPECT_FALSE(reader.Skip(-20));
    reader.Close();

    // A missing file fails to open with code -1 and a fixed text. A symbolic link is refused even
    // though its target exists.
    FileReader missing(FolderItem(dir / "missing"));
    EXPECT_FALSE(missing.Open());
    int code = 0;
    std::string text;
    missing.GetErrorDescription(code, text);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(text, "open or read error");
    fs::create_symlink(dir / "ten", dir / "link");
    EXPECT_FALSE(FileReader(FolderItem(dir / "link")).Open());
}

TEST(RsrcForkReaderTest, ReadsTheForkFromTheSidecarWithinItsLength) {
    TempDir dir;
    WriteFile(dir / "file", "data fork");
    const std::string fork = Noise300();
    WriteFork(FolderItem(dir / "file"), fork);

    // The 300-byte fork read in chunks of 256 gives 256 bytes, then 44, then an empty string.
    RsrcForkReader reader(FolderItem(dir / "file"));
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(reader.Read(256), fork.substr(0, 256));
    EXPECT_EQ(reader.Read(256), fork.substr(256));
    EXPECT_EQ(reader.Read(256), "");
    EXPECT_TRUE(reader.Eof());
    EXPECT_FALSE(reader.HadError());
    reader.Close();

    // Reopening starts again at offset 0. Skip(300) lands exactly on the end, and Skip(100) then
    // Read(3) returns bytes 100 to 102. Skip(301) past the end fails, leaves HadError false and
    // the reader at end.
    ASSERT_TRUE(reader.Open());
    EXPECT_TRUE(reader.Skip(300));
    EXPECT_TRUE(reader.Eof());
    reader.Close();
    ASSERT_TRUE(reader.Open());
    EXPECT_TRUE(reader.Skip(100));
    EXPECT_EQ(reader.Read(3), fork.substr(100, 3));
    EXPECT_FALSE(reader.Skip(301));
    EXPECT_FALSE(reader.HadError());
    EXPECT_TRUE(reader.Eof());
}

// A file without a sidecar opens as an empty fork, but a missing file does not.
TEST(RsrcForkReaderTest, AFileWithoutSidecarHasAnEmptyForkAndAMissingFileNone) {
    TempDir dir;
    WriteFile(dir / "plain", "x");
    RsrcForkReader reader(FolderItem(dir / "plain"));
    ASSERT_TRUE(reader.Open());
    EXPECT_TRUE(reader.Eof());
    EXPECT_EQ(reader.Read(10), "");
    EXPECT_FALSE(reader.HadError());
    EXPECT_EQ(FolderItem(dir / "plain").ResourceForkLength(), 0u);

    RsrcForkReader missing(FolderItem(dir / "missing"));
    EXPECT_FALSE(missing.Open());
    int code = 0;
    std::string text;
    missing.GetErrorDescription(code, text);
    // Unlike FileReader's fixed -1, the fork reader reports a negative code and repeats it in
    // parentheses in the text.
    EXPECT_LT(code, 0);
    EXPECT_EQ(text, "open or read error (" + std::to_string(code) + ")");
}

// Flush before Open throws. Skip(4) then Write("ab") gives a six-byte file that starts with four
// zero bytes, and the fork writer works the same way: Skip(2) then "xy" makes a fork of length 4.
TEST(OutputStreamSkipTest, SkippingLeavesAGapThatCountsAsWritten) {
    TempDir dir;
    FileWriter writer(FolderItem(dir / "file"));
    EXPECT_THROW(writer.Flush(), RuntimeException);
    ASSERT_TRUE(writer.Open());
    EXPECT_TRUE(writer.Skip(4));
    EXPECT_TRUE(writer.Write("ab"));
    EXPECT_TRUE(writer.Flush());
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(ReadFile(dir / "file"), std::string("\0\0\0\0ab", 6));

    RsrcForkWriter fork(FolderItem(dir / "file"));
    ASSERT_TRUE(fork.Open());
    EXPECT_TRUE(fork.Skip(2));
    EXPECT_TRUE(fork.Write("xy"));
    EXPECT_TRUE(fork.Flush());
    EXPECT_TRUE(fork.Close());
    EXPECT_EQ(FolderItem(dir / "file").ResourceForkLength(), 4u);
    RsrcForkReader reader(FolderItem(dir / "file"));
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(reader.Read(10), std::string("\0\0xy", 4));
}
