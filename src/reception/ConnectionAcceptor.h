#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

class DebugLog;

// Takes the connections waiting on a listening socket, in place of the framework's own loop, which
// retries at once and without end while no descriptor is free. A connection is taken only while
// descriptors are free for it and its partial file beyond a reserve for the server's own work: a
// thread that cannot make its wake-up descriptor ends the process, and records, unpacking and
// posts need theirs. Lacking them (or kernel memory), accepting pauses, and stays paused until
// they are free, looking again every kRetryMs and at Resume; the connections meanwhile wait in the
// system's queue. The log says so once for each pause.
class ConnectionAcceptor : public QObject {
    Q_OBJECT

public:
    static constexpr int kRetryMs = 250;
    // The descriptors a connection needs: its socket and its partial file.
    static constexpr int kDescriptorsPerConnection = 2;
    // What the server's own work opens at once besides the threads' wake-ups: unpacking (the
    // archive, the file being written, its folder, the system archive tool's pipes), a record (a
    // temporary file and its folder), a post to the service (its socket and CA file), the folder
    // synced before "complete" and the window's files.
    static constexpr int kDescriptorsForOwnWork = 16;

    // Descriptors kept free besides the connections': kDescriptorsForOwnWork and the wake-up of
    // every thread that Qt's pool or the connection threads may start.
    static int ReservedDescriptors();

    // listening stays open and owned by the caller, who deletes the acceptor before closing it.
    // debugLog must outlive the acceptor.
    ConnectionAcceptor(qintptr listening, DebugLog &debugLog);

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
    // How many connections would find their descriptors now; at 0 accepting pauses.
    int Room();
    void WaitForRoom(const QString &reason);
    void RetryAfterWait();

    DebugLog &log;
    QSocketNotifier notifier;
    QTimer retry;
    bool paused = false;
    // Waiting for descriptors; the pause has been logged.
    bool lacking = false;
};
