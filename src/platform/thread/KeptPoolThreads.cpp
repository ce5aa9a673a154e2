#include "platform/thread/KeptPoolThreads.h"

#include "platform/thread/ThreadStartError.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace KeptPoolThreads {

namespace {

// How long a task given to the pool may take to start before its thread is taken as one that
// could not start. A thread that was only slow is kept as well: the pool then has one more.
constexpr int kStartWaitMs = 2000;

} // namespace

// Each task holds its thread until all are running, so that every task needs a thread of its own.
void Keep(QThreadPool &pool, const std::function<void(int error)> &lacking) {
    struct Gate {
        QSemaphore running;
        QSemaphore release;
    };
    const auto gate = std::make_shared<Gate>();
    pool.setExpiryTimeout(-1);
    const int wanted = pool.maxThreadCount();
    int running = 0;
    int given = 0;
    bool said = false;
    while (running < wanted) {
        if (const int error = ThreadStartError(); error != 0) {
            if (!std::exchange(said, true))
                lacking(error);
            QThread::msleep(kRetryMs);
            continue;
        }
        pool.start([gate] {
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

} // namespace KeptPoolThreads
