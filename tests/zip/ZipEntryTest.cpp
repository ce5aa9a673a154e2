/*
 * Tests ZipEntry and ZipExtraField built straight from a hand-filled CentralRecord and name, with
 * no archive file behind them, plus one archive doctored so that only its local header has an
 * extra field. Utf8Data gives the entries shared archive state set to Unicode, so names pass
 * through unchanged.
 */
#include "ArchiveBuilder.h"

#include "zip/archive/ZipArchive.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <gtest/gtest.h>

using namespace qvzip;
using namespace qvzip::test;

namespace {

std::shared_ptr<ZipArchiveData> Utf8Data() {
    auto d = std::make_shared<ZipArchiveData>();
    d->setArchiveEncoding(ZipArchive::EncodedAsUnicode());
    return d;
}

// Only the low byte of each argument is written, the method at index 10 and the flags at 8; every
// other byte stays zero, which leaves the entry without a date.
CentralRecord Record(uint16_t method = 0, uint16_t flags = 0) {
    CentralRecord record{};
    record[10] = uint8_t(method);
    record[8] = uint8_t(flags);
    return record;
}

// Brackets keep empty components visible: {"a", "", "b"} gives "[a][][b]".
std::string Joined(const std::vector<std::string> &parts) {
    std::string text;
    for (const auto &part : parts)
        text += "[" + part + "]";
    return text;
}

} // namespace

TEST(ZipEntryPath, SplitsNamesIntoComponents) {
    const struct {
        const char *name;
        const char *components;
        bool folder;
    } cases[] = {
        {"a/b/c.txt", "[a][b][c.txt]", false},
        {"a/b/", "[a][b]", true},
        {"./a/./b", "[a][b]", false},
        {"a//b", "[a][][b]", false},
        {"/a", "[][a]", false},
        {"/", "[]", true},
        {"./", "", true},
        {"x:y/z:w", "[x-y][z-w]", false},
        {"a/.", "[a][.]", false},
        {"", "", false},
        {"d\xc3\xa9j\xc3\xa0/\xe2\x82\xac", "[d\xc3\xa9j\xc3\xa0][\xe2\x82\xac]", false},
    };
    // GetPath receives ten "stale" strings, so a match proves it replaces the contents rather than
    // appending. By the cases, "." is dropped only before a slash, empty components stay and
    // colons become dashes.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZipEntry entry(Utf8Data(), Record(), c.name, nullptr, "");
        std::vector<std::string> components(10, "stale");
        entry.GetPath(components);
        EXPECT_EQ(Joined(components), c.components);
        EXPECT_EQ(entry.IsDirectory(), c.folder);
        EXPECT_EQ(entry.RawPath(), c.name);
    }
    EXPECT_EQ(ZipEntry(Utf8Data(), Record(), "a/b/", nullptr, "").Name(), "b");
    // "./" leaves no components, so Name has no last one to return.
    EXPECT_THROW(ZipEntry(Utf8Data(), Record(), "./", nullptr, "").Name(), OutOfBoundsException);
}

