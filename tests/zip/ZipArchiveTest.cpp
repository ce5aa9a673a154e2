#include "ArchiveBuilder.h"

#include "zip/archive/ZipArchive.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/ZipEntry.h"

#include <functional>
#include <gtest/gtest.h>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;

namespace {

const char *const kCorrupted = "Central Directory is corrupted.";

BuiltArchive ThreeEntries() {
    return BuildArchive({{.name = "a.txt", .data = "alpha"},
                         {.name = "dir/", .data = ""},
                         {.name = "dir/b.txt", .data = std::string(300, 'b'), .method = 8}});
}

class ZipArchiveOpen : public ::testing::Test {
protected:
    std::string Open(const std::string &bytes, ZipArchive &archive) {
        WriteFile(dir / "test.zip", bytes);
        archive.Open(FolderItem(dir / "test.zip"), false, ZipArchive::EncodedAsUnicode());
        return archive.ErrorMessage();
    }
    TempDir dir;
};

struct DamageCase {
    const char *name;
    std::function<void(BuiltArchive &)> damage;
    const char *text;
};

} // namespace

TEST_F(ZipArchiveOpen, RefusesDamagedArchivesWithTheirTexts) {
    const DamageCase cases[] = {
        {"only an end record", [](BuiltArchive &a) { a.bytes = a.bytes.substr(a.endOffset); },
         "File does not appear to by a Zip file ('PK' header missing)"},
        {"local signature and nothing else", [](BuiltArchive &a) { a.bytes = a.bytes.substr(0, 14); },
         "Central Directory not found, probably not a Zip file"},
        {"end record too far from the end", [](BuiltArchive &a) { a.bytes += std::string(65600, 'x'); },
         "Central Directory not found, probably not a Zip file"},
        {"second disk", [](BuiltArchive &a) { PutLE16(a.bytes, a.endOffset + 4, 1); },
         "This is part of a multi-segment archive, which is not supported by the ZipArchive class"},
        {"counts differ", [](BuiltArchive &a) { PutLE16(a.bytes, a.endOffset + 10, 4); },
         "This is part of a multi-segment archive, which is not supported by the ZipArchive class"},
        {"directory smaller than its records",
         [](BuiltArchive &a) { PutLE32(a.bytes, a.endOffset + 12, 137); }, kCorrupted},
        {"record without signature", [](BuiltArchive &a) { a.bytes[a.centralOffsets[1]] = 'X'; }, kCorrupted},
        {"directory past the end of the file",
         [](BuiltArchive &a) { PutLE32(a.bytes, a.endOffset + 16, uint32_t(a.bytes.size())); }, kCorrupted},
        {"name running past the directory",
         [](BuiltArchive &a) { PutLE16(a.bytes, a.centralOffsets[2] + 28, 900); }, kCorrupted},
        {"comment running past the file", [](BuiltArchive &a) { PutLE16(a.bytes, a.endOffset + 20, 5); },
         kCorrupted},
        {"newer format", [](BuiltArchive &a) { PutLE16(a.bytes, a.centralOffsets[1] + 6, 21); },
         "Archive was written in a newer format than what this software supports (it supports up to v2.0 "
         "archives)"},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        BuiltArchive archive = ThreeEntries();
        c.damage(archive);
        ZipArchive zip;
        EXPECT_EQ(Open(archive.bytes, zip), c.text);
        EXPECT_FALSE(zip.IsOpen());
        EXPECT_THROW(zip.EntryCount(), RuntimeException);
    }
}

TEST_F(ZipArchiveOpen, RefusesMissingFilesAndMisuse) {
    ZipArchive zip;
    EXPECT_FALSE(zip.Open(std::nullopt, false));
    EXPECT_EQ(zip.ErrorMessage(), "No file specified");
    EXPECT_FALSE(zip.Open(FolderItem(dir / "missing.zip"), false));
    EXPECT_EQ(zip.ErrorMessage(), "Opening the archive file failed");
    EXPECT_FALSE(zip.Open(FolderItem(dir.Path()), false));
    EXPECT_EQ(zip.ErrorMessage(), "Opening the archive file failed");
    WriteFile(dir / "a.zip", ThreeEntries().bytes);
    ASSERT_TRUE(zip.Open(FolderItem(dir / "a.zip"), true));
    EXPECT_TRUE(zip.IsWritable());
    EXPECT_FALSE(zip.Open(FolderItem(dir / "a.zip"), false));
    EXPECT_EQ(zip.ErrorMessage(), "Unexpected error (exception)");
    EXPECT_TRUE(zip.IsWritable());
}

