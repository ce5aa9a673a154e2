/*
 * Keeps each upload's cuuid as a record named by its juuid in a "Clients" folder under the
 * temporary folder; Recorded reads it back and Forget deletes it.
 */
#include "reception/UploadClients.h"

#include "core/ServerState.h"
#include "reception/JobRecords.h"

#include <QDir>

namespace UploadClients {

namespace {

// Beside the partial and waiting uploads that the records describe.
QString Folder(const ServerState &state) {
    // All records share this one folder, so the juuid alone keeps two uploads' records apart.
    return QDir(state.tempfolder).filePath(QStringLiteral("Clients"));
}

} // namespace

bool Record(const ServerState &state, const QString &juuid, const QString &cuuid) {
    return JobRecords::Write(Folder(state), juuid, cuuid);
}

QString Recorded(const ServerState &state, const QString &juuid) {
    return JobRecords::Read(Folder(state), juuid);
}

void Forget(const ServerState &state, const QString &juuid) {
    JobRecords::Remove(Folder(state), juuid);
}

} // namespace UploadClients
