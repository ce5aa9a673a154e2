#pragma once

#include <QString>

class ServerState;

// The client that each held upload belongs to, by its cuuid: recorded on disk from the first
// accepted header until the job has been unpacked, so that also after a restart an upload (partial
// or waiting to be unpacked) is taken up only by its own client, whatever the client is called.
namespace UploadClients {

// False when the record cannot be written.
bool Record(const ServerState &state, const QString &juuid, const QString &cuuid);
// The cuuid recorded for juuid; empty when none is.
QString Recorded(const ServerState &state, const QString &juuid);
void Forget(const ServerState &state, const QString &juuid);

} // namespace UploadClients
