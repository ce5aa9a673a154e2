#include "ArchiveBuilder.h"

#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <gtest/gtest.h>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

// Every archive of the malformed-archive corpus is opened and extracted to the end, entry by
// entry. The sound ones (no "-" in their names) extract whole; the damaged ones may fail with a
// text, and none of them writes anything outside the destination.
TEST(ZipCorpus, OpensAndExtractsEveryArchiveSafely) {
    size_t archives = 0;
    for (const auto &item : fs::directory_iterator(QV_ZIP_CORPUS)) {
        const fs::path archive = item.path();
        SCOPED_TRACE(archive.filename().string());
        const bool sound = archive.stem().string().find('-') == std::string::npos;
        TempDir dir;
        const fs::path out = dir / "out";
        ZipArchive zip;
        if (!zip.Open(FolderItem(archive), false, ZipArchive::EncodedAsUnicode())) {
            EXPECT_FALSE(sound) << zip.ErrorMessage();
            EXPECT_FALSE(zip.ErrorMessage().empty());
            continue;
        }
        ++archives;
        for (int32_t i = 1; i <= zip.EntryCount(); ++i) {
            auto entry = zip.Entry(i);
            auto destination = entry->MakeDestination(FolderItem(out), false);
            if (destination && destination->Exists())
                destination->Delete();
            const bool extracted = entry->Extract(destination);
            EXPECT_TRUE(extracted || !sound) << entry->RawPath() << ": " << entry->ErrorMessage();
            EXPECT_TRUE(extracted || !entry->ErrorMessage().empty());
        }
        EXPECT_TRUE(zip.Close());
        for (const auto &written : fs::directory_iterator(dir.Path()))
            EXPECT_EQ(written.path(), out);
    }
    EXPECT_GT(archives, 6u);
}
