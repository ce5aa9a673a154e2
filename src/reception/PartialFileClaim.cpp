#include "reception/PartialFileClaim.h"

#include <QHash>
#include <QMutexLocker>

namespace {

QMutex registryMutex;
// Only claims in use are listed: the last connection to drop one removes it.
QHash<QString, std::weak_ptr<PartialFileClaim>> registry;

} // namespace

std::shared_ptr<PartialFileClaim> PartialFileClaim::For(const QString &path) {
    const QMutexLocker lock(&registryMutex);
    if (std::shared_ptr<PartialFileClaim> claim = registry.value(path).lock())
        return claim;
    std::shared_ptr<PartialFileClaim> claim(new PartialFileClaim, [path](PartialFileClaim *dropped) {
        {
            const QMutexLocker dropLock(&registryMutex);
            // A newer claim may already stand in the dropped one's place.
            if (const auto found = registry.constFind(path); found != registry.cend() && found->expired())
                registry.erase(found);
        }
        delete dropped;
    });
    registry.insert(path, claim);
    return claim;
}
