/*
 * Tests writing archives with ZipArchive: each test creates or opens an archive for writing, adds
 * items from streams, files or folders, closes it and checks the bytes or reads them back.
 * CheckEverywhere is the main judge, listing the archive with this library, Python's zipfile,
 * bsdtar and unzip -t and requiring them to agree on names, sizes, CRC-32 of the bytes and dates.
 * Other tests hold the limits of the 16- and 32-bit fields, the refusal of comments that would
 * fake the end record's signature, and that a refused or failed change leaves the file's bytes
 * unchanged.
 */
#include "ArchiveBuilder.h"
#include "MemoryStreams.h"

#include "zip/archive/ZipArchive.h"
#include "zip/archive/ZipProgressNotifier.h"
#include "zip/archive/ZipRecords.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <zlib.h>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

namespace {

// Its seconds are even, so the two-second DOS resolution keeps it exact.
const DosDateTime kWhen{2021, 7, 14, 13, 45, 26};

// Returns the new entry's number, counted from 1, or 0 or a negative code when the item is
// refused; no fork, MacBinary header or extra field is passed.
int32_t Store(ZipArchive &zip, const std::string &name, const std::string &data,
              std::optional<DosDateTime> when = kWhen) {
    StringSource source(data);
    return zip.AddItemByStreams(&source, data.size(), nullptr, 0, std::nullopt, name, nullptr, when);
}

// A fixed seed gives the same bytes every run, and random bytes hardly compress.
std::string Noise(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = char(generator());
    return bytes;
}

std::string Text(size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    return text;
}

// No date reads as Python shows zero date fields.
std::string DateText(const std::optional<DosDateTime> &when) {
    if (!when)
        return "1980-00-00 00:00:00";
    // 32 bytes hold the 19 characters and the terminator for any four-digit year.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when->year, when->month, when->day,
                  when->hour, when->minute, when->second);
    return text;
}

std::string Line(const std::string &name, const std::string &data, const std::optional<DosDateTime> &when) {
    char crc[16];
    // Eight lower-case hex digits, the form Python's '%08x' prints, so listings compare as
    // strings.
    std::snprintf(crc, sizeof crc, "%08x", Crc32(data));
    return name + " " + std::to_string(data.size()) + " " + crc + " " + DateText(when) + "\n";
}

// One line per entry, read back with this library: name, size, CRC-32 of the bytes read, date.
std::string ListWithLibrary(const fs::path &archive) {
    // Each entry is extracted, so the CRC-32 is of the bytes actually read; the first failure
    // returns its entry's name and error, which fails any comparison.
    ZipArchive zip;
    if (!zip.Open(FolderItem(archive), false))
        return "open failed: " + zip.ErrorMessage();
    std::string listing;
    for (int32_t i = 1; i <= zip.EntryCount(); ++i) {
        auto entry = zip.Entry(i);
        StringSink sink;
        std::optional<MacBinaryHeader> header;
        if (!entry->Extract(false, &sink, nullptr, header))
            return entry->RawPath() + ": " + entry->ErrorMessage();
        listing += Line(entry->RawPath(), sink.bytes, entry->Time());
    }
    return listing;
}

// The same listing made by Python's zipfile, after its testzip found nothing wrong.
std::string ListWithPython(const fs::path &archive) {
    // Both output streams go to a file beside the archive, so a failure's message is returned
    // after "python failed: "; a non-empty testzip result exits before any listing.
    const fs::path out = archive.string() + ".python";
    const int status = RunShell("python3 -c \"import sys, zipfile, zlib\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "bad = z.testzip()\n"
                                "if bad: sys.exit('testzip: ' + bad)\n"
                                "for i in z.infolist():\n"
                                "    d = z.read(i)\n"
                                "    print(i.filename, len(d), '%08x' % zlib.crc32(d), '%04d-%02d-%02d "
                                "%02d:%02d:%02d' % i.date_time)\n"
                                "\" '" +
                                archive.string() + "' >'" + out.string() + "' 2>&1");
    std::string listing = ReadFile(out);
    fs::remove(out);
    return status == 0 ? listing : "python failed: " + listing;
}

// The names bsdtar lists, one per line.
std::string NamesWithBsdtar(const fs::path &archive) {
    const fs::path out = archive.string() + ".bsdtar";
    // C.UTF-8 lets bsdtar print non-ASCII names as their UTF-8 bytes, as the library lists them.
    const int status =
        RunShell("LC_ALL=C.UTF-8 bsdtar -tf '" + archive.string() + "' >'" + out.string() + "' 2>&1");
    std::string names = ReadFile(out);
    fs::remove(out);
    return status == 0 ? names : "bsdtar failed: " + names;
}

// Each line up to its first space is the name, since Line puts a space after it.
std::string NamesOf(const std::string &listing) {
    std::string names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        names += line.substr(0, line.find(' ')) + "\n";
    return names;
}

// Checks an archive with this library, unzip -t, bsdtar and Python's zipfile; the listing they
// agree on.
std::string CheckEverywhere(const fs::path &archive) {
    // The library's listing is the reference the others must match; it is returned for the caller
    // to compare with what was stored.
    const std::string ours = ListWithLibrary(archive);
    EXPECT_EQ(ListWithPython(archive), ours);
    EXPECT_EQ(NamesWithBsdtar(archive), NamesOf(ours));
    EXPECT_EQ(RunShell("unzip -tq '" + archive.string() + "' >/dev/null"), 0);
    return ours;
}

