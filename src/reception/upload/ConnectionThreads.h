#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <memory>
#include <vector>

class DebugLog;
class QObject;

// A fixed set of threads, each with its own event loop, that run the upload connections' TLS and
// file I/O, so that many uploads use many cores and the main loop stays free. The first few threads
// open connections, taken in turn: their handshakes, the probe and the upload headers, so that these
// never wait behind archive data, and a burst of handshakes is spread over several cores. A
// connection that begins to receive an archive moves to one of the others, the bulk threads, which
// run in the scheduler's batch class, so that their wake-ups never preempt the opening threads or
// the main loop, and are taken in turn; while none runs, it stays where it is. The
// threads start with the first connection, which waits until they are up. A thread that cannot be made (the
// system's limit on tasks) is a passing shortage: the set goes on with the threads it has, tries the missing
// ones again after kRetryMs, and says so once in the log for each shortage.
class ConnectionThreads {
public:
    // How long Stop waits for a thread to end.
    static constexpr int kStopWaitMs = 30000;
    // At most this many threads run connections, the opening ones included.
    static constexpr int kMaximumThreads = 20;
    // At most this many of them open connections.
    static constexpr int kMaximumOpeningThreads = 4;
    // Under a soft limit on open files, one thread for each this many.
    static constexpr int kOpenFilesPerThread = 16;
    // How long after a failed start the missing threads are tried again.
    static constexpr int kRetryMs = 250;

    // A shortage and a thread that does not end in time are noted in debugLog, which must outlive
    // this object.
    explicit ConnectionThreads(DebugLog &debugLog);
    // How many threads run connections under a soft limit on open files.
    static int CountUnderLimit(int openFilesLimit);
    // How many of count threads open connections.
    static int OpeningCount(int count);
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads &) = delete;
    ConnectionThreads &operator=(const ConnectionThreads &) = delete;

    // How many threads are missing, each of which will make a wake-up descriptor as it starts.
    int YetToStart() const;
    // Whether a thread is running for Adopt, starting the missing ones first when it is time to.
    bool Ready();
    // Moves object (which has no parent) to the next opening thread; Ready must have said one is
    // running. It is deleted on its thread at the latest when the threads stop.
    void Adopt(QObject *object);
    // Moves an adopted object to the next bulk thread; called on the object's thread, which is an
    // opening thread. Without a bulk thread it stays there.
    void ToBulk(QObject *object);
    // Ends every thread's loop, deletes what each still holds and waits for the threads to end:
    // first the opening threads, so that nothing moves to a bulk thread that has ended.
    void Stop();

private:
    void StartMissing();
    void Lacking(int error);
    void StopThread(std::unique_ptr<QThread> &thread);
    static void DeleteWhenEnded(QThread *thread, QObject *object);

    DebugLog &log;
    // Guards threads, openings and next, which ToBulk reads on the opening threads.
    QMutex mutex;
    // The opening threads first, then the bulk threads.
    std::vector<std::unique_ptr<QThread>> threads;
    // How many of the threads open connections, set as the first starts.
    std::size_t openings = 0;
    std::size_t nextOpening = 0;
    std::size_t next = 0;
    // Since the last start that failed; invalid while none has.
    QElapsedTimer sinceFailure;
};
