/*
 * Maps a partial upload's path to a JobRecords record. The folder is `Synced` inside the partial
 * file's own folder, and the record is named after the file name with any .zip suffix cut off.
 * Read, Write and Forget all get that pair through RecordOf, so they use the same record.
 */
#include "reception/shared/SyncedLengths.h"

#include "reception/shared/JobRecords.h"
#include "reception/shared/WaitingArchives.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace SyncedLengths {

namespace {

// The record's folder and name: the juuid the partial file is named after.
std::pair<QString, QString> RecordOf(const QString &partialFile) {
    const QFileInfo partial(partialFile);
    // For example, /tmp/q/abc.zip gives the folder /tmp/q/Synced and the name abc; a name without
    // the suffix is used whole.
    QString juuid = partial.fileName();
    if (juuid.endsWith(WaitingArchives::kZipSuffix))
        juuid.chop(WaitingArchives::kZipSuffix.size());
    return {FolderIn(partial.path()), juuid};
}

} // namespace

QString FolderIn(const QString &tempfolder) {
    return QDir(tempfolder).filePath(QStringLiteral("Synced"));
}

qint64 Read(const QString &partialFile) {
    const auto [folder, juuid] = RecordOf(partialFile);
    bool isNumber = false;
    const qint64 length = JobRecords::Read(folder, juuid).toLongLong(&isNumber);
    // A missing record reads as empty text, which toLongLong rejects. A zero or negative number
    // also gives 0.
    return isNumber && length > 0 ? length : 0;
}

QString Write(const QString &partialFile, qint64 length) {
    const auto [folder, juuid] = RecordOf(partialFile);
    return JobRecords::Write(folder, juuid, QString::number(length));
}

QString Forget(const QString &partialFile) {
    const auto [folder, juuid] = RecordOf(partialFile);
    return JobRecords::Remove(folder, juuid);
}

} // namespace SyncedLengths