class ZipWrite : public ::testing::Test {
protected:
    // Opening with true makes the archive writable and creates the file if it is absent; a failed
    // open only fails the test, and the path is returned anyway.
    fs::path Create(ZipArchive &zip, const std::string &name = "new.zip") {
        const fs::path path = dir / name;
        EXPECT_TRUE(zip.Open(FolderItem(path), true)) << zip.ErrorMessage();
        return path;
    }
    TempDir dir;
};

} // namespace

TEST_F(ZipWrite, StoresItemsThatEveryToolReadsAlike) {
    const std::string text = Text(20000);
    const std::string noise = Noise(700000, 3);
    {
        ZipArchive zip;
        const fs::path path = Create(zip);
        EXPECT_TRUE(zip.IsWritable());
        EXPECT_EQ(zip.EntryCount(), 0);
        EXPECT_EQ(Store(zip, "text.txt", text), 1);
        EXPECT_EQ(Store(zip, "folder/", ""), 2);
        EXPECT_EQ(Store(zip, "folder/noise.bin", noise), 3);
        EXPECT_EQ(Store(zip, "empty.txt", ""), 4);
        EXPECT_EQ(Store(zip, "caf\xc3\xa9/men\xc3\xbc.txt", "accents\n"), 5);
        // The leading slashes are stripped and no date is given, so the listing shows "rooted.txt"
        // with zeroed date fields.
        EXPECT_EQ(Store(zip, "///rooted.txt", "rooted\n", std::nullopt), 6);
        // An empty item is stored, method 0, while even random noise is deflated, method 8.
        EXPECT_EQ(zip.Entry(4)->CompressionMethod(), 0);
        EXPECT_EQ(zip.Entry(3)->CompressionMethod(), 8);
        ASSERT_TRUE(zip.Close()) << zip.ErrorMessage();
    }
    EXPECT_EQ(CheckEverywhere(dir / "new.zip"), Line("text.txt", text, kWhen) + Line("folder/", "", kWhen) +
                                                    Line("folder/noise.bin", noise, kWhen) +
                                                    Line("empty.txt", "", kWhen) +
                                                    Line("caf\xc3\xa9/men\xc3\xbc.txt", "accents\n", kWhen) +
                                                    Line("rooted.txt", "rooted\n", std::nullopt));
}

// Large items are deflated in blocks on several threads; the blocks must join into one stream
// that every tool reads, each primed with the input before it so that matches reaching back
// across a block boundary are found as one deflater finds them.
TEST_F(ZipWrite, DeflatesLargeItemsInBlocksThatJoinIntoOneStream) {
    // A 20,000-byte random pattern repeated to 3 MiB compresses only if matches reach back to
    // earlier copies, across block boundaries too; "odd end" leaves the total off any round size,
    // and exactBlocks is cut to 2 * 256 KiB.
    const std::string pattern = Noise(20000, 7);
    std::string repeated;
    while (repeated.size() < 3 * 1024 * 1024)
        repeated += pattern;
    const std::string mixed = Text(20000) + Noise(1500000, 5) + repeated + Text(9000) + "odd end";
    const std::string exactBlocks = Text(100000).substr(0, 2 * 256 * 1024);
    {
        ZipArchive zip;
        Create(zip);
        ASSERT_EQ(Store(zip, "mixed.bin", mixed), 1);
        ASSERT_EQ(Store(zip, "exact.txt", exactBlocks), 2);
        ASSERT_TRUE(zip.Close()) << zip.ErrorMessage();
    }
    EXPECT_EQ(CheckEverywhere(dir / "new.zip"),
              Line("mixed.bin", mixed, kWhen) + Line("exact.txt", exactBlocks, kWhen));

    // The repeated part costs next to nothing, as in one stream: not a pattern per block.
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(FolderItem(dir / "new.zip"), false));
    // compress2 sets `single` to the size of one zlib stream of the whole input at level 6; the
    // entry may be at most 1% larger.
    uLongf single = compressBound(uLong(mixed.size()));
    std::string reference(single, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(reference.data()), &single,
                        reinterpret_cast<const Bytef *>(mixed.data()), uLong(mixed.size()), 6),
              Z_OK);
    EXPECT_LT(zip.Entry(1)->CompressedSize(), single + single / 100);
}

