#include "core/InstanceLock.h"

#include "core/StartupError.h"
#include "core/StartupFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kLockFileName = QStringLiteral("quorvanta-server.lock");

QString LockFilePath(const QString &folder) {
    return QDir(folder).filePath(kLockFileName);
}

} // namespace

InstanceLock::InstanceLock(const QString &folder) : file(LockFilePath(folder)) {
    // A running server keeps the lock for days: only a holder that is gone makes it stale.
    file.setStaleLockTime(0);
    StartupFiles::MakeFolder(folder);
    if (file.tryLock())
        return;
    if (file.error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        file.getLockInfo(&pid, &host, &application);
        throw StartupError(QStringLiteral("Quorvanta Server is already running (process %1, lock file %2)")
                               .arg(pid)
                               .arg(file.fileName()));
    }
    throw StartupError(QStringLiteral("Cannot create the lock file %1").arg(file.fileName()));
}

QString InstanceLock::UserFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvanta");
}

bool InstanceLock::IsUserFolder(const QString &folder) {
    return QFileInfo(folder).canonicalFilePath() == QFileInfo(UserFolder()).canonicalFilePath();
}
