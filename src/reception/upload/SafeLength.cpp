#include "reception/upload/SafeLength.h"

#include "reception/shared/FileMove.h"
#include "reception/shared/SyncedLengths.h"
#include "reception/upload/PartialFileClaim.h"

#include <QFile>
#include <QMutexLocker>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace SafeLength {

namespace {

// The file's length; -1 with errno set when it cannot be had.
qint64 LengthOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
}

// Whether path names the file open as fd: not so once it has been moved or removed.
bool NamesFile(const QString &path, int fd) {
    struct stat named {};
    struct stat open {};
    return ::stat(QFile::encodeName(path).constData(), &named) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

QString Failed(const char *step, const QString &path, int error) {
    return QString::fromLatin1(step) + ' ' + path + QStringLiteral(": ") + FileMove::Reason(error);
}

Cut CutBackLocked(PartialFileClaim &claim, int fd, const QString &path) {
    Cut cut;
    const qint64 length = LengthOf(fd);
    const qint64 recorded = SyncedLengths::Read(path);
    const qint64 safe = length >= 0 && recorded <= length ? recorded : 0;
    if (length != safe && ::ftruncate(fd, safe) != 0) {
        cut.cutError = errno;
        cut.kept = LengthOf(fd);
        return cut;
    }
    cut.kept = safe;
    // A record of another file's bytes must not outlive the cut: this file grows from here.
    if (recorded != safe)
        cut.recordError = SyncedLengths::Write(path, safe);
    claim.tailTrusted = cut.recordError.isEmpty();
    return cut;
}

} // namespace

Synced Sync(PartialFileClaim &claim, int fd, const QString &path, Record record) {
    Synced synced;
    const QMutexLocker lock(&claim.syncMutex);
    if (!claim.tailTrusted) {
        synced.syncError = EIO;
        return synced;
    }
    // Bytes appended from here on may or may not be covered; these are.
    synced.length = LengthOf(fd);
    if (synced.length < 0) {
        synced.syncError = errno;
        return synced;
    }
    if (::fdatasync(fd) != 0) {
        synced.syncError = errno;
        claim.tailTrusted = false;
        return synced;
    }
    if (record == Record::Length && NamesFile(path, fd))
        synced.recordError = SyncedLengths::Write(path, synced.length);
    return synced;
}

QString Forget(PartialFileClaim &claim, const QString &path) {
    const QMutexLocker lock(&claim.syncMutex);
    return SyncedLengths::Forget(path);
}

Cut CutBack(PartialFileClaim &claim, int fd, const QString &path) {
    const QMutexLocker lock(&claim.syncMutex);
    return CutBackLocked(claim, fd, path);
}

Resume Settle(PartialFileClaim &claim, int fd, const QString &path) {
    const QMutexLocker lock(&claim.syncMutex);
    Resume resume;
    QString syncError;
    if (claim.tailTrusted) {
        resume.length = LengthOf(fd);
        if (resume.length < 0)
            return {0, Failed("measuring", path, errno)};
        if (SyncedLengths::Read(path) == resume.length)
            return resume;
        if (::fdatasync(fd) == 0) {
            resume.error = SyncedLengths::Write(path, resume.length);
            return resume;
        }
        syncError = Failed("syncing", path, errno);
        claim.tailTrusted = false;
    }
    const Cut cut = CutBackLocked(claim, fd, path);
    resume.length = cut.kept;
    if (cut.cutError != 0)
        resume.error = Failed("cutting back", path, cut.cutError);
    else if (!cut.recordError.isEmpty())
        resume.error = cut.recordError;
    // The cut made the file safe again, but the failed sync needs the operator all the same.
    if (!syncError.isEmpty())
        resume.error = syncError;
    return resume;
}

} // namespace SafeLength
