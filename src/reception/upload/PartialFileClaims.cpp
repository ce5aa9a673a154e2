/*
 * Keeps one shared claim per partial-file path. For returns the listed claim while any holder
 * keeps it alive; otherwise it makes a new one whose deleter removes its registry entry under the
 * registry mutex. Ownership is an atomic newest generation: the release store in Give pairs with
 * the acquire load in Owns.
 */
#include "reception/upload/PartialFileClaims.h"

#include <QMutexLocker>

void PartialFileClaim::Give(quint64 generation) {
    latest.storeRelease(generation);
}

bool PartialFileClaim::Owns(quint64 generation) const {
    // A connection owns the file until a later generation is given. For example, after Give(5),
    // generations 5 and 7 own it and 4 does not.
    return latest.loadAcquire() <= generation;
}

PartialFileClaims::PartialFileClaims(int uploadsAtOnce)
    : registry(std::make_shared<Registry>()), syncs(uploadsAtOnce, QStringLiteral("upload syncs")) {}

std::shared_ptr<PartialFileClaim> PartialFileClaims::For(const QString &path) {
    const QMutexLocker lock(&registry->mutex);
    if (std::shared_ptr<PartialFileClaim> claim = registry->claims.value(path).lock())
        return claim;
    const std::weak_ptr<Registry> owner = registry;
    std::shared_ptr<PartialFileClaim> claim(new PartialFileClaim, [owner, path](PartialFileClaim *dropped) {
        if (const std::shared_ptr<Registry> listed = owner.lock()) {
            const QMutexLocker dropLock(&listed->mutex);
            // A newer claim may already stand in the dropped one's place.
            if (const auto found = listed->claims.constFind(path);
                found != listed->claims.cend() && found->expired())
                listed->claims.erase(found);
        }
        delete dropped;
    });
    registry->claims.insert(path, claim);
    return claim;
}
