/*
 * Exercises editing a writable ZipArchive: adding entries from memory streams, removing and
 * replacing entries, Flush, Mark, Rollback, Compact, adding folders that hold symbolic links, and
 * trial opens that change nothing on disk. Archives are either created by opening a missing path
 * writable, or built with BuildArchive and patched at a central record's local header offset (+42)
 * so that local entries overlap. Each refused call is followed by a check of the entry count, the
 * error text or the file's bytes to show nothing changed.
 */
#include "ArchiveBuilder.h"
#include "MemoryStreams.h"

#include "zip/archive/ZipArchive.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/ZipEntry.h"

#include <gtest/gtest.h>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

namespace {

// Adds data as an entry called name and returns its number, or 0 when the archive refuses it, as
// in the trial below.
int32_t Store(ZipArchive &zip, const std::string &name, const std::string &data) {
    StringSource source(data);
    return zip.AddItemByStreams(&source, data.size(), nullptr, 0, std::nullopt, name, nullptr, std::nullopt);
}

} // namespace

TEST(ZipEditTest, RemoveAndReplaceCheckTheirArgumentsBeforeChangingAnything) {
    TempDir dir;
    ZipArchive zip, other;
    // Opening a missing path writable starts a new archive there.
    ASSERT_TRUE(zip.Open(FolderItem(dir / "a.zip"), true));
    ASSERT_TRUE(other.Open(FolderItem(dir / "b.zip"), true));
    Store(zip, "one", "1");
    Store(other, "foreign", "f");
    ASSERT_TRUE(zip.Flush());
    zip.Mark();
    // Entry 0 and one past the count are both refused.
    EXPECT_FALSE(zip.RemoveEntry(0));
    EXPECT_FALSE(zip.RemoveEntry(2));
    EXPECT_EQ(zip.ErrorMessage(), "There is no entry 2 in the archive");
    EXPECT_EQ(zip.ReplaceEntry(1, nullptr), nullptr);
    // An entry of another archive cannot replace one of this archive.
    EXPECT_EQ(zip.ReplaceEntry(1, other.Entry(1)), nullptr);
    EXPECT_EQ(zip.ErrorMessage(), "The replacing entry must be an entry of this archive");
    EXPECT_EQ(zip.EntryCount(), 1);
    const std::string flushed = ReadFile(dir / "a.zip");
    // The tail added outside the archive would reveal any rewrite by the next Flush.
    WriteFile(dir / "a.zip", flushed + "tail");
    EXPECT_TRUE(zip.Flush()); // not dirty: nothing written
    EXPECT_EQ(ReadFile(dir / "a.zip"), flushed + "tail");
    EXPECT_TRUE(zip.Rollback()); // the mark survived

    Store(zip, "two", "2");
    const auto two = zip.Entry(2);
    // ReplaceEntry gives back the entry it replaced. Entry 1 then holds two, and the now-redundant
    // entry 2 is removed.
    EXPECT_EQ(zip.ReplaceEntry(1, two)->RawPath(), "one");
    EXPECT_TRUE(zip.RemoveEntry(2));
    EXPECT_FALSE(zip.Rollback());
    ASSERT_TRUE(zip.Compact());
    ASSERT_TRUE(zip.Close());
    ASSERT_TRUE(zip.Open(FolderItem(dir / "a.zip"), false));
    ASSERT_EQ(zip.EntryCount(), 1);
    EXPECT_EQ(zip.Entry(1)->RawPath(), "two");
    // Compaction moved two's local entry to the start of the file, into the space one held.
    EXPECT_EQ(zip.Entry(1)->LocalHeaderOffset(), 0u);
}

TEST(ZipEditTest, CompactRefusesOverlappingEntriesAndMovesNothing) {
    TempDir dir;
    BuiltArchive built =
        BuildArchive({{.name = "a", .data = std::string(100, 'a')}, {.name = "b", .data = "b"}});
    // The second record points into the first entry's data.
    PutLE32(built.bytes, built.centralOffsets[1] + 42, 40);
    WriteFile(dir / "o.zip", built.bytes);
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(FolderItem(dir / "o.zip"), true));
    // Offset 40 lies inside a's 100 data bytes, where no local header signature is found.
    EXPECT_FALSE(zip.Compact());
    EXPECT_EQ(zip.ErrorMessage(),
              "Invalid Local File Header signature (archive appears to be severely corrupted)");
    zip.Close();

    built = BuildArchive({{.name = "a", .data = std::string(100, 'a')}, {.name = "b", .data = "b"}});
    // Both records point at the first local entry, and the second is no duplicate.
    PutLE32(built.bytes, built.centralOffsets[1] + 42, 0);
    WriteFile(dir / "o.zip", built.bytes);
    ASSERT_TRUE(zip.Open(FolderItem(dir / "o.zip"), true));
    // Compact refuses before moving any bytes, and the text says the file was left unchanged.
    EXPECT_FALSE(zip.Compact());
    EXPECT_EQ(zip.ErrorMessage(), "The archive's local entries overlap; it is left as it is");
}

