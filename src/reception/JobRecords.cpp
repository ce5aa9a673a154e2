#include "reception/JobRecords.h"

#include "platform/files/DurableFiles.h"
#include "reception/FileMove.h"

#include <QDir>
#include <QFile>

namespace JobRecords {

namespace {

// Far longer than any text recorded; a record is never read into memory beyond this.
constexpr qint64 kMaxRecordBytes = 4096;

} // namespace

bool Write(const QString &folder, const QString &juuid, const QString &text) {
    const QString path = QDir(folder).filePath(juuid);
    return QDir().mkpath(folder) && FileMove::WriteRegularFile(path, text.toUtf8()) &&
           qvfiles::SyncFolderOf(FileMove::Native(path)) == 0;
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
