#pragma once

#include <QString>

class ServerState;

// What an upload header is checked against before its upload is taken: the juuid's use as a file
// name, the jobs held and what the unpacking has done with them. On the main loop.
namespace UploadChecks {

// A juuid names its archive files: one file-name component, with ".zip" added.
bool IsUsableJuuid(const QString &juuid);
// Unpacked in this run, or known to the central service as received.
bool IsUnpacked(const ServerState &state, const QString &juuid);
// Kept by this or an earlier run, whether or not the service's lists name the job.
bool IsKept(const ServerState &state, const QString &juuid);
// Whether a header for juuid from cuuid of bytesexpected bytes fits the job held for juuid, when
// no other connection receives it. recordedClient is the client recorded on disk for juuid.
bool FitsHeldJob(const ServerState &state, const QString &juuid, const QString &cuuid, qint64 bytesexpected,
                 const QString &recordedClient);

} // namespace UploadChecks
