#pragma once

#include <QMutex>
#include <QString>

#include <memory>

// Which connection may write a partial file. Connections run on several threads, and a new
// connection for an upload may open the partial file while the one it replaces still holds bytes
// in memory: the newest claim wins, and an older connection writes nothing after losing it, so the
// length the new connection reads under the claim stays the file's length. Claims are ordered by
// the generation the main loop gave them, not by the order the threads get to them. While the file
// of a whole upload is being synced nobody opens it: a failed sync cuts it back.
class PartialFileClaim {
public:
    // Held while the file is opened and measured, and during every write to it.
    QMutex mutex;
    // The connection that may write, and the newest generation that claimed the file; guarded by
    // mutex.
    const void *holder = nullptr;
    quint64 latest = 0;
    // A sync of the file is under way; guarded by mutex.
    bool syncing = false;

    // Makes writer the holder unless a newer generation has claimed the file. Call with mutex held.
    void Take(const void *writer, quint64 generation) {
        if (generation <= latest)
            return;
        latest = generation;
        holder = writer;
    }
};
