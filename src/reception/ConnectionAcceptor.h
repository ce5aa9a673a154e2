#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

class DebugLog;

// Takes the connections waiting on a listening socket, in place of the framework's own loop, which
// retries at once and without end while no descriptor is free. Lacking descriptors (or kernel
// memory), accepting pauses for kRetryMs, or until Resume, and says so in the log once until a
// connection is taken again; the connections meanwhile wait in the system's queue.
class ConnectionAcceptor : public QObject {
    Q_OBJECT

public:
    static constexpr int kRetryMs = 250;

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
    void WaitForDescriptors();
    void Log(const QString &text, int error);

    DebugLog &log;
    QSocketNotifier notifier;
    QTimer retry;
    bool paused = false;
    bool lackLogged = false;
};
