#include "core/InstanceLock.h"

#include "core/StartupError.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

InstanceLock::InstanceLock() : file(FilePath()) {
    // A running server keeps the lock for days: only a holder that is gone makes it stale.
    file.setStaleLockTime(0);
    const QString folder = QFileInfo(file.fileName()).path();
    if (!QDir().mkpath(folder))
        throw StartupError(QStringLiteral("Cannot create the folder %1").arg(folder));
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

QString InstanceLock::FilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvanta/quorvanta-server.lock");
}
