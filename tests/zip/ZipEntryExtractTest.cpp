/*
 * Tests ZipEntry::Extract writing entries to disk the way the server does: choose a destination
 * with MakeDestination, delete what is there, then extract. The cases cover the destination rules,
 * removal of half-written output, and telling disk failures from entry faults through SystemError,
 * with failures injected by qv_fail_arm. They also cover Mac data: forks and Finder information
 * taken from MacBinary streams or extra-field records and written to "._" sidecars, whose exact
 * bytes Sidecar rebuilds. Each test opens a freshly built archive with Unicode names and reads the
 * results back from the out folder.
 */
#include "ArchiveBuilder.h"
#include "FailCall.h"

#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sys/stat.h>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

namespace {

// The sidecar our layout gives: header, two entries, Finder information, then the fork.
std::string Sidecar(const std::string &type, const std::string &creator, uint8_t flagsHigh, uint8_t flagsLow,
                    const std::string &fork) {
    // The fixed prefix and entry table are literal bytes taken as they are.
    std::string bytes("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        \x00\x02", 26);
    bytes += std::string("\x00\x00\x00\x09\x00\x00\x00\x32\x00\x00\x00\x20", 12);
    bytes += std::string("\x00\x00\x00\x02\x00\x00\x00\x52", 8);
    // The fork length follows as four big-endian bytes, high byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char(fork.size() >> shift);
    // 32 bytes of Finder information: type at 0, creator at 4, the two flag bytes at 8 and 9, and
    // zeros for the rest.
    std::string info(32, '\0');
    info.replace(0, 4, type);
    info.replace(4, 4, creator);
    info[8] = char(flagsHigh);
    info[9] = char(flagsLow);
    return bytes + info + fork;
}

// lstat reads the path itself rather than a link's target; if it fails, the zeroed stat yields 0.
time_t ModificationTime(const fs::path &path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mtime;
}

class Extract : public ::testing::Test {
protected:
    // Writes and opens the archive with Unicode names, then creates out for the extractions.
    void Open(const std::vector<EntrySpec> &entries) {
        WriteFile(dir / "a.zip", BuildArchive(entries).bytes);
        ASSERT_TRUE(zip.Open(FolderItem(dir / "a.zip"), false, ZipArchive::EncodedAsUnicode()))
            << zip.ErrorMessage();
        fs::create_directory(out);
    }
    // Extracts entry i the way the server does: destination, delete what is there, extract.
    bool ExtractEntry(int32_t i) {
        auto entry = zip.Entry(i);
        auto destination = entry->MakeDestination(FolderItem(out), false);
        // A missing destination is passed on as it is, so Extract itself reports that none was
        // given.
        if (destination && destination->Exists())
            destination->Delete();
        return entry->Extract(destination);
    }
    // Extracts the entries in order, as the server does, up to the first that fails: its index
    // and text, or 0 and "" when all succeed.
    std::pair<int32_t, std::string> ExtractAll() {
        // Entries count from 1.
        for (int32_t i = 1; i <= zip.EntryCount(); ++i)
            if (!ExtractEntry(i))
                return {i, zip.Entry(i)->ErrorMessage()};
        return {0, ""};
    }
    // Every file in the destination with its content.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        // Only the top level of out is listed, and sidecars show up under their own "._" names.
        for (const auto &item : fs::directory_iterator(out))
            files[item.path().filename().string()] = ReadFile(item.path());
        return files;
    }

    TempDir dir;
    fs::path out = dir / "out";
    ZipArchive zip;
};

} // namespace

