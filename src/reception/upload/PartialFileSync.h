#pragma once

#include "platform/files/DurableFiles.h"

#include <QFile>
#include <QString>

#include <memory>

class PartialFileClaim;

// The sync of a partial file that holds a whole upload and its move into the waiting folder, run off
// the connection threads so that no connection waits for another's disk.
namespace PartialFileSync {

struct Outcome {
    // The sync of the file's data in place: error 0 when they are on disk.
    qvfiles::WriteOutcome sync;
    // After a failed sync: the length left in the file, and why it could not be cut back to what
    // an earlier sync made safe (0 when it was).
    qint64 kept = 0;
    int cutError = 0;
    // After a sync that succeeded: why the file could not take its waiting name, empty when it did.
    QString moveError;
    // After a sync that succeeded: a newer connection owns the file, which was left where it is.
    bool takenOver = false;
    // After the move: why the record of the partial file's synced length could not be removed.
    QString forgetError;
};

// Syncs the data of file, the partial file at path that holds a whole upload, and closes it. A
// failed sync, now or earlier, may have dropped pages whose writeback failed, and a later sync
// would not say so: the file is cut back to the length an earlier sync made safe, and the sender
// sends the rest again. claim's syncMutex is held meanwhile.
Outcome SyncOrCutBack(PartialFileClaim &claim, const std::shared_ptr<QFile> &file, const QString &path);

// Gives the synced whole file at partial the name waiting, making the waiting folder durably if need
// be; the reason when it could not, else empty. The system's rename, never a copy: a copy's bytes
// were never synced, and a failure leaves the synced file where it is, for the sender's retry.
QString MoveToWaiting(const QString &partial, const QString &waiting);

} // namespace PartialFileSync
