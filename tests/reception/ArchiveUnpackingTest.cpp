#include "ArchiveTools.h"

#include "reception/ArchiveUnpacking.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Above 65,535 entries Python's zipfile puts 0xFFFF into the end record and the true count into
// its ZIP64 end record; the free-space check must count every entry.
TEST(ArchiveUnpacking, DeclaredSizeCountsEveryEntryOfAZip64Archive) {
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("many.zip"));
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    for i in range(65540): z.writestr(f'e{i}', b'12')\n"
                                          "print('made')\n");
    ASSERT_TRUE(archivetools::RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive})
                    .startsWith("made"));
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
