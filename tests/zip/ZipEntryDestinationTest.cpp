/*
 * Tests MakeDestination, which turns an entry's raw name into a path under a base folder. Empty,
 * "." and ".." steps are dropped without climbing above the base, and the folders on the way are
 * created. Names that end at or above the base, or that hold a NUL byte, get no destination. A
 * symbolic link under the base is never walked through.
 */
#include "ArchiveBuilder.h"

#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <gtest/gtest.h>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

namespace {

// An entry with an empty central record and Unicode archive encoding, so only the raw name drives
// MakeDestination.
std::shared_ptr<ZipEntry> EntryNamed(const std::string &rawName) {
    auto d = std::make_shared<ZipArchiveData>();
    d->setArchiveEncoding(ZipArchive::EncodedAsUnicode());
    return std::make_shared<ZipEntry>(d, CentralRecord{}, rawName, nullptr, "");
}

} // namespace

TEST(ZipEntryDestination, StaysAtOrBelowTheBase) {
    // "../x" and "a/../../../x" both clamp to x. "./" yields the base itself, whereas "a/.." and
    // ".." get no destination at all.
    const struct {
        std::string name;
        const char *destination; // relative to the base; nullptr: none
        const char *created;     // a folder the walk made
    } cases[] = {
        {"a/b/c.txt", "a/b/c.txt", "a/b"},
        {"a/b/", "a/b", "a"},
        {"a//b", "a/b", "a"},
        {"a/../c", "c", nullptr},
        {"../x", "x", nullptr},
        {"a/../../../x", "x", nullptr},
        {"/etc/passwd", "etc/passwd", "etc"},
        {"./", "", nullptr},
        {"a/..", nullptr, nullptr},
        {"..", nullptr, nullptr},
        {"a/.", "a", "a"},
        {std::string("a\0b", 3), nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path base = dir / "base";
        auto destination = EntryNamed(c.name)->MakeDestination(FolderItem(base), false);
        if (c.destination == nullptr) {
            EXPECT_FALSE(destination);
        } else {
            ASSERT_TRUE(destination);
            const fs::path expected = *c.destination != '\0' ? base / c.destination : base;
            EXPECT_EQ(destination->Path().lexically_normal(), expected.lexically_normal());
        }
        if (c.created != nullptr) {
            EXPECT_TRUE(fs::is_directory(base / c.created));
        }
        // Only folders are made on the way; the file itself is never created.
        EXPECT_FALSE(fs::exists(base / "a/b/c.txt"));
        // Nothing beside the base was made.
        size_t items = 0;
        for ([[maybe_unused]] const auto &item : fs::directory_iterator(dir.Path()))
            ++items;
        // dir holds at most the base folder, so no step escaped it.
        EXPECT_LE(items, 1u);
    }
    // Without a base folder there is no destination.
    EXPECT_FALSE(EntryNamed("a")->MakeDestination(std::nullopt, false));
}

TEST(ZipEntryDestination, NeverEntersALink) {
    TempDir dir;
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "base/link");
    // Names that pass through the link get no destination whatever the second argument is, and
    // nothing appears in the link's target.
    EXPECT_FALSE(EntryNamed("link/x")->MakeDestination(FolderItem(dir / "base"), false));
    EXPECT_FALSE(EntryNamed("link/sub/x")->MakeDestination(FolderItem(dir / "base"), true));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // The link itself may be a destination: extraction replaces it, it never writes through it.
    auto destination = EntryNamed("link")->MakeDestination(FolderItem(dir / "base"), false);
    ASSERT_TRUE(destination);
    EXPECT_TRUE(destination->IsAlias());
}
