#include "reception/UploadClients.h"

#include "reception/JobRecords.h"

namespace UploadClients {

namespace {

const QString kKind = QStringLiteral("Clients");

} // namespace

bool Record(const ServerState &state, const QString &juuid, const QString &cuuid) {
    return JobRecords::Write(state, kKind, juuid, cuuid);
}

QString Recorded(const ServerState &state, const QString &juuid) {
    return JobRecords::Read(state, kKind, juuid);
}

void Forget(const ServerState &state, const QString &juuid) {
    JobRecords::Remove(state, kKind, juuid);
}

} // namespace UploadClients
