#pragma once

#include <QAtomicInteger>
#include <QMutex>
#include <QObject>
#include <QString>

// Tells the connections waiting for the end of an upload that it is over. It belongs to no thread;
// it is emitted on the main loop.
class UploadEnd : public QObject {
    Q_OBJECT

public:
    UploadEnd() { moveToThread(nullptr); }

signals:
    void ended();
};

// Which connection may work on a partial file, and the end of the upload it holds. Connections run
// on several threads, and a new connection for an upload may be given the file while the one it
// replaces is still at work: the main loop gives the file to the newest connection, and from then
// on an older one touches the disk no more. Whether a connection still owns the file is decided
// here before each of its steps (the client's record, the opening, each write, the sync and the
// move), not by a message that may come late. The newer connection opens and measures the file
// under mutex, so it sees every byte an older one wrote before it lost the file.
//
// The end of an upload (its last write, its sync, its move into the waiting folder and its job's
// entry in the unzip stack) is one step for every connection of the job: the main loop marks it
// before the connection's worker starts on it and ends it once the job is queued, or once the end
// failed. A connection that arrives meanwhile waits for ended and is then answered from what the
// end left; the file is never given to a newer connection during the end.
class PartialFileClaim {
public:
    // Held while the file is opened and measured, and during every write to it and its hand-over
    // for the sync.
    QMutex mutex;

    // Gives the file to the connection of generation, newer than any before. Main loop.
    void Give(quint64 generation);
    // Whether the connection of generation still owns the file: no newer one has been given it.
    // Any thread; call with mutex held before a step on the file itself.
    bool Owns(quint64 generation) const;

    // Held through each sync of the file and the record of the length it made safe, and through
    // each cut back to that length, so that a record never claims more than a sync covered. Taken
    // after mutex when both are held.
    QMutex syncMutex;
    // Under syncMutex: every byte beyond the recorded length was written by this server since the
    // file was last cut back to it, and no sync has failed since, so a sync that succeeds makes them
    // safe. False for a file first met (a crash may have lost its tail) and after a failed sync
    // (the system may have dropped pages without a later sync saying so).
    bool tailTrusted = false;

    // The end of the upload is under way. Main loop only.
    bool ending = false;
    UploadEnd end;

    // Marks the end over and tells those waiting for it. Main loop.
    void EndOver() {
        ending = false;
        emit end.ended();
    }

private:
    // The generation of the newest connection given the file; 0 before the first.
    QAtomicInteger<quint64> latest = 0;
};
