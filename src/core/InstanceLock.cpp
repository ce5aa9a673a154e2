#include "core/InstanceLock.h"

#include "core/StartupError.h"
#include "core/StartupFiles.h"
#include "platform/files/DurableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLockFileName = QStringLiteral("quorvanta-server.lock");

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

StartupError CannotCreate(const QString &path, int error) {
    return StartupError(QStringLiteral("Cannot create the lock file %1: %2").arg(path, Reason(error)));
}

// The process number that the holder of the lock on file wrote into it; 0 when it has written none
// yet (it is starting) or the file holds something else.
long long HolderNamedIn(int file) {
    char text[32] = {};
    const ssize_t length = ::pread(file, text, sizeof text - 1, 0);
    if (length <= 0)
        return 0;
    char *end = nullptr;
    const long long pid = std::strtoll(text, &end, 10);
    return end != text && (*end == '\n' || *end == '\0') && pid > 0 ? pid : 0;
}

StartupError AlreadyRunning(const QString &path, int file) {
    if (const long long pid = HolderNamedIn(file); pid > 0)
        return StartupError(QStringLiteral("Quorvanta Server is already running (process %1, lock file %2)")
                                .arg(pid)
                                .arg(path));
    return StartupError(QStringLiteral("Quorvanta Server is already running (lock file %1)").arg(path));
}

// 0 when file is the file that path names now; ENOENT when path names none or another one, else
// the system's reason why that cannot be told.
int NameError(int file, const QByteArray &path) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(file, &opened) != 0 || ::stat(path.constData(), &named) != 0)
        return errno;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino ? 0 : ENOENT;
}

// Opens the lock file at path and takes the lock on it. A holder removes the file before it lets
// the lock go: a lock taken on a file that has lost its name meanwhile is let go, and taken on the
// file that now has the name, so that two starts never hold one each on different files.
int OpenLocked(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    for (;;) {
        const int file = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0)
            throw CannotCreate(path, errno);
        if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const StartupError refusal =
                error == EWOULDBLOCK ? AlreadyRunning(path, file) : CannotCreate(path, error);
            ::close(file);
            throw refusal;
        }
        const int nameError = NameError(file, native);
        if (nameError == 0)
            return file;
        ::close(file);
        if (nameError != ENOENT)
            throw CannotCreate(path, nameError);
    }
}

// Replaces what the file holds with the process number, synced, so that a second start can name
// the process that holds the lock.
void WriteHolder(const QString &path, int file) {
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    qsizetype written = 0;
    while (written < pid.size()) {
        const ssize_t step = ::write(file, pid.constData() + written, size_t(pid.size() - written));
        if (step < 0)
            throw CannotCreate(path, errno);
        written += step;
    }
    if (::ftruncate(file, off_t(pid.size())) != 0)
        throw CannotCreate(path, errno);
    StartupFiles::ThrowUnlessDone(qvfiles::SyncData(file), path);
}

} // namespace

InstanceLock::InstanceLock(const QString &folder) : path(QDir(folder).filePath(kLockFileName)) {
    StartupFiles::MakeFolder(folder);
    descriptor = OpenLocked(path);
    try {
        WriteHolder(path, descriptor);
    } catch (const StartupError &) {
        ::unlink(QFile::encodeName(path).constData());
        ::close(descriptor);
        throw;
    }
}

// The name goes while the lock is held: a start that opened the file meanwhile finds it nameless
// once it has the lock.
InstanceLock::~InstanceLock() {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        std::fprintf(stderr, "quorvanta-server: cannot remove the lock file %s: %s\n", qUtf8Printable(path),
                     std::strerror(errno));
    ::close(descriptor);
}

QString InstanceLock::UserFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvanta");
}

bool InstanceLock::IsUserFolder(const QString &folder) {
    return QFileInfo(folder).canonicalFilePath() == QFileInfo(UserFolder()).canonicalFilePath();
}