TEST_F(ZipWrite, StoresNamesThatNoExtractorCanMisplace) {
    // By the cases, leading slashes are stripped unless the name is only "/", dots are refused
    // only as a whole "." or ".." component, and a backslash also separates components for that
    // check; refusals return -50 with the message.
    const struct {
        const char *given;
        int32_t result;
        const char *stored;
    } cases[] = {
        {"/docs/a.txt", 1, "docs/a.txt"},
        {"//a", 1, "a"},
        {"/", 1, "/"},
        {"...", 1, "..."},
        {"a..b/c", 1, "a..b/c"},
        {"", -50, "Name must not be empty"},
        {"//", -50, "Name must not be empty"},
        {"..", -50, "Name must not contain a \"..\" component or a NUL byte"},
        {"a/../../b", -50, "Name must not contain a \"..\" component or a NUL byte"},
        {"a\\..\\b", -50, "Name must not contain a \"..\" component or a NUL byte"},
        {"/../x", -50, "Name must not contain a \"..\" component or a NUL byte"},
        {".", -50, "Name must not contain a \".\" component"},
        {"./a", -50, "Name must not contain a \".\" component"},
        {"a/./b", -50, "Name must not contain a \".\" component"},
        {"a/.", -50, "Name must not contain a \".\" component"},
        {"a\\.\\b", -50, "Name must not contain a \".\" component"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        // Each case gets a fresh names.zip, removed afterwards, so no case meets another's entry.
        ZipArchive zip;
        Create(zip, "names.zip");
        ASSERT_EQ(Store(zip, c.given, "x"), c.result);
        EXPECT_EQ(c.result > 0 ? zip.Entry(1)->z_origEncodedName() : zip.ErrorMessage(), c.stored);
        zip.Close();
        fs::remove(dir / "names.zip");
    }
    ZipArchive zip;
    Create(zip, "nul.zip");
    // A NUL inside the name is refused the same way and adds no entry.
    EXPECT_EQ(Store(zip, std::string("a\0b", 3), "x"), -50);
    EXPECT_EQ(zip.EntryCount(), 0);
}

TEST_F(ZipWrite, AnEmptyArchiveHoldsTheSlashEntry) {
    ZipArchive zip;
    const fs::path path = Create(zip);
    ASSERT_TRUE(zip.Close());
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    // An empty archive gets one entry named "/": a 30-byte local header and the name, a 46-byte
    // central record and the name again, and the 22-byte end record.
    EXPECT_EQ(bytes.size(), 30u + 1 + 46 + 1 + 22);
    EXPECT_EQ(CheckEverywhere(path), Line("/", "", std::nullopt));
}

TEST_F(ZipWrite, RollbackGivesWhatClosingAtTheMarkWrites) {
    const std::string first = Text(100);
    {
        ZipArchive zip;
        Create(zip, "at-mark.zip");
        Store(zip, "one.txt", first);
        zip.Mark();
        ASSERT_TRUE(zip.Close());
    }
    ZipArchive zip;
    const fs::path path = Create(zip, "rolled.zip");
    // Before any Mark there is nothing to roll back to. After it, Rollback drops the two items
    // added since and may be repeated, the closed file must equal one closed at the mark, and once
    // closed Rollback fails again.
    EXPECT_FALSE(zip.Rollback());
    Store(zip, "one.txt", first);
    zip.Mark();
    Store(zip, "two.txt", Noise(5000, 1));
    Store(zip, "three.txt", Text(50));
    EXPECT_TRUE(zip.Rollback());
    EXPECT_EQ(zip.EntryCount(), 1);
    EXPECT_TRUE(zip.Rollback());
    ASSERT_TRUE(zip.Close());
    EXPECT_EQ(ReadFile(path), ReadFile(dir / "at-mark.zip"));
    EXPECT_FALSE(zip.Rollback());
}

TEST_F(ZipWrite, FlushWritesOnlyWhatChanged) {
    ZipArchive zip;
    const fs::path path = Create(zip);
    Store(zip, "a.txt", "alpha");
    ASSERT_TRUE(zip.Flush());
    EXPECT_EQ(ListWithLibrary(path), Line("a.txt", "alpha", kWhen));
    // Bytes appended behind the end record survive a flush that has nothing to write.
    const std::string flushed = ReadFile(path);
    // "tail" lies after the end record, and a flush with nothing to write must leave it.
    WriteFile(path, flushed + "tail");
    EXPECT_TRUE(zip.Flush());
    EXPECT_EQ(ReadFile(path), flushed + "tail");
    // The comment is 13 bytes, three for "caf", two for the accented letter and eight for "
    // comment", so its length field reads 0x0d 0x00; the check from the old length field on also
    // shows "tail" is gone.
    ASSERT_TRUE(zip.SetComment("caf\xc3\xa9 comment"));
    EXPECT_TRUE(zip.Flush());
    EXPECT_EQ(ReadFile(path).substr(flushed.size() - 2), std::string("\x0d\x00", 2) + "caf\xc3\xa9 comment");
    ASSERT_TRUE(zip.Close());
    ZipArchive again;
    ASSERT_TRUE(again.Open(FolderItem(path), false));
    EXPECT_EQ(again.Comment(), "caf\xc3\xa9 comment");
}

TEST_F(ZipWrite, AddsToAnExistingArchiveOfAnotherTool) {
    // zip -z reads the archive comment from standard input, here a heredoc, so the archive starts
    // with one entry and a comment that adding must keep.
    ASSERT_EQ(RunShell("cd '" + dir.Path().string() +
                       "' && printf 'zipped\\n' >z.txt && zip -q -z other.zip z.txt "
                       "<<'EOF'\nzip's comment\nEOF"),
              0);
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(FolderItem(dir / "other.zip"), true)) << zip.ErrorMessage();
    EXPECT_TRUE(zip.IsWritable());
    // The added item follows the existing entry as number 2.
    EXPECT_EQ(Store(zip, "added.txt", "added\n"), 2);
    ASSERT_TRUE(zip.Close());
    const std::string listing = CheckEverywhere(dir / "other.zip");
    EXPECT_EQ(NamesOf(listing), "z.txt\nadded.txt\n");
    ZipArchive again;
    ASSERT_TRUE(again.Open(FolderItem(dir / "other.zip"), false));
    EXPECT_EQ(again.Comment(), "zip's comment");
}

TEST_F(ZipWrite, AnArchiveOpenedReadOnlyRefusesEveryChange) {
    {
        ZipArchive zip;
        Create(zip, "ro.zip");
        Store(zip, "a.txt", "alpha");
        ASSERT_TRUE(zip.Close());
    }
    const std::string before = ReadFile(dir / "ro.zip");
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(FolderItem(dir / "ro.zip"), false));
    // Each change is refused with the same message, AddItemByStreams returning 0 rather than a
    // negative code; Close succeeds since nothing changed.
    EXPECT_FALSE(zip.Flush());
    EXPECT_EQ(zip.ErrorMessage(), "Archive was opened read-only");
    EXPECT_FALSE(zip.SetComment("no"));
    StringSource source("x");
    EXPECT_EQ(zip.AddItemByStreams(&source, 1, nullptr, 0, std::nullopt, "b", nullptr, std::nullopt), 0);
    EXPECT_EQ(zip.ErrorMessage(), "Archive was opened read-only");
    EXPECT_TRUE(zip.Close());
    // An entry's own change marks the archive dirty, but a read-only archive is never written.
    ASSERT_TRUE(zip.Open(FolderItem(dir / "ro.zip"), false));
    zip.Entry(1)->SetComment("changed");
    // Close fails because of the entry's change, and the file keeps its bytes.
    EXPECT_FALSE(zip.Close());
    EXPECT_EQ(zip.ErrorMessage(), "Archive was opened read-only");
    EXPECT_EQ(ReadFile(dir / "ro.zip"), before);
}

