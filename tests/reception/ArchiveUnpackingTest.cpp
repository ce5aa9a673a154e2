#include "ArchiveTools.h"
#include "zip/ArchiveBuilder.h"

#include "reception/ArchiveUnpacking.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qvzip::test;

// Above 65,535 entries Info-ZIP zip and Python's zipfile put 0xFFFF into the end record and the
// true count into a ZIP64 end record; the free-space check must count every entry.
TEST(ArchiveUnpacking, DeclaredSizeCountsEveryEntryOfAZip64Archive) {
    std::vector<EntrySpec> entries(65540);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = {.name = "e" + std::to_string(i), .data = "12"};
    BuiltArchive built = BuildArchive(entries);
    AddZip64EndRecord(built, entries.size(), 0xFFFF);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("many.zip"));
    WriteFile(archive.toStdString(), built.bytes);
    EXPECT_EQ(ArchiveUnpacking::DeclaredSize(archive), std::optional<qint64>(2 * 65540));
}

// Quitting stops an unpacking between entries.
TEST(ArchiveUnpacking, NothingMoreIsExtractedOnceStopIsSet) {
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("two.zip"));
    ASSERT_TRUE(
        archivetools::MakeZip(archive, {{QStringLiteral("one.txt"), "1"}, {QStringLiteral("two.txt"), "2"}}));
    for (const bool stopped : {true, false}) {
        const QString dest = dir.filePath(stopped ? QStringLiteral("stopped") : QStringLiteral("whole"));
        ASSERT_TRUE(QDir().mkpath(dest));
        const std::atomic_bool stop = stopped;
        const ArchiveUnpacking::Outcome outcome = ArchiveUnpacking::Unpack(archive, dest, stop);
        EXPECT_TRUE(outcome.opened);
        EXPECT_FALSE(outcome.failed);
        EXPECT_EQ(outcome.stopped, stopped);
        EXPECT_EQ(archivetools::Listing(dest).isEmpty(), stopped)
            << archivetools::Listing(dest).toStdString();
    }
}
