#pragma once

#include <QElapsedTimer>
#include <QThread>

#include <memory>
#include <vector>

class DebugLog;
class QObject;

// A fixed set of threads, each with its own event loop, that run the upload connections' TLS and
// file I/O, so that many uploads use many cores and the main loop stays free. Connections are
// spread over the threads in turn. The threads start with the first connection, which waits until
// they are up. A thread that cannot be made (the system's limit on tasks) is a passing shortage:
// the set goes on with the threads it has, tries the missing ones again after kRetryMs, and says
// so once in the log for each shortage.
class ConnectionThreads {
public:
    // How long Stop waits for a thread to end.
    static constexpr int kStopWaitMs = 30000;
    // At most this many threads run connections.
    static constexpr int kMaximumThreads = 16;
    // Under a soft limit on open files, one thread for each this many.
    static constexpr int kOpenFilesPerThread = 16;
    // How long after a failed start the missing threads are tried again.
    static constexpr int kRetryMs = 250;

    // A shortage and a thread that does not end in time are noted in debugLog, which must outlive
    // this object.
    explicit ConnectionThreads(DebugLog &debugLog);
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads &) = delete;
    ConnectionThreads &operator=(const ConnectionThreads &) = delete;

    // How many threads are missing, each of which will make a wake-up descriptor as it starts.
    int YetToStart() const;
    // Whether a thread is running for Adopt, starting the missing ones first when it is time to.
    bool Ready();
    // Moves object (which has no parent) to the next thread; Ready must have said one is running.
    // It is deleted on that thread at the latest when the threads stop.
    void Adopt(QObject *object);
    // Ends every thread's loop, deletes what each still holds and waits for the threads to end.
    void Stop();

private:
    void StartMissing();
    void Lacking(int error);

    DebugLog &log;
    std::vector<std::unique_ptr<QThread>> threads;
    std::size_t next = 0;
    // Since the last start that failed; invalid while none has.
    QElapsedTimer sinceFailure;
};