TEST_F(ZipWrite, EntryChangesReachTheDirectory) {
    {
        ZipArchive zip;
        Create(zip);
        Store(zip, "a.txt", "alpha");
        Store(zip, "b.txt", "beta");
        auto a = zip.Entry(1);
        a->SetComment("first");
        a->SetTextFileFlag(true);
        // 259 does not fit a byte; OSMadeBy reads back 3, its low byte, and byte 4 of the header,
        // the version made by, stays 20.
        a->SetOSMadeBy(259);
        // MakeZipExtraField builds a type and creator record that GetTypeCreatorName finds after
        // the reopen.
        zip.Entry(2)->SetExtraFieldInCentralDir(zip.MakeZipExtraField("TEXT", "ttxt", ""));
        ASSERT_TRUE(zip.Close());
    }
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(FolderItem(dir / "new.zip"), false));
    EXPECT_EQ(zip.Entry(1)->Comment(), "first");
    EXPECT_TRUE(zip.Entry(1)->IsTextFile());
    EXPECT_EQ(zip.Entry(1)->OSMadeBy(), 3);
    EXPECT_EQ(zip.Entry(1)->z_Header()[4], 20);
    std::string type, creator, name;
    EXPECT_TRUE(zip.Entry(2)->ExtraFieldInCentralDir()->GetTypeCreatorName(type, creator, name));
    EXPECT_EQ(type + creator, "TEXTttxt");
}

TEST_F(ZipWrite, ADirectoryThatCannotBeWrittenWritesNothing) {
    {
        ZipArchive zip;
        Create(zip, "kept.zip");
        Store(zip, "a.txt", "alpha");
        ASSERT_TRUE(zip.Close());
    }
    const std::string before = ReadFile(dir / "kept.zip");
    {
        ZipArchive zip;
        ASSERT_TRUE(zip.Open(FolderItem(dir / "kept.zip"), true));
        // Writing 4 into the extra length at offset 30 of entry 1's header, with no extra bytes
        // behind it, makes the directory unwritable: Flush fails with the file unchanged, and
        // Close fails too.
        PutLE16(zip.Entry(1)->z_Header().data() + 30, 4);
        EXPECT_FALSE(zip.Flush());
        EXPECT_EQ(zip.ErrorMessage(), "Internal error (extra field length mismatch)");
        EXPECT_EQ(ReadFile(dir / "kept.zip"), before);
        EXPECT_FALSE(zip.Close());
    }
    EXPECT_EQ(ReadFile(dir / "kept.zip"), before);
    // A file that this open created goes when its closing write fails as the object goes.
    {
        ZipArchive zip;
        Create(zip, "created.zip");
        Store(zip, "a.txt", "alpha");
        // Only the destructor at the closing brace closes this archive.
        PutLE16(zip.Entry(1)->z_Header().data() + 30, 4);
    }
    EXPECT_FALSE(fs::exists(dir / "created.zip"));
}

namespace {

// Claims a length it never delivers; a store that starts reading it has gone wrong.
class HugeSource : public StringSource {
public:
    // The base holds no bytes; only the length passed to AddItemByStreams claims any.
    HugeSource() : StringSource("") {}
    std::string Read(size_t) override { throw std::logic_error("a refused item must not be read"); }
};

} // namespace

TEST_F(ZipWrite, RefusesWhatThe32BitAnd16BitFieldsCannotHold) {
    ZipArchive zip;
    const fs::path path = Create(zip);
    Store(zip, "kept.txt", "kept");
    ASSERT_TRUE(zip.Flush());
    const std::string before = ReadFile(path);
    // 9 << 29 is 9 * 512 MiB, 4.5 GiB, beyond the 0xFFFFFFFF a 32-bit size field holds; it must be
    // refused before the throwing Read is called.
    const uint64_t fourAndAHalfGiB = 9ull << 29;
    HugeSource huge;
    EXPECT_EQ(
        zip.AddItemByStreams(&huge, fourAndAHalfGiB, nullptr, 0, std::nullopt, "huge", nullptr, std::nullopt),
        -2);
    EXPECT_EQ(zip.ErrorMessage(), "The item is too large for a zip archive (4 GiB or more)");
    // A MacBinary stream passes 4 GiB with its header and fills even when each fork fits.
    const auto header = ZipArchive::MakeMacBinaryHeader(0xFFFFFF00u, 0xFFu, "mac", "TEXT", "ttxt", {}, {});
    HugeSource rsrc;
    // HugeSource serves again as data fork, so this refusal also comes before any read.
    EXPECT_EQ(zip.AddItemByStreams(&huge, 0xFFFFFF00u, &rsrc, 0xFF, header, "mac", nullptr, std::nullopt),
              -2);
    EXPECT_EQ(zip.ErrorMessage(), "The item is too large for a zip archive (4 GiB or more)");
    // 65,536 is one past what a 16-bit length holds: the name is refused with -50, the extra field
    // of that length below with -2.
    EXPECT_EQ(Store(zip, std::string(65536, 'n'), "x"), -50);
    EXPECT_EQ(zip.ErrorMessage(), "The name is too long (65,536 bytes or more)");
    StringSource source("x");
    EXPECT_EQ(zip.AddItemByStreams(&source, 1, nullptr, 0, std::nullopt, "x",
                                   zip.MakeZipExtraField(std::string(65536, 'e')), std::nullopt),
              -2);
    EXPECT_EQ(zip.ErrorMessage(), "The extra field is too long (65,536 bytes or more)");
    // Comments have the same limit, 65,535 bytes being accepted; setting "" afterwards restores
    // the end record, which the final byte comparison needs.
    EXPECT_FALSE(zip.SetComment(std::string(65536, 'c')));
    EXPECT_EQ(zip.ErrorMessage(), "The comment is too long (65,536 bytes or more)");
    EXPECT_TRUE(zip.SetComment(std::string(65535, 'c')));
    EXPECT_TRUE(zip.SetComment(""));
    ASSERT_TRUE(zip.Close());
    EXPECT_EQ(ReadFile(path), before);
}

