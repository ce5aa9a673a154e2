#include "reception/FileMove.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileMove {

namespace {

constexpr qint64 kCopyChunk = 1 << 20;

bool Fail(QString &error, const QString &reason) {
    error = reason;
    return false;
}

// Copies through QSaveFile, which writes a temporary file beside `to` and renames it into place
// only on commit; any failure before that, or stop set between two chunks, leaves nothing at `to`.
bool CopyWhole(const QString &from, const QString &to, QString &error, const std::atomic_bool &stop) {
    QFile source(from);
    QSaveFile copy(to);
    if (!source.open(QIODevice::ReadOnly))
        return Fail(error, source.errorString());
    // Unbuffered, each write reports what reached the file; a buffered one can lose a short write.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Fail(error, copy.errorString());
    while (!source.atEnd()) {
        if (stop)
            return Fail(error, QStringLiteral("stopped"));
        const QByteArray chunk = source.read(kCopyChunk);
        if (chunk.isEmpty())
            return Fail(error, source.errorString());
        if (copy.write(chunk) != chunk.size())
            return Fail(error, copy.errorString());
    }
    if (::fsync(copy.handle()) != 0)
        return Fail(error, Reason(errno));
    if (copy.size() != source.size())
        return Fail(error, QStringLiteral("the copy came out shorter than the original"));
    if (QFile::exists(to))
        return Fail(error, Reason(EEXIST));
    if (!copy.commit())
        return Fail(error, copy.errorString());
    return true;
}

} // namespace

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

int RenameNoReplace(const QString &from, const QString &to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without the no-replace flag gets a check just before a plain rename.
    struct stat info {};
    if (::lstat(target.constData(), &info) == 0)
        return EEXIST;
    return std::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

bool WriteRegularFile(const QString &path, const QByteArray &bytes) {
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size() &&
           file.commit();
}

bool MoveFile(const QString &from, const QString &to, QString &error, const std::atomic_bool &stop) {
    error.clear();
    const int renaming = RenameNoReplace(from, to);
    if (renaming == 0)
        return true;
    if (renaming != EXDEV)
        return Fail(error, Reason(renaming));
    if (!CopyWhole(from, to, error, stop))
        return false;
    if (!QFile::remove(from))
        error = QStringLiteral("the original could not be removed");
    return true;
}

} // namespace FileMove
