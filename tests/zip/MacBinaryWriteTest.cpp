/*
 * Checks how ZipArchive builds MacBinary headers and type/creator extra fields, either from given
 * values or from a file and its sidecar. Also checks that a Mac file added through its data and
 * fork streams comes back whole on extraction. Helpers make files with Finder information and
 * forks in sidecars. The last test uses the delay hooks of FailCall.h to hold the adding thread
 * after one sidecar read while the sidecar is renamed over.
 */
#include "ArchiveBuilder.h"
#include "FailCall.h"

#include "platform/files/AppleDouble.h"
#include "zip/archive/ZipArchive.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/FileReader.h"
#include "zip/entry/RsrcForkReader.h"
#include "zip/entry/RsrcForkWriter.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

namespace {

// A file with a resource fork and Finder information in its sidecar.
void MakeMacFile(const fs::path &path, const std::string &data, const std::string &fork, uint16_t flags) {
    // Finder information holds type and creator in its first 8 bytes, then the flags high byte and
    // low byte, so 0x4101 stores 0x41 and then 0x01.
    WriteFile(path, data);
    qvfiles::FinderInfo info{};
    std::copy_n("TEXTttxt", 8, info.begin());
    info[8] = uint8_t(flags >> 8);
    info[9] = uint8_t(flags);
    ASSERT_EQ(qvfiles::SetFinderInfo(path, info), 0);
    // An empty fork writes no fork, so the sidecar holds only Finder information.
    if (fork.empty())
        return;
    RsrcForkWriter writer{FolderItem(path)};
    ASSERT_TRUE(writer.Open() && writer.Write(fork) && writer.Close());
}

// The name's length is in byte 1 and its bytes start at byte 2.
std::string NameOf(const MacBinaryHeader &header) {
    return std::string(reinterpret_cast<const char *>(&header.bytes[2]), header.bytes[1]);
}

const std::string kJapanese = "\xe6\x97\xa5\xe6\x9c\xac"; // two characters, two bytes each in Shift_JIS

} // namespace

TEST(MacBinaryWriteTest, BuildsAHeaderFromGivenValues) {
    // A 70-byte name is cut to the header's 63. Unset dates become 0 and the flags and script
    // become 0.
    const auto header =
        ZipArchive::MakeMacBinaryHeader(100, 300, std::string(70, 'n'), "TEXT", "ttxt", {}, {});
    EXPECT_EQ(MacBinaryLevel(header, false), 3);
    EXPECT_EQ(NameOf(header), std::string(63, 'n'));
    EXPECT_EQ(header.Type() + header.Creator(), "TEXTttxt");
    EXPECT_EQ(header.DataForkLength(), 100);
    EXPECT_EQ(header.ResourceForkLength(), 300);
    EXPECT_EQ(header.CreationDate(), 0u);
    EXPECT_EQ(header.ModificationDate(), 0u);
    EXPECT_EQ(header.FinderFlagsHigh() | header.FinderFlagsLow() | header.Script(), 0);
    EXPECT_FALSE(header.IsProtected());
    // Codes that are not four bytes are padded with spaces or cut; dates the header cannot
    // hold are no date.
    const auto odd = ZipArchive::MakeMacBinaryHeader(0, 0, "n", "TX", "creator", std::time_t(-3000000000LL),
                                                     std::time_t(5000000000LL));
    EXPECT_EQ(odd.Type() + odd.Creator(), "TX  crea");
    EXPECT_EQ(odd.CreationDate(), 0u);
    EXPECT_EQ(odd.ModificationDate(), 0u);
    // Dates 0 and 86400 differ by one day in header seconds, so any offset between the two epochs
    // cancels out.
    const auto dated = ZipArchive::MakeMacBinaryHeader(0, 0, "n", "", "", std::time_t(0), std::time_t(86400));
    EXPECT_EQ(dated.ModificationDate() - dated.CreationDate(), 86400u);
    // An empty name throws instead of producing a header.
    EXPECT_THROW(ZipArchive::MakeMacBinaryHeader(0, 0, "", "", "", {}, {}), RuntimeException);
}