// Readers search back from the end for the end record's signature; one in the comment would be
// found first.
TEST_F(ZipWrite, RefusesACommentHoldingTheEndRecordSignature) {
    ZipArchive zip;
    const fs::path path = Create(zip);
    ASSERT_TRUE(zip.SetComment("kept"));
    const std::string signature("PK\x05\x06", 4);
    // The bare signature and one inside text are both refused, and the comment set before stays,
    // as the reopen shows.
    for (const std::string &comment : {signature, "before " + signature + " after"}) {
        EXPECT_FALSE(zip.SetComment(comment));
        EXPECT_EQ(
            zip.ErrorMessage(),
            "The comment holds the end record's signature (PK\\5\\6); no reader could open the archive");
    }
    ASSERT_TRUE(zip.Close());
    ZipArchive again;
    ASSERT_TRUE(again.Open(FolderItem(path), false)) << again.ErrorMessage();
    EXPECT_EQ(again.Comment(), "kept");
}

// A comment's length field lies between the directory's offset and the comment: with the bytes
// on either side it can make the signature, which readers would take for the end record. Such a
// comment is refused when it is set, and a directory write that makes one with a comment set
// earlier (the directory moved since) is refused.
TEST_F(ZipWrite, RefusesACommentThatMakesTheEndRecordSignatureWithTheBytesBeforeIt) {
    const std::string refusal =
        "The comment makes the end record's signature (PK\\5\\6) with the bytes before "
        "it; no reader could open the archive";
    // After its one entry is moved to the start, the directory lies at 0x054B5000: its offset's
    // upper bytes and a comment length of 6 read "PK\5\6".
    const size_t padding = 0x054B5000 - kLocalHeaderSize - 1;
    const fs::path path = dir / "big.zip";
    // The padding makes kLocalHeaderSize + 1 + padding, b's header, 1-byte name and padding bytes,
    // reach 0x054B5000 once a is removed and compaction moves b to offset 0.
    WriteFile(path, BuildArchive({{"a", std::string(1000, 'a')}, {"b", std::string(padding, '\0')}}).bytes);
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(FolderItem(path), true)) << zip.ErrorMessage();
    // Before compaction the length field does the work: 19,280 is 0x4B50, stored as "PK" ahead of
    // the leading "\x05\x06", and 20,480 is 0x5000, whose upper byte 0x50 is "P" ahead of
    // "K\x05\x06".
    for (const std::string &comment :
         {"\x05\x06" + std::string(19278, 'x'), "K\x05\x06" + std::string(20477, 'x')}) {
        EXPECT_FALSE(zip.SetComment(comment));
        EXPECT_EQ(zip.ErrorMessage(), refusal);
    }
    ASSERT_TRUE(zip.SetComment("sixsix"));
    // Once a is gone and b moved, the directory's offset and "sixsix" make the signature, so Flush
    // fails and the same comment cannot be set again; a 7-byte length breaks it.
    ASSERT_TRUE(zip.RemoveEntry(1));
    ASSERT_TRUE(zip.Compact()) << zip.ErrorMessage();
    EXPECT_FALSE(zip.Flush());
    EXPECT_EQ(zip.ErrorMessage(), refusal);
    EXPECT_FALSE(zip.SetComment("sixsix"));
    ASSERT_TRUE(zip.SetComment("seven.."));
    ASSERT_TRUE(zip.Close()) << zip.ErrorMessage();
    ZipArchive again;
    ASSERT_TRUE(again.Open(FolderItem(path), false)) << again.ErrorMessage();
    EXPECT_EQ(again.Comment(), "seven..");
    ASSERT_EQ(again.EntryCount(), 1);
    // The one remaining entry is b, now at offset 0.
    EXPECT_EQ(again.Entry(1)->LocalHeaderOffset(), 0u);
}