TEST_F(Extract, AppliesTheDestinationRules) {
    Open({{.name = "file", .data = "new"}, {.name = "folder/"}, {.name = "bad", .data = "x", .method = 8}});
    WriteFile(dir / "outside", "keep");
    fs::create_directory(out / "folder");
    auto file = zip.Entry(1);
    auto folder = zip.Entry(2);

    EXPECT_FALSE(file->Extract(std::nullopt));
    EXPECT_EQ(file->ErrorMessage(), "No destination given");

    EXPECT_FALSE(file->Extract(FolderItem(out / "folder")));
    EXPECT_EQ(file->ErrorMessage(),
              "Archive entry is a file but a folder exists at the destination already. Won't replace that.");

    WriteFile(out / "plain", "old");
    EXPECT_FALSE(folder->Extract(FolderItem(out / "plain")));
    EXPECT_EQ(folder->ErrorMessage(),
              "Archive entry is a folder but a file exists at the destination already. Won't replace that.");
    EXPECT_EQ(ReadFile(out / "plain"), "old");
    EXPECT_TRUE(folder->Extract(FolderItem(out / "folder")));
    EXPECT_TRUE(folder->Extract(FolderItem(out / "made")));
    EXPECT_TRUE(fs::is_directory(out / "made"));

    // A link at the destination is replaced by a plain file; its target stays as it was.
    fs::create_symlink(dir / "outside", out / "link");
    EXPECT_TRUE(file->Extract(FolderItem(out / "link")));
    EXPECT_FALSE(fs::is_symlink(out / "link"));
    EXPECT_EQ(ReadFile(out / "link"), "new");
    EXPECT_EQ(ReadFile(dir / "outside"), "keep");

    // An existing file is overwritten; a locked one is refused and keeps its content.
    EXPECT_TRUE(file->Extract(FolderItem(out / "plain")));
    EXPECT_EQ(ReadFile(out / "plain"), "new");
    WriteFile(out / "locked", "old");
    // The file is readable by the owner only, so the write is refused and the old content stays.
    fs::permissions(out / "locked", fs::perms::owner_read);
    EXPECT_FALSE(file->Extract(FolderItem(out / "locked")));
    EXPECT_EQ(file->ErrorMessage(), "Destination file is write protected");
    EXPECT_EQ(ReadFile(out / "locked"), "old");
}

TEST_F(Extract, RemovesAFileThatFailsToExtract) {
    BuiltArchive built =
        BuildArchive({{.name = "first"}, {.name = "bad", .data = std::string(5000, 'x'), .method = 8}});
    // Sets the CRC to 1 at offset 14 of the local header and offset 16 of the central record, so
    // the headers agree and only decoding the data fails.
    PutLE32(built.bytes, built.localOffsets[1] + 14, 1);
    PutLE32(built.bytes, built.centralOffsets[1] + 16, 1);
    WriteFile(dir / "a.zip", built.bytes);
    ASSERT_TRUE(zip.Open(FolderItem(dir / "a.zip"), false));
    fs::create_directory(out);
    // A stale file and sidecar at the destination must also be gone after the failed extract.
    WriteFile(out / "bad", "was here");
    WriteFile(out / "._bad", "old sidecar");
    EXPECT_FALSE(zip.Entry(2)->Extract(FolderItem(out / "bad")));
    EXPECT_EQ(zip.Entry(2)->ErrorMessage(), "An error -3 occured while deflation");
    EXPECT_FALSE(fs::exists(out / "bad"));
    EXPECT_FALSE(fs::exists(out / "._bad"));
}

