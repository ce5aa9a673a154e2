#include "reception/shared/JobRecords.h"

#include "FailCall.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

// The first record in a folder it has to make counts only once that folder's own name is on disk:
// a failed sync of the folder above reports the record unwritten and leaves no folder, so that the
// next try makes and syncs it again. A folder already there needs no such sync.
TEST(JobRecords, AFirstRecordCountsOnlyOnceItsNewFolderIsOnDisk) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString folder = parent.filePath("Kept");
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    const QByteArray parentOnly = QFile::encodeName(parent.path()) + '$';
    qv_fail_arm("fsync", EIO, 1, 1, parentOnly.constData());

    const QString failed = JobRecords::Write(folder, "j1", "4721");
    EXPECT_EQ(qv_fail_count(), 1);
    EXPECT_TRUE(failed.endsWith(": Input/output error")) << failed.toStdString();
    EXPECT_FALSE(QDir(folder).exists());

    EXPECT_EQ(JobRecords::Write(folder, "j1", "4721"), QString());
    EXPECT_EQ(JobRecords::Read(folder, "j1"), "4721");

    qv_fail_arm("fsync", EIO, 1, 1, parentOnly.constData());
    EXPECT_EQ(JobRecords::Write(folder, "j2", "4722"), QString());
    EXPECT_EQ(qv_fail_count(), 0);
}
