#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

class DebugLog;

// Takes the connections waiting on a listening socket, in place of the framework's own loop, which
// retries at once and without end while no descriptor is free. A connection is taken only while
// descriptors are free for it and for its partial file: lacking them (or kernel memory), accepting
// pauses, and stays paused until they are free, looking again every kRetryMs and at Resume; the
// connections meanwhile wait in the system's queue. The log says so once for each pause.
class ConnectionAcceptor : public QObject {
    Q_OBJECT

public:
    static constexpr int kRetryMs = 250;
    // The descriptors a connection needs: its socket and its partial file.
    static constexpr int kDescriptorsPerConnection = 2;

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
    // Whether a connection would find its descriptors now; otherwise accepting pauses.
    bool HaveRoom();
    void WaitForRoom(int error);
    void RetryAfterWait();
    void Log(const QString &text, int error);

    DebugLog &log;
    QSocketNotifier notifier;
    QTimer retry;
    bool paused = false;
    // Waiting for descriptors; the pause has been logged.
    bool lacking = false;
};
