#pragma once

#include <memory>

class QThreadPool;
class ThreadStartWait;

// A QThreadPool never runs a task whose thread could not start, and whoever waits for that task
// waits for good: Qt's raster painting waits on the global pool for the parts of a fill it hands
// out, and the steps run with QtConcurrent wait on it too. KeptPoolThreads starts every thread the
// pool may have and keeps them (no expiry), so that no task handed to it later needs a thread to
// start: each goes to an idle thread or waits for a busy one.
class KeptPoolThreads {
public:
    // Starts and keeps pool's threads, waiting with wait while none can start.
    KeptPoolThreads(QThreadPool &pool, ThreadStartWait &wait);

    // Threads whose start failed although a thread could start just before: the pool counts each
    // as busy for good, so its own wait for its work (also the application's, as it ends) never
    // ends.
    int NeverStarted() const;

    // Waits at most boundMs until no work runs in the pool, leaving aside the threads that never
    // started; returns whether none runs.
    bool WaitForWork(int boundMs) const;

private:
    struct Gate;

    QThreadPool &pool;
    std::shared_ptr<Gate> gate;
    int given = 0;
};