// The end record's fixed fields can make its signature too; with a comment behind them, readers
// would find that one first. A comment is then refused, and so is a directory write that moves
// the directory there under a comment set earlier; without a comment the archive reads well.
TEST_F(ZipWrite, RefusesACommentWhenTheEndRecordsFieldsMakeItsSignature) {
    const std::string refusal = "The central directory's place, size or entry count makes the end record's "
                                "signature (PK\\5\\6) in the end record; with a comment no reader could "
                                "open the archive";
    // 19,280 (0x4B50) entries and a size ending in 0x0605: the counts and the size read "PK\5\6".
    const fs::path path = dir / "counts.zip";
    // The archive has 0x4B50 entries, a directory size ending in 0x0605 and no comment, so it
    // opens and reads every entry.
    WriteFile(path, BuildArchiveOfDirectorySize(0x4B50, 0x0605, "").bytes);
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(FolderItem(path), true)) << zip.ErrorMessage();
    // The comment is refused for where it would stand, behind fields that already make the
    // signature, not for its own bytes.
    EXPECT_FALSE(zip.SetComment("a plain comment, 24 byte"));
    EXPECT_EQ(zip.ErrorMessage(), refusal);
    ASSERT_TRUE(zip.Close()) << zip.ErrorMessage();
    ASSERT_TRUE(zip.Open(FolderItem(path), false)) << zip.ErrorMessage();
    EXPECT_EQ(zip.EntryCount(), 0x4B50);
    EXPECT_EQ(zip.Comment(), "");
    zip.Close();

    // Entry 1, "000000", gives way to one with a name 9 bytes longer: the count stays and the
    // size comes to end in 0x0605 behind a comment set before.
    WriteFile(path, BuildArchiveOfDirectorySize(0x4B50, 0x0605 - 9, "commented").bytes);
    ASSERT_TRUE(zip.Open(FolderItem(path), true)) << zip.ErrorMessage();
    ASSERT_EQ(zip.Entry(1)->RawPath(), "000000");
    ASSERT_TRUE(zip.RemoveEntry(1));
    ASSERT_GT(Store(zip, "000000000000000", ""), 0);
    EXPECT_FALSE(zip.Flush());
    EXPECT_EQ(zip.ErrorMessage(), refusal);
}

TEST_F(ZipWrite, HoldsAtMost65535Entries) {
    ZipArchive zip;
    const fs::path path = Create(zip);
    // 65,535 entries fill the 16-bit count; the next store is refused with -2, and the archive
    // written reopens with all of them.
    for (int i = 1; i <= 65535; ++i)
        ASSERT_EQ(Store(zip, std::to_string(i), ""), i);
    EXPECT_EQ(Store(zip, "one too many", ""), -2);
    EXPECT_EQ(zip.ErrorMessage(), "The archive cannot hold more than 65,535 entries");
    ASSERT_TRUE(zip.Close());
    ASSERT_TRUE(zip.Open(FolderItem(path), false));
    EXPECT_EQ(zip.EntryCount(), 65535);
    EXPECT_EQ(zip.Entry(65535)->RawPath(), "65535");
}

TEST_F(ZipWrite, NeverLetsTheArchivePass4GiB) {
    // An archive whose directory begins just below 4 GiB, made sparse.
    const uint64_t directoryOffset = 0xFFFFFF00u;
    BuiltArchive built = BuildArchive({{.name = "a", .data = ""}});
    const std::string local = built.bytes.substr(0, built.centralOffsets[0]);
    std::string directory = built.bytes.substr(built.centralOffsets[0]);
    // The end record's offset field, 16 bytes in, is set to 0xFFFFFF00 in the directory copy, and
    // the directory is written there after a seek.
    PutLE32(directory, built.endOffset - built.centralOffsets[0] + 16, uint32_t(directoryOffset));
    {
        std::ofstream out(dir / "big.zip", std::ios::binary);
        out << local;
        out.seekp(std::streamoff(directoryOffset));
        out << directory;
    }
    const uint64_t size = fs::file_size(dir / "big.zip");
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(FolderItem(dir / "big.zip"), true)) << zip.ErrorMessage();
    // Several blocks, so that the item fails with blocks still being deflated; the next item
    // starts afresh.
    EXPECT_EQ(Store(zip, "noise", Noise(2 << 20, 2)), -2);
    EXPECT_EQ(zip.ErrorMessage(), "The archive would pass 4 GiB, the largest size a zip archive can have");
    // The directory starts 256 bytes below 4 GiB, so a 300-byte comment cannot fit, while the item
    // "small" with its four bytes still does and becomes entry 2.
    EXPECT_FALSE(zip.SetComment(std::string(300, 'c')));
    EXPECT_EQ(zip.ErrorMessage(), "The archive would pass 4 GiB, the largest size a zip archive can have");
    EXPECT_EQ(Store(zip, "small", "tiny"), 2);
    ASSERT_TRUE(zip.Close()) << zip.ErrorMessage();
    EXPECT_LE(fs::file_size(dir / "big.zip"), 0xFFFFFFFFu);
    EXPECT_GT(fs::file_size(dir / "big.zip"), size);
    ASSERT_TRUE(zip.Open(FolderItem(dir / "big.zip"), false));
    ASSERT_EQ(zip.EntryCount(), 2);
    // Verify reads the new entry back from beyond the gap left by the seek.
    EXPECT_TRUE(zip.Entry(2)->Verify()) << zip.Entry(2)->ErrorMessage();
}

namespace {

// Records the progress calls and asks to abort at the call numbered `abortAt` (from 1).
class ProgressLog : public ZipProgressNotifier {
public:
    // With abortAt 0 no call matches, since the count is at least 1 when compared.
    explicit ProgressLog(int abortAt = 0) : abortAt_(abortAt) {}
    void UpdateProgress(ZipEntry &, uint32_t total, uint32_t done, bool &abort) override {
        calls.push_back(std::to_string(done) + "/" + std::to_string(total));
        // The `||` never clears an abort that is already set.
        abort = abort || int(calls.size()) == abortAt_;
    }
    std::vector<std::string> calls;

private:
    int abortAt_;
};

} // namespace