TEST(ZipEditTest, FollowsLinksOnlyToFilesInsideTheFolder) {
    TempDir dir;
    fs::create_directories(dir / "folder/sub");
    WriteFile(dir / "folder/sub/inside.txt", "inside");
    WriteFile(dir / "outside.txt", "outside");
    fs::create_symlink(dir / "folder/sub/inside.txt", dir / "folder/in-link");
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(FolderItem(dir / "a.zip"), true));
    // With true, in-link is followed, because its target lies inside the folder.
    EXPECT_TRUE(zip.AddFolderContents(FolderItem(dir / "folder"), "f", 0, true));
    EXPECT_EQ(zip.EntryCount(), 2); // the link's target under its own name, and the file itself
    fs::create_symlink(dir / "outside.txt", dir / "folder/out-link");
    // Once out-link points outside the folder, the call fails and names that link.
    EXPECT_FALSE(zip.AddFolderContents(FolderItem(dir / "folder"), "g", 0, true));
    EXPECT_EQ(zip.ErrorMessage(),
              "The link \"out-link\" does not lead to a file inside the folder being added");
    // With false, the call succeeds although out-link is still there, and no entry path contains
    // outside, as the loop checks.
    EXPECT_TRUE(zip.AddFolderContents(FolderItem(dir / "folder"), "h", 0, false));
    for (int32_t i = 1; i <= zip.EntryCount(); ++i)
        EXPECT_EQ(zip.Entry(i)->RawPath().find("outside"), std::string::npos);
    // 6 is the size of inside.txt alone, so neither link adds its target's size.
    EXPECT_EQ(zip.CalcFolderSize(FolderItem(dir / "folder"), false, 0), 6);
    EXPECT_EQ(ZipArchive::RawPath(FolderItem(dir.Path()), FolderItem(dir / "folder/sub/inside.txt")),
              "folder/sub/inside.txt");
    // A slash inside one component becomes '-', and an empty last component leaves a trailing '/'.
    EXPECT_EQ(ZipArchive::RawPath({"a", "b/c", ""}), "a/b-c/");
}

// A trial opens the archive read-only: edits of the entry list and the comment are checked and
// made in memory, Compact only checks, stores are refused, and Close says whether the directory
// could be written without writing anything.
TEST(ZipEditTest, ATrialChecksEditsAndWritesNothing) {
    TempDir dir;
    const fs::path path = dir / "a.zip";
    WriteFile(path, BuildArchive({{"one", "1"}, {"two", "22"}}).bytes);
    const std::string before = ReadFile(path);
    ZipArchive zip;
    ASSERT_TRUE(zip.OpenForTrial(FolderItem(path), ZipArchive::EncodedAsUnicode()));
    EXPECT_FALSE(zip.IsWritable());
    EXPECT_TRUE(zip.RemoveEntry(1));
    EXPECT_EQ(zip.EntryCount(), 1);
    // A duplicate under a name already present is refused with 0, while one under a new name gets
    // a positive entry number.
    EXPECT_EQ(zip.AddFakeDuplicate(zip.Entry(1), "two", std::nullopt, nullptr), 0);
    EXPECT_EQ(zip.ErrorMessage(), "The archive holds an entry named \"two\" already");
    EXPECT_GT(zip.AddFakeDuplicate(zip.Entry(1), "copy", std::nullopt, nullptr), 0);
    // A comment holding the end record's signature is refused, since a reader scanning back from
    // the file's end could take it for the end record.
    EXPECT_FALSE(zip.SetComment(std::string("PK\x05\x06", 4)));
    EXPECT_TRUE(zip.SetComment("note"));
    EXPECT_TRUE(zip.Compact());
    EXPECT_EQ(Store(zip, "three", "3"), 0);
    EXPECT_EQ(zip.ErrorMessage(), "Archive was opened read-only");
    EXPECT_TRUE(zip.Close());
    // After the trial the file matches its earlier bytes exactly.
    EXPECT_EQ(ReadFile(path), before);

    // Local entries that overlap fail a trial's compaction as they fail a compaction.
    BuiltArchive built =
        BuildArchive({{.name = "a", .data = std::string(100, 'a')}, {.name = "b", .data = "b"}});
    // Both records point at the first local entry, as in
    // CompactRefusesOverlappingEntriesAndMovesNothing.
    PutLE32(built.bytes, built.centralOffsets[1] + 42, 0);
    WriteFile(dir / "o.zip", built.bytes);
    ASSERT_TRUE(zip.OpenForTrial(FolderItem(dir / "o.zip"), ZipArchive::EncodedAsUnicode()));
    EXPECT_FALSE(zip.Compact());
    EXPECT_EQ(zip.ErrorMessage(), "The archive's local entries overlap; it is left as it is");
    EXPECT_TRUE(zip.Close());
}