// A given name goes in the Mac script that holds it, cut on a character boundary; one that no
// script holds, or that is no UTF-8, gets a stand-in under the uninterpreted script, never an
// empty name.
TEST(MacBinaryWriteTest, WritesAGivenNameInItsMacScriptOrAsAStandIn) {
    // The first two cases show a two-byte character that fits the last slot as one byte, with the
    // "!" after it dropped. When some character fits no single script, each non-ASCII character
    // and the colon become '_' under script 0xA0. A given name that is not UTF-8 is kept as raw
    // bytes, cut to 63, with script 0.
    const struct {
        std::string given;
        std::string name;
        uint8_t script;
    } cases[] = {
        {std::string(62, 'a') + "\xc3\xa9", std::string(62, 'a') + "\x8e", 0},
        {std::string(62, 'a') + "\xc3\xa9!", std::string(62, 'a') + "\x8e", 0},
        {"r\xc3\xa9sum\xc3\xa9 \xe2\x9c\x93.txt", "r_sum_ _.txt", 0xA0},
        {"\xc4\x88u: \xf0\x9f\x98\x80", "_u_ _", 0xA0},
        {std::string(70, '\x80'), std::string(63, '\x80'), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        const auto header = ZipArchive::MakeMacBinaryHeader(0, 0, c.given, "", "", {}, {});
        // The name never breaks the header's own check, and every case stays level 3.
        EXPECT_EQ(MacBinaryLevel(header, false), 3);
        EXPECT_EQ(NameOf(header), c.name);
        EXPECT_EQ(header.Script(), c.script);
    }
    // Read from a file instead, the same 70 non-UTF-8 bytes become 63 underscores under script
    // 0xA0, unlike the given name above.
    TempDir dir;
    const fs::path bytes = dir / std::string(70, '\x80');
    WriteFile(bytes, "");
    const auto header = ZipArchive::MakeMacBinaryHeader(FolderItem(bytes));
    EXPECT_EQ(MacBinaryLevel(header, false), 3);
    EXPECT_EQ(NameOf(header), std::string(63, '_'));
    EXPECT_EQ(header.Script(), 0xA0);
}

TEST(MacBinaryWriteTest, BuildsAHeaderFromAFilesFinderData) {
    TempDir dir;
    const fs::path path = dir / "caf\xc3\xa9.txt";
    // The sidecar flags 0x4101 are expected back as 0x40 and 0x01. The data and the fork are each
    // 4 bytes.
    MakeMacFile(path, "data", "fork", 0x4101);
    FolderItem item(path);
    auto header = ZipArchive::MakeMacBinaryHeader(item);
    EXPECT_EQ(MacBinaryLevel(header, false), 3);
    EXPECT_EQ(NameOf(header), "caf\x8e.txt"); // Mac OS Roman
    EXPECT_EQ(header.Script(), 0);
    EXPECT_EQ(header.Type() + header.Creator(), "TEXTttxt");
    EXPECT_EQ(header.FinderFlagsHigh(), 0x40);
    EXPECT_EQ(header.FinderFlagsLow(), 0x01);
    EXPECT_EQ(header.DataForkLength(), 4);
    EXPECT_EQ(header.ResourceForkLength(), 4);
    EXPECT_NE(header.ModificationDate(), 0u);
    EXPECT_FALSE(header.IsProtected());
    // Another name is kept as given, with script 0.
    EXPECT_EQ(NameOf(ZipArchive::MakeMacBinaryHeader(item, 4, 4, "other")), "other");

    // Both two-byte characters fit script 0x81 as two bytes each, so the length byte is
    // 4+40+4+4=52. Making the file read-only with mode 0444 sets IsProtected.
    const fs::path japanese = dir / (kJapanese + std::string(40, 'x') + kJapanese + ".txt");
    MakeMacFile(japanese, "", "", 0);
    ::chmod(japanese.c_str(), 0444);
    header = ZipArchive::MakeMacBinaryHeader(FolderItem(japanese));
    EXPECT_EQ(header.Script(), 0x81);
    EXPECT_EQ(header.bytes[1], 4 + 40 + 4 + 4);
    EXPECT_TRUE(header.IsProtected());
    // 60 bytes plus one two-byte character make 62, and a second would make 64, more than 63. It
    // is dropped rather than split.
    const fs::path longer = dir / (std::string(60, 'x') + kJapanese);
    WriteFile(longer, "");
    EXPECT_EQ(NameOf(ZipArchive::MakeMacBinaryHeader(FolderItem(longer))), std::string(60, 'x') + "\x93\xfa");
}

// z_dblToLong wraps unsigned seconds into int32 modulo 2^32. So 2147483648 becomes INT32_MIN,
// 4294967295 becomes -1, and 3e9 becomes 3000000000-4294967296.
TEST(MacBinaryWriteTest, ConvertsUnsignedSeconds) {
    const std::pair<double, int32_t> cases[] = {
        {0, 0},
        {2147483647.0, 2147483647},
        {2147483648.0, INT32_MIN},
        {3e9, int32_t(int64_t(3e9) - 4294967296LL)},
        {4294967295.0, -1},
    };
    for (const auto &[x, expected] : cases)
        EXPECT_EQ(ZipArchive::z_dblToLong(x), expected) << x;
}

// The field is a 2-byte id, a little-endian length, "ZPIT", an optional length-prefixed name, then
// type and creator. Without a name the length is 4+8=12 under id 05 27, and with "abc" it is
// 4+1+3+8=16 under id 05 26. Short codes are padded with spaces.
TEST(MacBinaryWriteTest, BuildsTypeCreatorRecords) {
    ZipArchive zip;
    EXPECT_EQ(zip.MakeZipExtraField("TEXT", "ttxt", "")->AsData(),
              std::string("\x05\x27\x0c\x00ZPITTEXTttxt", 16));
    EXPECT_EQ(zip.MakeZipExtraField("TEXT", "ttxt", "abc")->AsData(), std::string("\x05\x26\x10\x00ZPIT\x03"
                                                                                  "abcTEXTttxt",
                                                                                  20));
    EXPECT_EQ(zip.MakeZipExtraField("TX", "c", "")->AsData().substr(8), "TX  c   ");
    // The name goes in the archive's encoding (DOS Latin US here), cut to 255 bytes.
    std::string type, creator, name;
    // The UTF-8 name becomes four bytes in the archive's encoding, with a length byte of 4.
    auto field = zip.MakeZipExtraField("TEXT", "ttxt", "caf\xc3\xa9");
    EXPECT_EQ(field->AsData().substr(8, 5), "\x04"
                                            "caf\x82");
    // 300 two-byte UTF-8 characters become 300 bytes, cut to 255, which read back as the first 255
    // characters, or 510 UTF-8 bytes.
    std::string longName;
    for (int i = 0; i < 300; ++i)
        longName += "\xc3\xa9";
    field = zip.MakeZipExtraField("TEXT", "ttxt", longName);
    ASSERT_TRUE(field->GetTypeCreatorName(type, creator, name));
    EXPECT_EQ(name, longName.substr(0, 2 * 255));
    EXPECT_EQ(uint8_t(field->AsData()[8]), 255);

    TempDir dir;
    fs::create_directory(dir / "folder");
    WriteFile(dir / "file", "");
    // A folder with an empty name gets no field, and a file gets the nameless 05 27 form. Called
    // without a name argument, a folder gets its own name.
    EXPECT_EQ(zip.MakeZipExtraField(FolderItem(dir / "folder"), ""), nullptr);
    EXPECT_EQ(zip.MakeZipExtraField(FolderItem(dir / "file"), "")->AsData().substr(0, 2), "\x05\x27");
    ASSERT_TRUE(zip.MakeZipExtraField(FolderItem(dir / "folder"))->GetTypeCreatorName(type, creator, name));
    EXPECT_EQ(name, "folder");
}

// The entry's size is the 128-byte header, plus the 70000-byte data padded to 70016 (547*128),
// plus the 300-byte fork padded to 384.
TEST(MacBinaryWriteTest, AMacFileRoundTripsThroughItsOwnExtraction) {
    TempDir dir;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "out");
    std::string data(70000, '\0'), fork(300, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i % 251);
    for (size_t i = 0; i < fork.size(); ++i)
        fork[i] = char(i * 13);
    const fs::path source = dir / "src/doc";
    MakeMacFile(source, data, fork, 0x2040);
    {
        ZipArchive zip;
        ASSERT_TRUE(zip.Open(FolderItem(dir / "mac.zip"), true));
        FolderItem item(source);
        FileReader dataIn(item);
        RsrcForkReader rsrcIn(item);
        ASSERT_EQ(zip.AddItemByStreams(&dataIn, item.Length(), &rsrcIn, item.ResourceForkLength(),
                                       ZipArchive::MakeMacBinaryHeader(item), "doc",
                                       zip.MakeZipExtraField(item),
                                       DosDateTime::FromTime(*item.ModificationDate())),
                  1)
            << zip.ErrorMessage();
        EXPECT_EQ(zip.Entry(1)->Size(), 128u + 70016 + 384);
        ASSERT_TRUE(zip.Close());
    }
    // Reopening with EncodedAsUnicode and extracting must restore the data, the fork, type and
    // creator, the flags and the modification date.
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(FolderItem(dir / "mac.zip"), false, ZipArchive::EncodedAsUnicode()));
    auto entry = zip.Entry(1);
    auto destination = entry->MakeDestination(FolderItem(dir / "out"), false);
    ASSERT_TRUE(destination);
    ASSERT_TRUE(entry->Extract(destination)) << entry->ErrorMessage();
    EXPECT_EQ(ReadFile(dir / "out/doc"), data);
    RsrcForkReader extracted(FolderItem(dir / "out/doc"));
    ASSERT_TRUE(extracted.Open());
    EXPECT_EQ(extracted.Read(1000), fork);
    FolderItem out(dir / "out/doc");
    EXPECT_EQ(out.MacType() + out.MacCreator(), "TEXTttxt");
    EXPECT_EQ(out.FinderFlags(), 0x2040);
    EXPECT_EQ(out.ModificationDate(), FolderItem(source).ModificationDate());
}

