#include "reception/upload/PartialFileSync.h"

#include "reception/shared/FileMove.h"

#include <QFileInfo>

#include <cerrno>

#include <unistd.h>

namespace PartialFileSync {

Outcome SyncOrCutBack(const std::shared_ptr<QFile> &file) {
    Outcome outcome;
    outcome.sync = qvfiles::SyncData(file->handle());
    if (outcome.sync.error != 0) {
        if (::ftruncate(file->handle(), 0) != 0) {
            outcome.cutError = errno;
            outcome.kept = file->size();
        }
    }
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
