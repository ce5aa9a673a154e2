#include "platform/thread/KeptPoolThreads.h"

#include "platform/thread/ThreadStartError.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace {

// How long a task given to the pool may take to start before its thread is taken as one that
// could not start. A thread that was only slow is kept as well: the pool then has one more.
constexpr int kStartWaitMs = 2000;

// How often WaitForWork looks again while threads that never started are in the pool's count.
constexpr int kWorkPollMs = 10;

} // namespace

struct KeptPoolThreads::Gate {
    QSemaphore running;
    QSemaphore release;
    std::atomic<int> ran = 0;
};

// Each task holds its thread until all are running, so that every task needs a thread of its own.
KeptPoolThreads::KeptPoolThreads(QThreadPool &threadPool, ThreadStartWait &wait)
    : pool(threadPool), gate(std::make_shared<Gate>()) {
    pool.setExpiryTimeout(-1);
    const int wanted = pool.maxThreadCount();
    int running = 0;
    while (running < wanted) {
        wait.UntilOneCan();
        pool.start([gate = gate] {
            ++gate->ran;
            gate->running.release();
            gate->release.acquire();
        });
        ++given;
        if (gate->running.tryAcquire(1, kStartWaitMs)) {
            ++running;
            continue;
        }
        // The pool counts a thread that never runs as busy for good: it may have one more.
        pool.setMaxThreadCount(pool.maxThreadCount() + 1);
    }
    gate->release.release(given);
}

int KeptPoolThreads::NeverStarted() const {
    return given - gate->ran;
}

// The pool's own wait ends only when it counts no thread busy, which never comes while a thread
// that never started is counted.
bool KeptPoolThreads::WaitForWork(int boundMs) const {
    if (NeverStarted() == 0)
        return pool.waitForDone(boundMs);
    for (const QDeadlineTimer bound(boundMs); pool.activeThreadCount() > NeverStarted();) {
        if (bound.hasExpired())
            return false;
        QThread::msleep(kWorkPollMs);
    }
    return true;
}