TEST_F(ZipWrite, ReadsSourcesInChunksWithProgress) {
    // Reads come in 256 KiB chunks: 2.5 chunks take three reads, the last a half; progress comes
    // before the first read and after each, four calls.
    const size_t chunk = 256 * 1024;
    const std::string data = Noise(chunk * 5 / 2, 4);
    ZipArchive zip;
    Create(zip);
    ProgressLog log;
    zip.SetProgressMonitor(&log);
    StringSource plain(data);
    ASSERT_EQ(
        zip.AddItemByStreams(&plain, data.size(), nullptr, 0, std::nullopt, "plain", nullptr, std::nullopt),
        1);
    EXPECT_EQ(plain.reads, (std::vector<size_t>{chunk, chunk, chunk / 2}));
    const std::string total = std::to_string(data.size());
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"0/" + total, std::to_string(chunk) + "/" + total,
                                        std::to_string(2 * chunk) + "/" + total, total + "/" + total}));

    // With a MacBinary header the first read leaves room for it; 100 data and 300 resource
    // bytes make 128 + 128 + 384.
    StringSource dataFork(data), rsrcFork(std::string(300, 'r'));
    auto header = ZipArchive::MakeMacBinaryHeader(uint32_t(data.size()), 300, "mac", "TEXT", "ttxt", {}, {});
    ASSERT_EQ(
        zip.AddItemByStreams(&dataFork, data.size(), &rsrcFork, 300, header, "mac", nullptr, std::nullopt),
        2);
    // The first read stops 128 bytes short of a chunk to leave room for the header, and the last
    // is 128 longer, so the fork is still read in full.
    EXPECT_EQ(dataFork.reads, (std::vector<size_t>{chunk - 128, chunk, chunk / 2 + 128}));
    StringSource small(std::string(100, 'd')), smallFork(std::string(300, 'r'));
    header = ZipArchive::MakeMacBinaryHeader(100, 300, "small", "TEXT", "ttxt", {}, {});
    ASSERT_EQ(zip.AddItemByStreams(&small, 100, &smallFork, 300, header, "small", nullptr, std::nullopt), 3);
    EXPECT_EQ(zip.Entry(3)->Size(), 640u);
    zip.SetProgressMonitor(nullptr);
    ASSERT_TRUE(zip.Close());
    // unzip -t checks the CRC-32 of every entry, the MacBinary ones included.
    EXPECT_EQ(RunShell("unzip -tq '" + (dir / "new.zip").string() + "' >/dev/null"), 0);
}

namespace {

// Changes a file's size when its entry's first progress comes, after the file was measured, and
// passes over the failures it is told of.
class ChangingFile : public ZipProgressNotifier {
public:
    ChangingFile(fs::path file, std::function<void(const fs::path &)> change)
        : file_(std::move(file)), change_(std::move(change)) {}
    void UpdateProgress(ZipEntry &entry, uint32_t /*total*/, uint32_t done, bool & /*abort*/) override {
        // The change happens once per stored item of that name, at its first progress call.
        if (done == 0 && entry.Name() == file_.filename().string())
            change_(file_);
    }
    // Clearing abort lets a folder walk go on past the failed file.
    void ReportError(const FolderItem &item, int32_t code, const std::string &message, bool &abort) override {
        failures += item.Name() + " " + std::to_string(code) + " " + message + "\n";
        abort = false;
    }
    std::string failures;

private:
    fs::path file_;
    std::function<void(const fs::path &)> change_;
};

} // namespace