TEST_F(ZipArchiveOpen, ListsEntriesInDirectoryOrder) {
    ZipArchive zip;
    ASSERT_EQ(Open(ThreeEntries().bytes, zip), "");
    EXPECT_TRUE(zip.IsOpen());
    EXPECT_FALSE(zip.IsWritable());
    ASSERT_EQ(zip.EntryCount(), 3);
    EXPECT_EQ(zip.Entry(1)->RawPath(), "a.txt");
    EXPECT_EQ(zip.Entry(2)->RawPath(), "dir/");
    EXPECT_TRUE(zip.Entry(2)->IsDirectory());
    EXPECT_EQ(zip.Entry(3)->Name(), "b.txt");
    EXPECT_EQ(zip.Entry(3)->Size(), 300u);
    EXPECT_EQ(zip.Entry(3)->CompressionMethod(), 8);
    EXPECT_EQ(zip.Entry(1), zip.Entry(1));
    EXPECT_THROW(zip.Entry(0), OutOfBoundsException);
    EXPECT_THROW(zip.Entry(4), OutOfBoundsException);

    // A second Open is refused and the first archive stays served.
    EXPECT_FALSE(zip.Open(FolderItem(dir / "test.zip"), false));
    EXPECT_EQ(zip.ErrorMessage(), "Unexpected error (exception)");
    EXPECT_EQ(zip.EntryCount(), 3);

    EXPECT_TRUE(zip.Close());
    EXPECT_TRUE(zip.Close());
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_THROW(zip.EntryCount(), RuntimeException);
}

TEST_F(ZipArchiveOpen, StopsAtTheDirectoryEndOrTheRecordCount) {
    // Three records of 76 bytes; a directory size of 152 ends right after the second.
    const std::string longName(29, 'n');
    BuiltArchive archive =
        BuildArchive({{.name = longName + "1"}, {.name = longName + "2"}, {.name = longName + "3"}});
    PutLE32(archive.bytes, archive.endOffset + 12,
            uint32_t(archive.centralOffsets[2] - archive.centralOffsets[0]));
    ZipArchive zip;
    ASSERT_EQ(Open(archive.bytes, zip), "");
    EXPECT_EQ(zip.EntryCount(), 2);

    BuiltArchive counted = ThreeEntries();
    PutLE16(counted.bytes, counted.endOffset + 8, 2);
    PutLE16(counted.bytes, counted.endOffset + 10, 2);
    ZipArchive second;
    ASSERT_EQ(Open(counted.bytes, second), "");
    EXPECT_EQ(second.EntryCount(), 2);
}

TEST_F(ZipArchiveOpen, OpensArchivesWithoutEntriesAndWithLongestComment) {
    BuiltArchive empty = BuildArchive({{.name = "x", .data = "x"}});
    // A local header followed by an end record that counts no records.
    std::string bytes = empty.bytes.substr(0, empty.centralOffsets[0]) + empty.bytes.substr(empty.endOffset);
    PutLE16(bytes, bytes.size() - 14, 0);
    PutLE16(bytes, bytes.size() - 12, 0);
    PutLE32(bytes, bytes.size() - 10, 0);
    ZipArchive zip;
    ASSERT_EQ(Open(bytes, zip), "");
    EXPECT_EQ(zip.EntryCount(), 0);
    zip.Close();

    std::string comment(65535, 'c');
    comment.replace(100, 4, "PK\x01\x02");
    comment[200] = char(0xE9);
    ASSERT_EQ(Open(BuildArchive({{.name = "a", .data = "1"}}, comment).bytes, zip), "");
    EXPECT_EQ(zip.Comment(), comment);
    zip.Close();
    ASSERT_EQ(Open(ThreeEntries().bytes, zip), "");
    EXPECT_EQ(zip.Comment(), "");
}

TEST_F(ZipArchiveOpen, DecodesNamesFromTheArchiveEncoding) {
    WriteFile(dir / "names.zip", BuildArchive({{.name = "gr\x81n", .comment = "caf\x82"},
                                               {.name = "\xc3\xa9t\xc3\xa9"},
                                               {.name = "raw\xff"}})
                                     .bytes);
    ZipArchive dos;
    ASSERT_TRUE(dos.Open(FolderItem(dir / "names.zip"), false));
    EXPECT_EQ(dos.Entry(1)->RawPath(), "gr\xc3\xbcn");
    EXPECT_EQ(dos.Entry(1)->Comment(), "caf\xc3\xa9");
    EXPECT_EQ(dos.Entry(1)->z_origEncodedName(), "gr\x81n");
    EXPECT_TRUE(dos.Entry(1)->SameRawPath("GR\xc3\xbcN"));

    ZipArchive utf8;
    ASSERT_TRUE(utf8.Open(FolderItem(dir / "names.zip"), false, ZipArchive::EncodedAsUnicode()));
    EXPECT_EQ(utf8.Entry(2)->RawPath(), "\xc3\xa9t\xc3\xa9");
    // A name that does not convert stays as stored.
    EXPECT_EQ(utf8.Entry(3)->RawPath(), "raw\xff");

    ZipArchive none;
    ASSERT_TRUE(none.Open(FolderItem(dir / "names.zip"), false, qvfiles::TextEncoding()));
    EXPECT_EQ(none.Entry(1)->RawPath(), "gr\x81n");
}
