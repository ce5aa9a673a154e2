#pragma once

#include "platform/thread/WorkThreads.h"
#include "reception/upload/PartialFileClaim.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>

// The claims on the partial files of one listener's connections, shared by its connection threads,
// and the threads that sync those files and their folder. Only claims in use are listed: the last
// connection to drop one removes it.
class PartialFileClaims {
public:
    // uploadsAtOnce is how many uploads may be at work at once: one sync thread each.
    explicit PartialFileClaims(int uploadsAtOnce);

    // The claim on path, shared by every connection that has the file open.
    std::shared_ptr<PartialFileClaim> For(const QString &path);
    // Runs the syncs, one thread for each upload that may be at work, so that the syncs of uploads
    // that end together go to the disk together. Deleting the claims waits for the syncs under way.
    WorkThreads &Syncs() { return syncs; }

private:
    struct Registry {
        QMutex mutex;
        QHash<QString, std::weak_ptr<PartialFileClaim>> claims;
    };

    // Shared with the claims, so that a claim dropped after its listener is gone is still removed safely.
    std::shared_ptr<Registry> registry;
    // Last, so that it waits for its syncs while the registry still stands.
    WorkThreads syncs;
};