// A failure of the disk is told from one of the entry by the system's error behind it, whatever a
// second try would do: the entry's output failing says which error, the entry's own data, or a
// clash with another entry, say none.
TEST_F(Extract, SaysWhichSystemErrorStoppedTheEntry) {
    struct Case {
        const char *name;
        std::vector<EntrySpec> entries;
        // The call failed once, with this error, on a path holding pathPart; none when empty.
        const char *call;
        int error;
        long at;
        const char *pathPart;
        int32_t failing;
        int systemError;
    };
    // 3 MiB of data, so extraction makes several writes and a failure at the third lands part-way
    // through.
    const std::string large(3 << 20, 'x');
    const std::vector<Case> cases = {
        {"the first write of the data",
         {{.name = "a", .data = "a"}, {.name = "data", .data = large, .method = 8}},
         "write",
         EIO,
         1,
         "/data",
         2,
         EIO},
        {"a write part-way through the data",
         {{.name = "data", .data = large, .method = 8}},
         "write",
         ENOSPC,
         3,
         "/data",
         1,
         ENOSPC},
        {"the Finder information",
         {{.name = "doc", .data = "text", .extra = ZpitRecord("TEXT", "R*ch")}},
         "pwrite64",
         EIO,
         1,
         "/._doc",
         1,
         EIO},
        {"a name too long for the file system",
         {{.name = std::string(300, 'n'), .data = "x"}},
         "",
         0,
         0,
         "",
         1,
         ENAMETOOLONG},
        {"data that do not decode", {{.name = "bad", .data = "stored"}}, "", 0, 0, "", 1, 0},
        {"a file of the archive in the way",
         {{.name = "a", .data = "a"}, {.name = "a/b", .data = "b"}},
         "",
         0,
         0,
         "",
         2,
         0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // Each case gets its own out folder so that leftovers from one case cannot clash with the
        // next.
        out = dir / ("out-" + std::to_string(i));
        BuiltArchive built = BuildArchive(c.entries);
        // The stored data of the entry named "bad" no longer match its CRC-32.
        if (c.entries[0].name == "bad")
            built.bytes[built.localOffsets[0] + 30 + 3] ^= 1;
        WriteFile(dir / "a.zip", built.bytes);
        ASSERT_TRUE(zip.Open(FolderItem(dir / "a.zip"), false, ZipArchive::EncodedAsUnicode())) << c.name;
        fs::create_directory(out);
        // Makes the named call fail once with error on its at-th use on a path holding pathPart;
        // an empty call name arms nothing.
        qv_fail_arm(c.call, c.error, c.at, 1, c.pathPart);
        const auto [failing, text] = ExtractAll();
        const long failed = qv_fail_count();
        // Disarms before the checks so that later file calls in the test run normally.
        qv_fail_arm("", 0, 0, 0, nullptr);
        // Each armed failure must have fired exactly once.
        EXPECT_EQ(failed, *c.call != '\0' ? 1 : 0) << c.name;
        EXPECT_EQ(failing, c.failing) << c.name << ": " << text;
        if (failing > 0) {
            // Disk failures report their errno, while decoding faults and clashes between entries
            // report 0.
            EXPECT_EQ(zip.Entry(failing)->SystemError(), c.systemError) << c.name;
        }
        // What failed part-way is not left behind.
        EXPECT_FALSE(fs::exists(out / "data")) << c.name;
        EXPECT_FALSE(fs::exists(out / "doc")) << c.name;
        zip.Close();
    }
}

TEST_F(Extract, WritesMacBinaryForksAndInformation) {
    const uint32_t modified = 3786912000u; // 2024-01-01 00:00:00, local time
    std::string stream =
        MacBinaryStream("Read Me First", "TEXT", "ttxt", "the data fork", "the resource fork", modified);
    // The 0xFF at 73 comes back in the sidecar as 0xEE, while the 0x21 at 101 is unchanged. Byte
    // 81 set to 1 asks for locking, as LocksFilesOnlyWhenEnabled shows, and recomputing the CRC
    // keeps the edited header valid so it is not taken as plain data.
    stream[73] = char(0xFF);
    stream[101] = char(0x21);
    stream[81] = 1;
    FixMacBinaryCrc(stream);
    // time and date use the DOS bit layout: hour from bit 11; year offset from bit 9, month from
    // bit 5, day in the low bits. The MacBinary entry takes its own modification time instead,
    // while plain.txt gets this one.
    Open({{.name = "Read Me", .data = stream, .method = 8, .time = 1 << 11, .date = (30 << 9) | (6 << 5) | 1},
          {.name = "plain.txt", .data = "no Mac data", .time = 1 << 11, .date = (30 << 9) | (6 << 5) | 1}});
    ASSERT_TRUE(ExtractEntry(1)) << zip.Entry(1)->ErrorMessage();
    ASSERT_TRUE(ExtractEntry(2));

    // The longer Mac name replaces the entry's name.
    EXPECT_FALSE(fs::exists(out / "Read Me"));
    EXPECT_EQ(ReadFile(out / "Read Me First"), "the data fork");
    EXPECT_EQ(ReadFile(out / "._Read Me First"), Sidecar("TEXT", "ttxt", 0xEE, 0x21, "the resource fork"));
    std::tm fields{};
    fields.tm_year = 124;
    fields.tm_mday = 1;
    // tm_isdst = -1 lets mktime work out daylight saving for the local time it builds.
    fields.tm_isdst = -1;
    EXPECT_EQ(ModificationTime(out / "Read Me First"), std::mktime(&fields));
    // File locking is off unless enabled.
    EXPECT_TRUE((fs::status(out / "Read Me First").permissions() & fs::perms::owner_write) !=
                fs::perms::none);

    EXPECT_EQ(ReadFile(out / "plain.txt"), "no Mac data");
    // A plain entry gets no sidecar.
    EXPECT_FALSE(fs::exists(out / "._plain.txt"));
    EXPECT_EQ(ModificationTime(out / "plain.txt"), (DosDateTime{2010, 6, 1, 1, 0, 0}.ToTime()));
}

TEST_F(Extract, KeepsNamesTheMacNameWouldShortenOrBreak) {
    const struct {
        const char *entry;
        std::string macName;
        int script;
        const char *result;
    } cases[] = {
        {"a long file name.txt", "a long file n", 0, "a long file name.txt"},
        {"same.txt", "SAME.TXT", 0, "same.txt"},
        {"slash", "sl/ash name", 0, "slash"},
        {"dots", "..", 0, "dots"},
        {"caf", "caf\x8e!", 0, "caf\xc3\xa9!"},
        {"jp", "\x93\xfa\x96\x7b", 0x81, "\xe6\x97\xa5\xe6\x9c\xac"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string stream = MacBinaryStream(c.macName, "TEXT", "ttxt", "d", "");
        std::string withScript = stream;
        // Byte 106 holds the script of the Mac name, and the CRC is recomputed so the header stays
        // valid. The Mac name is refused when it would shorten the name, differ only in case,
        // contain a slash or be "..". Otherwise it is converted from its script, as the last two
        // cases show.
        withScript[106] = char(c.script);
        FixMacBinaryCrc(withScript);
        zip.Close();
        fs::remove_all(out);
        Open({{.name = c.entry, .data = withScript}});
        ASSERT_TRUE(ExtractEntry(1)) << zip.Entry(1)->ErrorMessage();
        EXPECT_EQ(ReadFile(out / c.result), "d");
        // The sidecar is written even though the resource fork is empty.
        EXPECT_TRUE(fs::exists(out / ("._" + std::string(c.result))));
    }
}

TEST_F(Extract, TakesTypeAndCreatorFromTheExtraField) {
    // The third argument of ZpitRecord names the file, as the Mac name does for MacBinary. Both
    // entries get a sidecar with the recorded type and creator and an empty fork.
    Open({{.name = "doc", .data = "text", .extra = ZpitRecord("TEXT", "R*ch", "doc (Mac)")},
          {.name = "raw", .data = "text", .extra = ZpitRecord("BINA", "????")}});
    ASSERT_TRUE(ExtractEntry(1));
    ASSERT_TRUE(ExtractEntry(2));
    EXPECT_EQ(ReadFile(out / "doc (Mac)"), "text");
    EXPECT_EQ(ReadFile(out / "._doc (Mac)"), Sidecar("TEXT", "R*ch", 0, 0, ""));
    EXPECT_EQ(ReadFile(out / "._raw"), Sidecar("BINA", "????", 0, 0, ""));
}

TEST_F(Extract, LocksFilesOnlyWhenEnabled) {
    std::string stream = MacBinaryStream("locked", "TEXT", "ttxt", "d", "");
    stream[81] = 1;
    FixMacBinaryCrc(stream);
    Open({{.name = "locked", .data = stream}});
    // Locking is enabled for this entry, and byte 81 of its header asks for it.
    zip.Entry(1)->EnableFileLocking(true);
    ASSERT_TRUE(ExtractEntry(1));
    EXPECT_TRUE(FolderItem(out / "locked").IsLocked());
}

// An entry named like a sidecar keeps its bytes as unzip leaves them, and the Mac data of the file
// beside it is kept where it can be; where both cannot be kept, the entry that would destroy the
// other fails.
TEST_F(Extract, NeverLetsAnEntryNamedLikeASidecarAndMacDataReplaceEachOther) {
    const std::string macBinary = MacBinaryStream("doc", "TEXT", "ttxt", "data fork", "resource fork");
    const std::string typed = ZpitRecord("TEXT", "ttxt");
    // Expected text when an entry's Mac data would overwrite the sidecar-named entry already
    // written.
    const std::string collides = "Mac data would replace another file of the archive: ._doc";
    const struct {
        const char *name;
        std::vector<EntrySpec> entries;
        int32_t failing;
        std::string text;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"entry ._doc, then MacBinary doc",
         {{.name = "._doc", .data = "own bytes"}, {.name = "doc", .data = macBinary}},
         2,
         collides,
         {{"._doc", "own bytes"}}},
        {"MacBinary doc, then entry ._doc",
         {{.name = "doc", .data = macBinary}, {.name = "._doc", .data = "own bytes"}},
         2,
         "No destination given",
         {{"doc", "data fork"}, {"._doc", Sidecar("TEXT", "ttxt", 0, 0, "resource fork")}}},
        {"entry ._doc, then typed doc",
         {{.name = "._doc", .data = "own bytes"}, {.name = "doc", .data = "text", .extra = typed}},
         2,
         collides,
         {{"._doc", "own bytes"}}},
        {"typed doc, then entry ._doc",
         {{.name = "doc", .data = "text", .extra = typed}, {.name = "._doc", .data = "own bytes"}},
         2,
         "No destination given",
         {{"doc", "text"}, {"._doc", Sidecar("TEXT", "ttxt", 0, 0, "")}}},
        {"entry ._x, then x twice",
         {{.name = "._x", .data = "own"}, {.name = "x", .data = "first"}, {.name = "x", .data = "second"}},
         0,
         "",
         {{"._x", "own"}, {"x", "second"}}},
        {"plain x, then entry ._x",
         {{.name = "x", .data = "plain"}, {.name = "._x", .data = "own"}},
         0,
         "",
         {{"x", "plain"}, {"._x", "own"}}},
        {"Mac name that is another file's sidecar",
         {{.name = "report", .data = MacBinaryStream("._victim.txt", "TEXT", "ttxt", "report data", "")},
          {.name = "victim.txt", .data = "victim", .extra = typed}},
         0,
         "",
         {{"report", "report data"},
          {"._report", Sidecar("TEXT", "ttxt", 0, 0, "")},
          {"victim.txt", "victim"},
          {"._victim.txt", Sidecar("TEXT", "ttxt", 0, 0, "")}}},
    };
    // Order decides which entry fails: if ._doc comes first, the later doc fails with the
    // collision text; if doc comes first, the later ._doc gets no destination. Plain x needs no
    // sidecar, so ._x survives, and the second x overwrites the first. A Mac name shaped like
    // another file's sidecar is not taken, so report keeps its name.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zip.Close();
        fs::remove_all(out);
        Open(c.entries);
        EXPECT_EQ(ExtractAll(), std::make_pair(c.failing, c.text));
        EXPECT_EQ(Files(), c.files);
    }
}

