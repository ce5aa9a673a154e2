#include "core/InstanceLock.h"

#include "core/StartupError.h"
#include "core/StartupFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kLockFileName = QStringLiteral("quorvanta-server.lock");

QString LockFilePath(const QString &folder) {
    return QDir(folder).filePath(kLockFileName);
}

// The process that holds the lock at path when it is one of this machine's and has ended; 0 when
// the lock is held or its holder cannot be told.
qint64 GoneHolder(const QString &path) {
    qint64 pid = 0;
    QString host;
    QString application;
    if (!QLockFile(path).getLockInfo(&pid, &host, &application) || pid <= 0 ||
        host != QSysInfo::machineHostName())
        return 0;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH ? pid : 0;
}

// Tries the lock once. QLockFile tells only that it could not make the lock file, not why: the
// error of its failed open or write is taken at once, before another call can change it.
bool TryLock(QLockFile &file, int &failedCall) {
    errno = 0;
    const bool locked = file.tryLock();
    failedCall = errno;
    return locked;
}

// Removes the lock at path whose holder has ended, under the guard file that QLockFile takes for
// the same step, so that two servers starting at once never remove a lock that one of them has
// just taken. Empty when the lock is gone, else the system's reason why it is not.
QString ClearStaleLock(const QString &path) {
    const QByteArray guard = QFile::encodeName(path + QStringLiteral(".rmlock"));
    const int guardFile = ::open(guard.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (guardFile < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::close(guardFile);
    QString reason;
    const qint64 holder = GoneHolder(path);
    if (holder != 0 && ::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    // A guard left behind does not stop this start; QLockFile takes it for stale after 30 s.
    ::unlink(guard.constData());
    return reason;
}

} // namespace

InstanceLock::InstanceLock(const QString &folder) : file(LockFilePath(folder)) {
    // A running server keeps the lock for days: only a holder that is gone makes it stale.
    file.setStaleLockTime(0);
    StartupFiles::MakeFolder(folder);
    int failedCall = 0;
    if (TryLock(file, failedCall))
        return;
    // QLockFile clears a stale lock itself but keeps quiet when that fails: it is cleared here once
    // more, where a failing call gives its reason.
    if (file.error() == QLockFile::LockFailedError && GoneHolder(file.fileName())) {
        if (const QString reason = ClearStaleLock(file.fileName()); !reason.isEmpty())
            throw StartupError(
                QStringLiteral("Cannot clear the stale lock %1: %2").arg(file.fileName(), reason));
        if (TryLock(file, failedCall))
            return;
    }
    if (file.error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        file.getLockInfo(&pid, &host, &application);
        throw StartupError(QStringLiteral("Quorvanta Server is already running (process %1, lock file %2)")
                               .arg(pid)
                               .arg(file.fileName()));
    }
    throw StartupError(QStringLiteral("Cannot create the lock file %1: %2")
                           .arg(file.fileName(), failedCall != 0
                                                     ? QString::fromLocal8Bit(std::strerror(failedCall))
                                                     : QStringLiteral("the system gave no reason")));
}

QString InstanceLock::UserFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvanta");
}

bool InstanceLock::IsUserFolder(const QString &folder) {
    return QFileInfo(folder).canonicalFilePath() == QFileInfo(UserFolder()).canonicalFilePath();
}