TEST_F(ZipWrite, AFileThatChangesSizeWhileItIsStoredFailsInsteadOfBeingCut) {
    const struct {
        const char *name;
        std::function<void(const fs::path &)> change;
        const char *text;
    } cases[] = {
        {"grows", [](const fs::path &file) { std::ofstream(file, std::ios::app) << "more"; },
         "The file grew while it was being stored"},
        {"shrinks", [](const fs::path &file) { fs::resize_file(file, 10); },
         "The file shrank while it was being stored"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh folder and no archive.
        fs::remove_all(dir / "folder");
        fs::remove(dir / "new.zip");
        fs::create_directory(dir / "folder");
        WriteFile(dir / "folder/changing.txt", Text(100));
        WriteFile(dir / "folder/steady.txt", "steady");
        ZipArchive zip;
        Create(zip);
        ChangingFile notifier(dir / "folder/changing.txt", c.change);
        zip.SetProgressMonitor(&notifier);
        // The item is refused with -2 and a message for the direction of the change, and no entry
        // is added.
        EXPECT_EQ(zip.AddItemWithRawPath(FolderItem(dir / "folder/changing.txt"), "changing.txt", 0), -2);
        EXPECT_EQ(zip.ErrorMessage(), c.text);
        EXPECT_EQ(zip.EntryCount(), 0);

        // The file is written back at its first size; during AddFolderContents the notifier
        // changes it again, so it fails and is passed to ReportError while steady.txt is stored
        // and the call still succeeds.
        WriteFile(dir / "folder/changing.txt", Text(100));
        EXPECT_TRUE(zip.AddFolderContents(FolderItem(dir / "folder"), "", 0, false));
        EXPECT_EQ(notifier.failures, "changing.txt -2 " + std::string(c.text) + "\n");
        ASSERT_EQ(zip.EntryCount(), 1);
        EXPECT_EQ(zip.Entry(1)->RawPath(), "steady.txt");
        zip.SetProgressMonitor(nullptr);
        ASSERT_TRUE(zip.Close());
        // Only steady.txt reaches the closed archive, as every tool agrees.
        EXPECT_EQ(NamesOf(CheckEverywhere(dir / "new.zip")), "steady.txt\n");
    }
}

TEST_F(ZipWrite, AFailedStoreLeavesTheArchiveAsItWas) {
    ZipArchive zip;
    const fs::path path = Create(zip);
    Store(zip, "kept.txt", "kept");
    ASSERT_TRUE(zip.Flush());
    const std::string before = ReadFile(path);
    // It claims 5 data bytes and no fork, while the "header lengths differ" case passes 3.
    const auto header = ZipArchive::MakeMacBinaryHeader(5, 0, "h", "TEXT", "ttxt", {}, {});
    const struct {
        const char *name;
        std::function<int32_t()> store;
        int32_t result;
        const char *text;
    } cases[] = {
        {"source will not open",
         [&] {
             // Per the expected message, a StringSource built with false cannot be opened.
             StringSource closed("abc", false);
             return zip.AddItemByStreams(&closed, 3, nullptr, 0, std::nullopt, "x", nullptr, std::nullopt);
         },
         -38, "Opening the source data stream failed"},
        {"resource fork will not open",
         [&] {
             StringSource data("abcde"), closed("r", false);
             auto withFork = ZipArchive::MakeMacBinaryHeader(5, 1, "h", "TEXT", "ttxt", {}, {});
             return zip.AddItemByStreams(&data, 5, &closed, 1, withFork, "x", nullptr, std::nullopt);
         },
         -38, "Opening the source rsrc stream failed"},
        {"source shorter than said",
         [&] {
             StringSource shorter("abc");
             return zip.AddItemByStreams(&shorter, 10, nullptr, 0, std::nullopt, "x", nullptr, std::nullopt);
         },
         -2, "Read error, the archived item may be corrupted"},
        {"header lengths differ",
         [&] {
             StringSource data("abc");
             return zip.AddItemByStreams(&data, 3, nullptr, 0, header, "x", nullptr, std::nullopt);
         },
         -2, "An unexpected error occured while storing an item"},
        {"name held already",
         [&] {
             StringSource data("abc");
             // The leading slash is stripped before the check, so "/kept.txt" meets entry 1;
             // "kept.txt/" below names the same path.
             return zip.AddItemByStreams(&data, 3, nullptr, 0, std::nullopt, "/kept.txt", nullptr, {});
         },
         -50, "The archive holds an entry named \"kept.txt\" already"},
        {"name of a duplicate held already",
         [&] { return zip.AddFakeDuplicate(zip.Entry(1), "kept.txt", std::nullopt, nullptr); }, 0,
         "The archive holds an entry named \"kept.txt\" already"},
        {"another spelling of a path held already",
         [&] {
             StringSource data("abc");
             return zip.AddItemByStreams(&data, 3, nullptr, 0, std::nullopt, "kept.txt/", nullptr, {});
         },
         -50, "The archive holds an entry named \"kept.txt\" already, for the same path as \"kept.txt/\""},
        {"a duplicate's other spelling of a path held already",
         [&] { return zip.AddFakeDuplicate(zip.Entry(1), "kept.txt//", std::nullopt, nullptr); }, 0,
         "The archive holds an entry named \"kept.txt\" already, for the same path as \"kept.txt//\""},
        {"an absolute name for a duplicate",
         [&] { return zip.AddFakeDuplicate(zip.Entry(1), "/copy.txt", std::nullopt, nullptr); }, 0,
         "Name must not begin with \"/\""},
        {"aborted at the start",
         [&] {
             // Aborting at the first call stops the item before any read, yet a closing "3/3" call
             // still comes; both abort cases return 0 and "Aborted".
             ProgressLog log(1);
             zip.SetProgressMonitor(&log);
             StringSource data("abc");
             const int32_t result =
                 zip.AddItemByStreams(&data, 3, nullptr, 0, std::nullopt, "x", nullptr, {});
             zip.SetProgressMonitor(nullptr);
             EXPECT_EQ(log.calls, (std::vector<std::string>{"0/3", "3/3"}));
             EXPECT_TRUE(data.reads.empty());
             return result;
         },
         0, "Aborted"},
        {"aborted at the end",
         [&] {
             ProgressLog log(2);
             zip.SetProgressMonitor(&log);
             StringSource data("abc");
             const int32_t result =
                 zip.AddItemByStreams(&data, 3, nullptr, 0, std::nullopt, "x", nullptr, {});
             zip.SetProgressMonitor(nullptr);
             return result;
         },
         0, "Aborted"},
    };
    // Every refusal must leave entry 1 the only one, and the file at the end must equal the bytes
    // of the flush.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.store(), c.result);
        EXPECT_EQ(zip.ErrorMessage(), c.text);
        EXPECT_EQ(zip.EntryCount(), 1);
    }
    StringSource rsrc("r");
    // With no data source but a resource fork, the call throws rather than returning a code.
    EXPECT_THROW(zip.AddItemByStreams(nullptr, 0, &rsrc, 1, std::nullopt, "x", nullptr, {}),
                 RuntimeException);
    ASSERT_TRUE(zip.Close());
    EXPECT_EQ(ReadFile(path), before);
}

TEST_F(ZipWrite, DoesNotOpenForWritingADirectoryItCannotWriteBack) {
    const fs::path path = dir / "many.zip";
    // 65,537 entries pass the 65,535 the 16-bit count holds, so Python's zipfile writes ZIP64
    // records; the writable open is refused, the archive stays closed and the file untouched.
    ASSERT_EQ(RunShell("python3 -c \"import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    for i in range(65537): z.writestr(f'e{i}', b'')\" '" +
                       path.string() + "'"),
              0);
    const std::string before = ReadFile(path);
    ZipArchive zip;
    EXPECT_FALSE(zip.Open(FolderItem(path), true));
    EXPECT_EQ(zip.ErrorMessage(), "The archive has ZIP64 records, which this library can read but not write");
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_EQ(ReadFile(path), before);
}
