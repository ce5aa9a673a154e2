#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

// Tells the connections waiting for a partial file that its sync is over. It belongs to no thread:
// its claim goes with whichever thread drops it last.
class PartialFileSyncEnd : public QObject {
    Q_OBJECT

public:
    PartialFileSyncEnd() { moveToThread(nullptr); }

signals:
    void ended();
};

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
    // A sync of the file is under way; guarded by mutex. Whoever finds it set connects to syncEnd
    // with the mutex held, and so hears the sync's end.
    bool syncing = false;
    PartialFileSyncEnd syncEnd;

    // Makes writer the holder unless a newer generation has claimed the file. Call with mutex held.
    void Take(const void *writer, quint64 generation) {
        if (generation <= latest)
            return;
        latest = generation;
        holder = writer;
    }
};
