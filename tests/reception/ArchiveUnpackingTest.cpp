#include "ArchiveTools.h"
#include "zip/ArchiveBuilder.h"

#include "reception/unpack/ArchiveUnpacking.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>
#include <thread>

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
    const std::optional<ArchiveUnpacking::DeclaredSize> declared =
        ArchiveUnpacking::ReadDeclaredSize(archive);
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->size, 2 * 65540);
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

// Quitting while one large entry is written stops it at its next chunk; the part written goes.
TEST(ArchiveUnpacking, StopEndsTheEntryBeingWrittenPartWay) {
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("large.zip"));
    // 256 MiB of zeros, deflated into a small archive by Python's zipfile.
    const QString script =
        QStringLiteral("import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
                       "    with z.open('large.bin', 'w') as w:\n"
                       "        block = bytes(1 << 20)\n"
                       "        for _ in range(256): w.write(block)\n");
    ASSERT_FALSE(
        archivetools::RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive}).isEmpty());
    const QString dest = dir.filePath(QStringLiteral("dest"));
    ASSERT_TRUE(QDir().mkpath(dest));
    std::atomic_bool stop = false;
    std::future<ArchiveUnpacking::Outcome> unpacking =
        std::async(std::launch::async, [&] { return ArchiveUnpacking::Unpack(archive, dest, stop); });
    // The entry's file is made before its first chunk is written.
    const QString written = dest + QStringLiteral("/large.bin");
    while (!QFileInfo::exists(written) &&
           unpacking.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    stop = true;
    const ArchiveUnpacking::Outcome outcome = unpacking.get();
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.failed);
    EXPECT_FALSE(QFileInfo::exists(written));
}
