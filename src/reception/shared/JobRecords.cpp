#include "reception/shared/JobRecords.h"

#include "reception/shared/FileMove.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace JobRecords {

namespace {

// Far longer than any text recorded; a record is never read into memory beyond this.
constexpr qint64 kMaxRecordBytes = 4096;

// Makes the records folder when it is missing, synced with the folder above it, so that the
// folder's name is on disk before any record in it counts.
QString MakeFolder(const QString &folder) {
    if (QDir(folder).exists())
        return {};
    return FileMove::MakeFolders(folder);
}

} // namespace

QString Write(const QString &folder, const QString &juuid, const QString &text) {
    if (const QString unmade = MakeFolder(folder); !unmade.isEmpty())
        return unmade;
    return FileMove::WriteFile(QDir(folder).filePath(juuid), text.toUtf8(), S_IRUSR | S_IWUSR);
}

QString Read(const QString &folder, const QString &juuid) {
    QFile file(QDir(folder).filePath(juuid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxRecordBytes));
}

QString Remove(const QString &folder, const QString &juuid) {
    const QString path = QDir(folder).filePath(juuid);
    const int error = ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
    if (error == 0 || error == ENOENT)
        return {};
    return QStringLiteral("removing ") + path + QStringLiteral(": ") + FileMove::Reason(error);
}

} // namespace JobRecords
