/*
 * Ends an upload off the connection threads. SyncOrCutBack syncs the whole file under the claim,
 * cuts it back to the last safe length when that sync fails, and then closes it. MoveToWaiting
 * remakes the waiting folder if it is gone and renames the file into it.
 */
#include "reception/upload/PartialFileSync.h"

#include "reception/shared/FileMove.h"
#include "reception/upload/SafeLength.h"

#include <QFileInfo>

#include <cerrno>

namespace PartialFileSync {

Outcome SyncOrCutBack(PartialFileClaim &claim, const std::shared_ptr<QFile> &file, const QString &path) {
    Outcome outcome;
    const SafeLength::Synced synced =
        SafeLength::Sync(claim, file->handle(), path, SafeLength::Record::Nothing);
    outcome.sync = {synced.syncError, "syncing"};
    // kept and cutError are set only after a failed sync; after a successful one they stay 0.
    if (synced.syncError != 0) {
        const SafeLength::Cut cut = SafeLength::CutBack(claim, file->handle(), path);
        outcome.kept = cut.kept;
        outcome.cutError = cut.cutError;
    }
    // Closed whether the sync or the cut succeeded or not.
    file->close();
    return outcome;
}

QString MoveToWaiting(const QString &partial, const QString &waiting) {
    const QString prefix = QStringLiteral("cannot move ") + partial + QStringLiteral(" to ") + waiting;
    // A waiting folder that went while the server runs is made again, and its name synced, before
    // anything is put in it.
    if (const QString unmade = FileMove::MakeFolders(QFileInfo(waiting).path()); !unmade.isEmpty())
        return prefix + QStringLiteral(": ") + unmade;
    const int error = qvfiles::RenameNoReplace(FileMove::Native(partial), FileMove::Native(waiting));
    if (error == 0)
        return {};
    return prefix + QStringLiteral(": ") + FileMove::Reason(error);
}

} // namespace PartialFileSync
