#include "reception/upload/PartialFileSync.h"

#include "reception/shared/FileMove.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>

#include <unistd.h>

namespace PartialFileSync {

Outcome SyncOrCutBack(const std::shared_ptr<QFile> &file, const std::shared_ptr<PartialFileClaim> &claim,
                      const void *holder) {
    Outcome outcome;
    outcome.sync = qvfiles::SyncData(file->handle());
    if (outcome.sync.error != 0) {
        if (::ftruncate(file->handle(), 0) != 0) {
            outcome.cutError = errno;
            outcome.kept = file->size();
        }
    }
    file->close();
    {
        const QMutexLocker lock(&claim->mutex);
        claim->syncing = false;
        if (claim->holder == holder)
            claim->holder = nullptr;
    }
    emit claim->syncEnd.ended();
    return outcome;
}

QString MoveToWaiting(const QString &partial, const QString &waiting) {
    QDir().mkpath(QFileInfo(waiting).path());
    const int error = qvfiles::RenameNoReplace(FileMove::Native(partial), FileMove::Native(waiting));
    if (error == 0)
        return {};
    return QStringLiteral("cannot move ") + partial + QStringLiteral(" to ") + waiting +
           QStringLiteral(": ") + FileMove::Reason(error);
}

} // namespace PartialFileSync
