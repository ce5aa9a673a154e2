#pragma once

#include <QString>

class ServerState;

// The client that each held upload belongs to, by its cuuid: recorded on disk from the first
// accepted header until the job has been unpacked, so that also after a restart an upload (partial
// or waiting to be unpacked) is taken up only by its own client, whatever the client is called.
namespace UploadClients {

// The folder of the records.
QString FolderOf(const ServerState &state);
// The file that holds juuid's record.
QString RecordPath(const ServerState &state, const QString &juuid);
// Records cuuid in the file at path, synced to disk with its folder, as JobRecords::Write does:
// empty when done, else what failed. Touches no shared state, so that a connection's own thread can
// wait for the disk.
QString Record(const QString &path, const QString &cuuid);
// The cuuid recorded for juuid; empty when none is.
QString Recorded(const ServerState &state, const QString &juuid);
// Removes juuid's record, as JobRecords::Remove does: empty when done, else what failed.
QString Forget(const ServerState &state, const QString &juuid);

} // namespace UploadClients
