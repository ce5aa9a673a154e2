/*
 * Stores each job's client cuuid as a JobRecords record named by its juuid, in Clients under the
 * temporary folder. Record takes the full path from RecordPath and splits it back into folder and
 * name, so it needs no ServerState.
 */
#include "reception/shared/UploadClients.h"

#include "core/ServerState.h"
#include "reception/shared/JobRecords.h"

#include <QDir>
#include <QFileInfo>

namespace UploadClients {

// Beside the partial and waiting uploads that the records describe.
QString FolderOf(const ServerState &state) {
    return QDir(state.tempfolder).filePath(QStringLiteral("Clients"));
}

QString RecordPath(const ServerState &state, const QString &juuid) {
    return QDir(FolderOf(state)).filePath(juuid);
}

QString Record(const QString &path, const QString &cuuid) {
    const QFileInfo record(path);
    return JobRecords::Write(record.path(), record.fileName(), cuuid);
}

QString Recorded(const ServerState &state, const QString &juuid) {
    return JobRecords::Read(FolderOf(state), juuid);
}

QString Forget(const ServerState &state, const QString &juuid) {
    return JobRecords::Remove(FolderOf(state), juuid);
}

} // namespace UploadClients