// "._" and 253 bytes is the longest name a sidecar can have.
TEST_F(Extract, KeepsTheDataForkWhenTheSidecarNameWouldBeTooLong) {
    const std::string macBinary = MacBinaryStream("doc", "TEXT", "ttxt", "data fork", "resource fork");
    // 253 bytes plus the two-byte "._" prefix give a 255-byte sidecar name. With one byte more,
    // the sidecar is dropped but the data fork is still written.
    const std::string longest(253, 'l');
    const std::string tooLong(254, 't');
    Open({{.name = longest, .data = macBinary},
          {.name = tooLong, .data = macBinary},
          {.name = std::string(254, 'z'), .data = "text", .extra = ZpitRecord("TEXT", "ttxt")}});
    EXPECT_EQ(ExtractAll(), std::make_pair(0, std::string()));
    EXPECT_EQ(zip.Entry(1)->MacDataNotice(), "");
    EXPECT_EQ(zip.Entry(2)->MacDataNotice(),
              "Mac data left out, the name is too long for a sidecar: " + tooLong);
    // The typed entry with a 254-byte name also loses its Mac data and gives a notice.
    EXPECT_NE(zip.Entry(3)->MacDataNotice(), "");
    EXPECT_EQ(Files(), (std::map<std::string, std::string>{
                           {longest, "data fork"},
                           {"._" + longest, Sidecar("TEXT", "ttxt", 0, 0, "resource fork")},
                           {tooLong, "data fork"},
                           {std::string(254, 'z'), "text"}}));
}
