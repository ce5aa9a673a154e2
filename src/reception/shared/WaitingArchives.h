#pragma once

#include <QSet>
#include <QString>

class ServerState;

// Finished uploads waiting in the temporary "ZIP" folder, each named by its juuid and ".zip", and
// the unzip queue that holds their jobs.
namespace WaitingArchives {

inline const QString kZipSuffix = QStringLiteral(".zip");

// The archive of the job juuid while it waits to be unpacked.
QString PathFor(const ServerState &state, const QString &juuid);
// The juuids of every archive waiting now, read in one listing of the folder.
QSet<QString> WaitingJuuids(const ServerState &state);
// Whether a job with this juuid is on the unzip stack.
bool IsQueued(const ServerState &state, const QString &juuid);

} // namespace WaitingArchives
