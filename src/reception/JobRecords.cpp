#include "reception/JobRecords.h"

#include "core/Folders.h"
#include "platform/files/DurableFiles.h"
#include "reception/FileMove.h"

#include <QDir>
#include <QFile>

#include <string_view>

namespace JobRecords {

namespace {

// Far longer than any text recorded; a record is never read into memory beyond this.
constexpr qint64 kMaxRecordBytes = 4096;

// Makes the records folder when it is missing and syncs the folder above it, so that the folder's
// name is on disk before any record in it counts; a folder whose name could not be synced is
// removed again, so that the next try makes and syncs it anew.
QString MakeFolder(const QString &folder) {
    if (QDir(folder).exists())
        return {};
    if (const QString reason = MakeFolders(folder); !reason.isEmpty())
        return QStringLiteral("cannot make the folder ") + folder + QStringLiteral(": ") + reason;
    const int error = qvfiles::SyncFolderOf(FileMove::Native(folder));
    if (error == 0)
        return {};
    QDir().rmdir(folder);
    return QStringLiteral("syncing the folder of ") + folder + QStringLiteral(": ") + FileMove::Reason(error);
}

} // namespace

QString Write(const QString &folder, const QString &juuid, const QString &text) {
    if (const QString unmade = MakeFolder(folder); !unmade.isEmpty())
        return unmade;
    const QString path = QDir(folder).filePath(juuid);
    const QByteArray bytes = text.toUtf8();
    const qvfiles::WriteOutcome outcome = qvfiles::WriteFileDurably(
        FileMove::Native(path), std::string_view(bytes.constData(), size_t(bytes.size())));
    if (outcome.error == 0)
        return {};
    return QString::fromLatin1(outcome.step) + QLatin1Char(' ') + path + QStringLiteral(": ") +
           FileMove::Reason(outcome.error);
}

QString Read(const QString &folder, const QString &juuid) {
    QFile file(QDir(folder).filePath(juuid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxRecordBytes));
}

void Remove(const QString &folder, const QString &juuid) {
    QFile::remove(QDir(folder).filePath(juuid));
}

} // namespace JobRecords
