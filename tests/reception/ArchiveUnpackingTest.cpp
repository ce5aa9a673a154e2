#include "ArchiveTools.h"

#include "reception/ArchiveUnpacking.h"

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
