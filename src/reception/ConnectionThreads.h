#pragma once

#include <QThread>

#include <memory>
#include <vector>

class DebugLog;
class QObject;

// A fixed set of threads, each with its own event loop, that run the upload connections' TLS and
// file I/O, so that many uploads use many cores and the main loop stays free. Connections are
// spread over the threads in turn; the threads start with the first connection, which waits until
// every one of them is up.
class ConnectionThreads {
public:
    // How long Stop waits for a thread to end.
    static constexpr int kStopWaitMs = 30000;

    // A thread that does not end in time is noted in debugLog, which must outlive this object.
    explicit ConnectionThreads(DebugLog &debugLog);
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads &) = delete;
    ConnectionThreads &operator=(const ConnectionThreads &) = delete;

    // Moves object (which has no parent) to the next thread. It is deleted on that thread at the
    // latest when the threads stop.
    void Adopt(QObject *object);
    // Ends every thread's loop, deletes what each still holds and waits for the threads to end.
    void Stop();

private:
    DebugLog &log;
    std::vector<std::unique_ptr<QThread>> threads;
    std::size_t next = 0;
};
