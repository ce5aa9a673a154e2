#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>

class DebugLog;

// Takes the connections waiting on a listening socket, in place of the framework's own loop, which
// retries at once and without end while no descriptor is free. A connection is taken only while
// descriptors are free for it beyond a reserve for the server's own work: a thread that cannot make
// its wake-up descriptor ends the process, and records, unpacking and posts need theirs. The
// reserve counts the wake-ups of threads not yet running (those running hold theirs already) and a
// share of the limit for files, so a low limit serves fewer connections at once; a limit that
// leaves room for none stops the server at start-up (Serves, LeastLimit). Lacking descriptors, the
// listener first closes a connection whose peer has stalled; when it has none, accepting pauses
// (also on a lack of kernel memory) until descriptors are free, looking again every kRetryMs and at
// Resume, while the connections wait in the system's queue. The log says so once for each shortage,
// which ends when the queue has been emptied.
//
// The system holds back a connection whose peer sends nothing (TCP_DEFER_ACCEPT) for
// kSilenceHeldBackS, so that peers that connect and stay silent wait outside the queue of
// connections to accept, and the probe and senders, which speak at once, never wait behind them.
// When the hold runs out, such a connection has had as long as the handshake time-out allows and
// is closed as it is taken.
class ConnectionAcceptor : public QObject {
    Q_OBJECT

public:
    static constexpr int kRetryMs = 250;
    // How long the system holds back a connection whose peer sends nothing, at least: the default
    // handshake time-out. The system counts it in its retransmissions of the handshake, which
    // makes it 7 s.
    static constexpr int kSilenceHeldBackS = 5;
    // Connections taken in one turn of the main loop at most.
    static constexpr int kMostAtOnce = 32;
    // The descriptors a connection needs at once, measured: its socket, its partial file, and a file
    // or folder beside them (its record, /proc's buffer limit, the folder synced before
    // "complete"). The threads that sync partial files have no wake-up descriptor.
    static constexpr int kDescriptorsPerConnection = 3;
    // The share of the limit kept for the files of the server's own work, within these bounds. The
    // least is what one unpacking and one post need at once beside the count of free descriptors:
    // the archive and the file being written (or a record's temporary file and its folder), the
    // post's socket and certificate file, the name lookup's thread and its socket or file, the
    // listing of open descriptors, and a file the window reads. The system archive tool's pipes,
    // where that tool is installed, are not counted: lacking them, the job waits.
    static constexpr int kFilesShareOfLimit = 8;
    static constexpr int kMinimumFilesForOwnWork = 8;
    static constexpr int kMaximumFilesForOwnWork = 16;

    // What the listener tells the acceptor.
    struct Listener {
        // The wake-up descriptors of the threads that may still start.
        std::function<int()> threadsYetToStart;
        // Closes a connection whose peer has stalled, or finds one already closing, so that its
        // descriptors come free; false when there is none.
        std::function<bool()> closeStalledConnection;
    };

    // Descriptors kept free besides the connections' under the soft limit, with threadsYetToStart
    // threads that may still start.
    static int ReservedDescriptors(int limit, int threadsYetToStart);
    // Whether a server that holds `held` descriptors while it listens, before its connection
    // threads have started, has room for one connection under limit.
    static bool Serves(int limit, int held);
    // The least limit from which on such a server has room for one connection.
    static int LeastLimit(int held);

    // listening stays open and owned by the caller, who deletes the acceptor before closing it.
    // debugLog must outlive the acceptor.
    ConnectionAcceptor(qintptr listening, DebugLog &debugLog, Listener listener);

    // Takes no connection until Resume.
    void Pause();
    // Takes connections again, at once, also when it was waiting for descriptors.
    void Resume();

signals:
    // A connection was taken; the receiver owns its descriptor.
    void accepted(qintptr handle);
    // Accepting failed for a cause that retrying cannot mend, given in the log; the acceptor has
    // stopped.
    void failed();

private:
    void AcceptWaiting();
    // How many connections would find their descriptors now; at 0 room is made or accepting pauses.
    int Room();
    void WaitForRoom(const QString &reason);
    void RetryAfterWait();

    DebugLog &log;
    Listener listener;
    QSocketNotifier notifier;
    QTimer retry;
    bool paused = false;
    // Waiting for descriptors.
    bool lacking = false;
    // The pause has been logged, and the system's queue has not been emptied since.
    bool shortageLogged = false;
};