// A sidecar replaced while its file is being added (an editor saving) gives the entry the Mac data
// of one sidecar, the old or the new, never the type of one and the fork of the other: the run is
// held after each read of the sidecar in turn while the new one is renamed over it.
TEST(MacBinaryWriteTest, ASidecarReplacedWhileAddingGivesTheMacDataOfOneSidecar) {
    TempDir dir;
    const fs::path file = dir / "doc", archive = dir / "doc.zip", out = dir / "out";
    const std::string oldFork(300, 'o'), newFork(500, 'n');
    // Extracts entry 1 into a new out folder. It returns type and creator, a space and the fork,
    // so one string shows which sidecar the entry took.
    const auto extractedMacData = [&] {
        fs::remove_all(out);
        fs::create_directory(out);
        ZipArchive zip;
        EXPECT_TRUE(zip.Open(FolderItem(archive), false, ZipArchive::EncodedAsUnicode()));
        const auto entry = zip.Entry(1);
        EXPECT_TRUE(entry->Extract(entry->MakeDestination(FolderItem(out), false))) << entry->ErrorMessage();
        const FolderItem extracted(out / "doc");
        RsrcForkReader fork(extracted);
        EXPECT_TRUE(fork.Open());
        return extracted.MacType() + extracted.MacCreator() + " " + fork.Read(1000);
    };
    // Run n holds the nth pread64 on the sidecar, whose path pattern ends in "._doc$". The loop
    // ends at the first run where no call was held, because n then exceeds the number of sidecar
    // reads.
    int swaps = 0;
    for (long n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        fs::remove(archive);
        MakeMacFile(file, "data", oldFork, 0);
        MakeMacFile(dir / "new", "data", newFork, 0);
        qvfiles::FinderInfo info{};
        std::copy_n("APPLnewc", 8, info.begin());
        ASSERT_EQ(qvfiles::SetFinderInfo(dir / "new", info), 0);
        ZipArchive zip;
        ASSERT_TRUE(zip.Open(FolderItem(archive), true));
        qv_delay_arm("pread64", -1, n, 1, (file.parent_path() / "._doc$").c_str());
        auto adding = std::async(std::launch::async, [&] {
            return zip.AddItemToRoot(FolderItem(file), ZipArchive::MacBinarySmart());
        });
        // Polls every millisecond until a call is held or the add finishes without one.
        while (qv_delay_count() == 0 &&
               adding.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
        const bool held = qv_delay_count() > 0;
        if (held) {
            fs::rename(dir / "._new", dir / "._doc");
            ++swaps;
        }
        // Released only after the rename, so the held read is followed by reads of the new
        // sidecar. The hook is then disarmed.
        qv_delay_release();
        EXPECT_EQ(adding.get(), 1) << zip.ErrorMessage();
        qv_delay_arm("", 0, 0, 0, nullptr);
        ASSERT_TRUE(zip.Close());
        const std::string macData = extractedMacData();
        // Wherever the hold fell, the entry must carry all old or all new Mac data.
        EXPECT_TRUE(macData == "TEXTttxt " + oldFork || macData == "APPLnewc " + newFork) << macData;
        fs::remove(dir / "new");
        fs::remove(dir / "._new");
        if (!held)
            break;
    }
    // More than two swaps means the add read the sidecar at least three times, and a rename
    // followed each of those reads.
    EXPECT_GT(swaps, 2);
}
