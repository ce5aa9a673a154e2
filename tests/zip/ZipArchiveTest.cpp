/*
 * Checks how ZipArchive opens archives. Most tests build an archive with BuildArchive, patch
 * single little-endian fields at ZIP format offsets from its end record (endOffset) or its central
 * records (centralOffsets), and compare the text Open leaves in ErrorMessage. The fixture writes
 * each byte string to the same test.zip in a fresh temporary directory and opens it read-only with
 * names taken as UTF-8, so a test must Close before it opens again. Beyond refusals, the tests
 * cover entry numbering, ZIP64 end records and extra fields, names in other encodings, and peak
 * memory when a directory is declared far larger than its records.
 */
#include "ArchiveBuilder.h"

#include "zip/archive/ZipArchive.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

namespace {

// These texts must match ErrorMessage character for character, since several damage cases share
// them.
const char *const kCorrupted = "Central Directory is corrupted.";
const char *const kMultiSegment =
    "This is part of a multi-segment archive, which is not supported by the ZipArchive class";
const char *const kMoreRecords = "Central Directory holds more entries than the end record counts";
const char *const kNewer = "Archive was written in a newer format than what this software supports (it "
                           "supports up to v2.0 archives)";

// Three entries of different kinds: a stored file, a directory whose name ends in '/', and a
// 300-byte entry with method 8 (deflate). Their central records sit at centralOffsets[0], [1] and
// [2].
BuiltArchive ThreeEntries() {
    return BuildArchive({{.name = "a.txt", .data = "alpha"},
                         {.name = "dir/", .data = ""},
                         {.name = "dir/b.txt", .data = std::string(300, 'b'), .method = 8}});
}

class ZipArchiveOpen : public ::testing::Test {
protected:
    // Overwrites test.zip, so each call opens the new bytes. Returns the error text, which is
    // empty when the open succeeds, as the tests' ASSERT_EQ(..., "") rely on.
    std::string Open(const std::string &bytes, ZipArchive &archive) {
        WriteFile(dir / "test.zip", bytes);
        archive.Open(FolderItem(dir / "test.zip"), false, ZipArchive::EncodedAsUnicode());
        return archive.ErrorMessage();
    }
    TempDir dir;
};

// One way to damage the three-entry archive: damage edits the built bytes in place, and text is
// the error Open must report.
struct DamageCase {
    const char *name;
    std::function<void(BuiltArchive &)> damage;
    const char *text;
    // The archive carries a ZIP64 end record and its locator.
    bool zip64 = false;
};

} // namespace