TEST(ZipEntryRecord, AnswersFromTheCentralRecord) {
    // Index 5 holds the system that made the entry, 14 the low date byte, where 0x21 is day 1 and
    // month 1 of 1980, 20 to 27 the two sizes, and 36 the internal attributes, whose low bit makes
    // IsTextFile true.
    CentralRecord record = Record(8);
    record[5] = 3;
    record[12] = 0;
    record[13] = 0;
    record[14] = 0x21; // 1 January 1980
    for (size_t i = 20; i < 28; ++i)
        record[i] = 0xFF; // sizes of 4 GiB - 1 stay unsigned
    record[36] = 7;
    ZipEntry entry(Utf8Data(), record, "f", nullptr, "");
    EXPECT_EQ(entry.Size(), 0xFFFFFFFFu);
    EXPECT_EQ(entry.CompressedSize(), 0xFFFFFFFFu);
    EXPECT_EQ(entry.OSMadeBy(), 3);
    EXPECT_TRUE(entry.IsTextFile());
    EXPECT_EQ(entry.Time(), (DosDateTime{1980, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(ZipEntry(Utf8Data(), Record(), "f", nullptr, "").Time().has_value());

    const struct {
        const char *name;
        uint16_t method;
        uint16_t flags;
        bool extractable;
    } cases[] = {
        {"f", 0, 0, true}, {"f", 8, 0, true}, {"f", 8, 1, false}, {"f", 12, 0, false}, {"d/", 0, 0, false}};
    // Flag bit 0, method 12 and a trailing slash each make CanExtract false.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " method " + std::to_string(c.method));
        EXPECT_EQ(ZipEntry(Utf8Data(), Record(c.method, c.flags), c.name, nullptr, "").CanExtract(),
                  c.extractable);
    }
}

TEST(ZipEntryRecord, HandsOutOnlyAnAdoptedExtraField) {
    auto d = Utf8Data();
    ZipEntry plain(d, Record(), "f", nullptr, "");
    // With no field given the entry holds an empty, locked one; an unlocked field passed in makes
    // ExtraFieldInCentralDir throw.
    EXPECT_TRUE(plain.ExtraFieldInCentralDir()->IsLocked());
    EXPECT_EQ(plain.ExtraFieldInCentralDir()->AsData(), "");
    ZipEntry unlocked(d, Record(), "f", std::make_shared<ZipExtraField>(d, "x"), "");
    EXPECT_THROW(unlocked.ExtraFieldInCentralDir(), RuntimeException);
}

TEST(ZipExtraFieldTest, FindsTheLastTypeCreatorRecord) {
    // A record is a 2-byte id, a 16-bit little-endian size and that many bytes; the broken ones
    // raise pastEnd's size to 13 and longName's byte 8 to 200.
    const std::string other = std::string("\x01\x00\x05\x00", 4) + "12345";
    const std::string badSize = std::string("\x05\x26\x0c\x00", 4) + "ZPIT" + "TYPECRE8";
    const std::string zeroSize = std::string("\x09\x00\x00\x00", 4);
    std::string pastEnd = ZpitRecord("TEXT", "ttxt");
    pastEnd[2] = 13;
    std::string longName = ZpitRecord("TEXT", "ttxt", "ab");
    longName[8] = char(200);
    const struct {
        const char *name;
        std::string field;
        bool found;
        const char *type;
        const char *creator;
        const char *macName;
    } cases[] = {
        {"empty", "", false, "", "", ""},
        {"four bytes only", std::string("\x05\x27\x0c\x00", 4), false, "", "", ""},
        {"without name", ZpitRecord("TEXT", "ttxt"), true, "TEXT", "ttxt", ""},
        {"after another record", other + ZpitRecord("APPL", "CARO", "Reader!"), true, "APPL", "CARO",
         "Reader!"},
        {"two records, the second wins", ZpitRecord("AAAA", "aaaa") + ZpitRecord("BBBB", "bbbb", "b"), true,
         "BBBB", "bbbb", "b"},
        {"the last record is too small", ZpitRecord("AAAA", "aaaa") + badSize, false, "", "", ""},
        {"zero size ends the walk", zeroSize + ZpitRecord("AAAA", "aaaa"), false, "", "", ""},
        {"record past the end", pastEnd, false, "", "", ""},
        {"name length past the record", longName, false, "", "", ""},
    };
    // AsData must return the original bytes in every case, and the outputs must stay empty when no
    // record is found.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZipExtraField field(Utf8Data(), c.field);
        std::string type = "", creator = "", name = "";
        EXPECT_EQ(field.GetTypeCreatorName(type, creator, name), c.found);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(creator, c.creator);
        EXPECT_EQ(name, c.macName);
        EXPECT_EQ(field.AsData(), c.field);
    }
    // The record's name is decoded from the archive's encoding.
    auto dos = std::make_shared<ZipArchiveData>();
    std::string type, creator, name;
    ASSERT_TRUE(
        ZipExtraField(dos, ZpitRecord("TEXT", "ttxt", "gr\x81n")).GetTypeCreatorName(type, creator, name));
    EXPECT_EQ(name, "gr\xc3\xbcn");
}

TEST(ZipEntryRecord, ReadsTheLocalExtraField) {
    TempDir dir;
    BuiltArchive built = BuildArchive({{.name = "f", .data = "x", .extra = ZpitRecord("TEXT", "ttxt")}});
    // The central record carries no extra field, the local header does.
    const size_t central = built.centralOffsets[0];
    // The central record keeps its 46 fixed bytes and the name "f" and loses its 16 extra bytes;
    // its extra length at offset 30 is zeroed and the end record's directory size, 10 bytes before
    // the file's end, set to 46 + 1.
    std::string bytes = built.bytes.substr(0, central + 46) + "f" + built.bytes.substr(central + 46 + 1 + 16);
    PutLE16(bytes, central + 30, 0);
    PutLE32(bytes, bytes.size() - 10, 46 + 1);
    WriteFile(dir / "a.zip", bytes);
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(qvfiles::FolderItem(dir / "a.zip"), false)) << zip.ErrorMessage();
    auto entry = zip.Entry(1);
    EXPECT_EQ(entry->ExtraFieldInCentralDir()->AsData(), "");
    auto local = entry->ExtraField();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->AsData(), ZpitRecord("TEXT", "ttxt"));
    zip.Close();
    // The entry outlives Close but can no longer read the file.
    EXPECT_FALSE(entry->ExtraField());
    EXPECT_EQ(entry->ErrorMessage(), "Archive is closed");
}