TEST_F(ZipArchiveOpen, RefusesDamagedArchivesWithTheirTexts) {
    // Offsets follow the ZIP format. In the end record, +4 is the disk number, +8 and +10 the
    // counts on this disk and in total, +12 the directory size and +16 its offset. In a central
    // record, +6 is the version needed, +24 the uncompressed size, +28 the name length and +42 the
    // local header offset. The 65600 appended bytes put the end record more than 22 + 65535 (the
    // longest comment) bytes from the end. A total of 4 against 3 on this disk reads as another
    // disk.
    const DamageCase cases[] = {
        {"only an end record", [](BuiltArchive &a) { a.bytes = a.bytes.substr(a.endOffset); },
         "File does not appear to by a Zip file ('PK' header missing)"},
        {"local signature and nothing else", [](BuiltArchive &a) { a.bytes = a.bytes.substr(0, 14); },
         "Central Directory not found, probably not a Zip file"},
        {"end record too far from the end", [](BuiltArchive &a) { a.bytes += std::string(65600, 'x'); },
         "Central Directory not found, probably not a Zip file"},
        {"second disk", [](BuiltArchive &a) { PutLE16(a.bytes, a.endOffset + 4, 1); }, kMultiSegment},
        {"counts differ", [](BuiltArchive &a) { PutLE16(a.bytes, a.endOffset + 10, 4); }, kMultiSegment},
        {"directory smaller than its records",
         [](BuiltArchive &a) { PutLE32(a.bytes, a.endOffset + 12, 137); }, kCorrupted},
        {"record without signature", [](BuiltArchive &a) { a.bytes[a.centralOffsets[1]] = 'X'; }, kCorrupted},
        {"directory past the end of the file",
         [](BuiltArchive &a) { PutLE32(a.bytes, a.endOffset + 16, uint32_t(a.bytes.size())); }, kCorrupted},
        {"record cut short by the end of the file",
         [](BuiltArchive &a) {
             // The end record moves in front of the directory, whose last record loses its end.
             const size_t start = a.centralOffsets[0];
             // The end record and what follows it, which is nothing, since this archive has no
             // comment.
             std::string end = a.bytes.substr(a.endOffset);
             // The directory now starts where the moved end record ends, at start + end.size().
             PutLE32(end, 16, uint32_t(start + end.size()));
             // The last 5 directory bytes are dropped while the size field still counts them, so
             // the last record runs past the end of the file.
             a.bytes = a.bytes.substr(0, start) + end + a.bytes.substr(start, a.endOffset - start - 5);
         },
         kCorrupted},
        {"more records than counted",
         [](BuiltArchive &a) {
             // Both counts drop from 3 to 2 and stay equal, so the archive still reads as
             // single-disk, yet a third record follows the second.
             PutLE16(a.bytes, a.endOffset + 8, 2);
             PutLE16(a.bytes, a.endOffset + 10, 2);
         },
         kMoreRecords},
        {"more records than counted, past the directory size",
         [](BuiltArchive &a) {
             PutLE16(a.bytes, a.endOffset + 8, 2);
             PutLE16(a.bytes, a.endOffset + 10, 2);
             // Now the size also ends after the second record, yet the record behind it is still
             // noticed and refused. In StopsAtTheDirectoryEndOrTheRecordCount, by contrast, a
             // count above what the size holds just stops reading.
             PutLE32(a.bytes, a.endOffset + 12, uint32_t(a.centralOffsets[2] - a.centralOffsets[0]));
         },
         kMoreRecords},
        {"ZIP64 record missing", [](BuiltArchive &a) { PutLE32(a.bytes, a.endOffset - 12, 5); }, kCorrupted,
         true},
        {"ZIP64 record of another disk", [](BuiltArchive &a) { PutLE32(a.bytes, a.endOffset - 60, 1); },
         kMultiSegment, true},
        {"name running past the file",
         [](BuiltArchive &a) { PutLE16(a.bytes, a.centralOffsets[2] + 28, 900); }, kCorrupted},
        {"newer format", [](BuiltArchive &a) { PutLE16(a.bytes, a.centralOffsets[1] + 6, 21); }, kNewer},
        {"newer than ZIP64", [](BuiltArchive &a) { PutLE16(a.bytes, a.centralOffsets[1] + 6, 46); }, kNewer},
        {"ZIP64 size without its ZIP64 record",
         [](BuiltArchive &a) { PutLE32(a.bytes, a.centralOffsets[2] + 24, 0xFFFFFFFF); }, kCorrupted},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh archive for each case, because damage edits the bytes in place.
        BuiltArchive archive = ThreeEntries();
        // With the locator right before the end record and the ZIP64 record right before the
        // locator, endOffset - 12 lands in the locator's 8-byte offset of that record. endOffset -
        // 60 lands on the record's disk number, 16 bytes into its 56-byte fixed part.
        if (c.zip64)
            AddZip64EndRecord(archive, 3, 0xFFFF);
        c.damage(archive);
        ZipArchive zip;
        EXPECT_EQ(Open(archive.bytes, zip), c.text);
        // These are format errors, so no operating-system error number is set.
        EXPECT_EQ(zip.SystemError(), 0);
        // After a failed Open no archive is served, so queries such as EntryCount throw.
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
    // A missing file passes the system's errno on as SystemError.
    EXPECT_EQ(zip.SystemError(), ENOENT);
    // The temporary directory itself cannot be opened as an archive, and this failure leaves
    // SystemError at 0.
    EXPECT_FALSE(zip.Open(FolderItem(dir.Path()), false));
    EXPECT_EQ(zip.ErrorMessage(), "Opening the archive file failed");
    EXPECT_EQ(zip.SystemError(), 0);
    WriteFile(dir / "a.zip", ThreeEntries().bytes);
    ASSERT_TRUE(zip.Open(FolderItem(dir / "a.zip"), true));
    EXPECT_TRUE(zip.IsWritable());
    // A second Open while one archive is open is refused with the generic text, and the writable
    // archive from the first Open stays open.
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
    // Entries are numbered from 1, in central directory order.
    EXPECT_EQ(zip.Entry(1)->RawPath(), "a.txt");
    EXPECT_EQ(zip.Entry(2)->RawPath(), "dir/");
    EXPECT_TRUE(zip.Entry(2)->IsDirectory());
    // Name gives only the last path component, while RawPath gives the whole stored path.
    EXPECT_EQ(zip.Entry(3)->Name(), "b.txt");
    EXPECT_EQ(zip.Entry(3)->Size(), 300u);
    EXPECT_EQ(zip.Entry(3)->CompressionMethod(), 8);
    // Asking twice for the same number gives back the same entry object.
    EXPECT_EQ(zip.Entry(1), zip.Entry(1));
    // 0 and EntryCount() + 1 both fall outside the 1-based range.
    EXPECT_THROW(zip.Entry(0), OutOfBoundsException);
    EXPECT_THROW(zip.Entry(4), OutOfBoundsException);

    // A second Open is refused and the first archive stays served.
    EXPECT_FALSE(zip.Open(FolderItem(dir / "test.zip"), false));
    EXPECT_EQ(zip.ErrorMessage(), "Unexpected error (exception)");
    EXPECT_EQ(zip.EntryCount(), 3);

    EXPECT_TRUE(zip.Close());
    // Closing an archive that is already closed still reports success.
    EXPECT_TRUE(zip.Close());
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_THROW(zip.EntryCount(), RuntimeException);
}

TEST_F(ZipArchiveOpen, StopsAtTheDirectoryEndOrTheRecordCount) {
    // Three records of 76 bytes; a directory size of 152 ends right after the second.
    const std::string longName(29, 'n');
    BuiltArchive archive =
        BuildArchive({{.name = longName + "1"}, {.name = longName + "2"}, {.name = longName + "3"}});
    // 46 fixed bytes plus a 30-byte name make each record 76 bytes. The end record still counts 3,
    // so reading stops at the size limit, not at the count.
    PutLE32(archive.bytes, archive.endOffset + 12,
            uint32_t(archive.centralOffsets[2] - archive.centralOffsets[0]));
    ZipArchive zip;
    ASSERT_EQ(Open(archive.bytes, zip), "");
    EXPECT_EQ(zip.EntryCount(), 2);
}

TEST_F(ZipArchiveOpen, ReadsOnPastACutCommentOrADirectorySizeBeyondTheFile) {
    BuiltArchive cut = BuildArchive({{.name = "a", .data = "1"}}, "comment");
    // The comment-length field still says 7, but only 4 comment bytes remain, and the comment is
    // read as far as the file goes.
    cut.bytes.resize(cut.bytes.size() - 3);
    ZipArchive zip;
    ASSERT_EQ(Open(cut.bytes, zip), "");
    EXPECT_EQ(zip.Comment(), "comm");
    zip.Close();

    BuiltArchive oversized = ThreeEntries();
    // A declared size of 1 GiB runs far past the file; reading stops at the record count of 3.
    PutLE32(oversized.bytes, oversized.endOffset + 12, 1 << 30);
    ASSERT_EQ(Open(oversized.bytes, zip), "");
    EXPECT_EQ(zip.EntryCount(), 3);
}

TEST_F(ZipArchiveOpen, ANameEndingInTheZip64LocatorSignatureIsNoLocator) {
    // The last record's name fills the 20 bytes in front of the end record, starting with the
    // locator's signature and a disk number other than 0.
    BuiltArchive archive =
        BuildArchive({{.name = "a.txt", .data = "alpha"},
                      {.name = std::string("xPK\x06\x07") + "1111" + std::string(12, 'a'), .data = "omega"}});
    // Both entries are listed, so the name's bytes were not taken for a locator pointing at
    // another disk.
    ZipArchive zip;
    ASSERT_EQ(Open(archive.bytes, zip), "");
    EXPECT_EQ(zip.EntryCount(), 2);
}

TEST_F(ZipArchiveOpen, TakesCountAndPlaceOfTheDirectoryFromAZip64EndRecord) {
    // The end record counts 2 of the 3 records and gives no place; the ZIP64 record has both.
    BuiltArchive archive = ThreeEntries();
    AddZip64EndRecord(archive, 3, 2);
    // 0xFFFFFFFF in both the size field and the offset field sends the reader to the ZIP64 record
    // for these values.
    PutLE32(archive.bytes, archive.endOffset + 12, 0xFFFFFFFF);
    PutLE32(archive.bytes, archive.endOffset + 16, 0xFFFFFFFF);
    ZipArchive zip;
    ASSERT_EQ(Open(archive.bytes, zip), "");
    ASSERT_EQ(zip.EntryCount(), 3);
    EXPECT_EQ(zip.Entry(3)->RawPath(), "dir/b.txt");
    zip.Close();

    // Python's zipfile writes a ZIP64 end record above 65,535 entries.
    ASSERT_EQ(RunShell("python3 -c \"import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    for i in range(65537): z.writestr(f'e{i}', b'')\" '" +
                       (dir / "many.zip").string() + "'"),
              0);
    // 65537 entries exceed the 16-bit count limit of 65535, so the count must come from the ZIP64
    // record.
    ASSERT_TRUE(zip.Open(FolderItem(dir / "many.zip"), false)) << zip.ErrorMessage();
    ASSERT_EQ(zip.EntryCount(), 65537);
    // Python names entries from e0, so the 65537th entry, counting from 1, is e65536.
    EXPECT_EQ(zip.Entry(65537)->RawPath(), "e65536");
}

// A ZIP64 record gives sizes and offsets only where the 32-bit field is 0xFFFFFFFF; an entry that
// needs all 64 bits is refused rather than read wrong.
TEST_F(ZipArchiveOpen, TakesSizesFromZip64RecordsAndRefusesEntriesOf4GiB) {
    // A ZIP64 extra field: header ID 1, a data size of 8, then an 8-byte little-endian
    // uncompressed size of 5.
    std::string zip64(4, '\0');
    PutLE16(zip64, 0, 1);
    PutLE16(zip64, 2, 8);
    zip64 += std::string("\x05\0\0\0\0\0\0\0", 8);
    BuiltArchive archive =
        BuildArchive({{.name = "a.txt", .data = "alpha", .extra = zip64, .versionNeeded = 45}});
    // The extra's value is used only because the record's 32-bit uncompressed size at +24 is
    // 0xFFFFFFFF.
    PutLE32(archive.bytes, archive.centralOffsets[0] + 24, 0xFFFFFFFF);
    ZipArchive zip;
    ASSERT_EQ(Open(archive.bytes, zip), "");
    EXPECT_EQ(zip.Entry(1)->Size(), 5u);
    // The ZIP64 field is consumed while reading and is not kept among the entry's extra fields.
    EXPECT_EQ(zip.Entry(1)->ExtraFieldInCentralDir()->AsData(), "");
    zip.Close();

    // Past the 46 fixed bytes, the 5-byte name, the extra's 4-byte header and the value's 4 low
    // bytes lies the fifth byte of the size. Setting it to 1 adds 2^32.
    archive.bytes[archive.centralOffsets[0] + 46 + 5 + 8] = 1; // 4 GiB + 5
    EXPECT_EQ(Open(archive.bytes, zip),
              "The archive holds an entry of 4 GiB or more, or one that starts beyond "
              "4 GiB, which this library cannot read");
}

// The directory is read in pieces of fixed size: a small archive that declares a directory of a
// gigabyte (a sparse file here) opens in a few megabytes.
TEST_F(ZipArchiveOpen, MemoryFollowsTheRecordsPresentNotTheDeclaredDirectorySize) {
    BuiltArchive archive = ThreeEntries();
    std::string end = archive.bytes.substr(archive.endOffset);
    const uint64_t fileSize = uint64_t(1) << 30;
    // The directory is declared to run from the first record up to the end record, which is placed
    // at 1 GiB - kEndRecordSize.
    PutLE32(end, 12, uint32_t(fileSize - kEndRecordSize - archive.centralOffsets[0]));
    WriteFile(dir / "big.zip", archive.bytes.substr(0, archive.endOffset));
    // resize_file pads with zero bytes, so after the three records the declared directory holds
    // only zeros.
    fs::resize_file(dir / "big.zip", fileSize - kEndRecordSize);
    std::ofstream(dir / "big.zip", std::ios::binary | std::ios::app) << end;

    // The open runs in a child process, so the peak resident size that wait4 returns measures this
    // open alone. _exit skips the test framework's teardown in the child.
    const pid_t child = fork();
    if (child == 0) {
        ZipArchive zip;
        const bool opened = zip.Open(FolderItem(dir / "big.zip"), false);
        _exit(opened && zip.EntryCount() == 3 ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // ru_maxrss is in kilobytes on Linux, so the bound is 200 MiB.
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak resident memory in kB";
}

TEST_F(ZipArchiveOpen, OpensArchivesWithoutEntriesAndWithLongestComment) {
    BuiltArchive empty = BuildArchive({{.name = "x", .data = "x"}});
    // A local header followed by an end record that counts no records.
    std::string bytes = empty.bytes.substr(0, empty.centralOffsets[0]) + empty.bytes.substr(empty.endOffset);
    // Counting back from the 22-byte end record's end, -14 is +8 (this disk's count), -12 is +10
    // (total) and -10 is +12 (size). The offset at +16 still names the old directory start, where
    // the end record now begins.
    PutLE16(bytes, bytes.size() - 14, 0);
    PutLE16(bytes, bytes.size() - 12, 0);
    PutLE32(bytes, bytes.size() - 10, 0);
    ZipArchive zip;
    ASSERT_EQ(Open(bytes, zip), "");
    EXPECT_EQ(zip.EntryCount(), 0);
    zip.Close();

    // 65535 is the largest value the 16-bit comment-length field holds. The embedded
    // central-record signature and the byte above 0x7F check that the comment comes back as
    // stored.
    std::string comment(65535, 'c');
    comment.replace(100, 4, "PK\x01\x02");
    comment[200] = char(0xE9);
    ASSERT_EQ(Open(BuildArchive({{.name = "a", .data = "1"}}, comment).bytes, zip), "");
    EXPECT_EQ(zip.Comment(), comment);
    zip.Close();
    ASSERT_EQ(Open(ThreeEntries().bytes, zip), "");
    // An archive without a comment gives an empty string.
    EXPECT_EQ(zip.Comment(), "");
}

TEST_F(ZipArchiveOpen, DecodesNamesFromTheArchiveEncoding) {
    WriteFile(dir / "names.zip", BuildArchive({{.name = "gr\x81n", .comment = "caf\x82"},
                                               {.name = "\xc3\xa9t\xc3\xa9"},
                                               {.name = "raw\xff"}})
                                     .bytes);
    // Without an encoding argument, names and comments are converted to UTF-8, here turning the
    // stored byte 0x81 into two UTF-8 bytes.
    ZipArchive dos;
    ASSERT_TRUE(dos.Open(FolderItem(dir / "names.zip"), false));
    EXPECT_EQ(dos.Entry(1)->RawPath(), "gr\xc3\xbcn");
    EXPECT_EQ(dos.Entry(1)->Comment(), "caf\xc3\xa9");
    EXPECT_EQ(dos.Entry(1)->z_origEncodedName(), "gr\x81n");
    // SameRawPath matched a path that differs only in the case of its ASCII letters.
    EXPECT_TRUE(dos.Entry(1)->SameRawPath("GR\xc3\xbcN"));

    ZipArchive utf8;
    ASSERT_TRUE(utf8.Open(FolderItem(dir / "names.zip"), false, ZipArchive::EncodedAsUnicode()));
    EXPECT_EQ(utf8.Entry(2)->RawPath(), "\xc3\xa9t\xc3\xa9");
    // A name that does not convert stays as stored.
    EXPECT_EQ(utf8.Entry(3)->RawPath(), "raw\xff");

    // A default TextEncoding leaves names as stored, without conversion.
    ZipArchive none;
    ASSERT_TRUE(none.Open(FolderItem(dir / "names.zip"), false, qvfiles::TextEncoding()));
    EXPECT_EQ(none.Entry(1)->RawPath(), "gr\x81n");
}
