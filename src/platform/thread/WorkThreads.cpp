/*
 * Keeps up to maximum detached threads serving one queue in Shared under its mutex; each thread
 * holds Shared, so it can outlive the WorkThreads object. Start queues a task and wakes an idle
 * thread, starts a new one, or runs the task itself. Serve takes tasks in order and ends after
 * kExpiryMs idle or once Stop is called; Stop waits for running to reach 0.
 */
#include "platform/thread/WorkThreads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

struct WorkThreads::Shared {
    std::mutex mutex;
    // Tells an idle thread that a task is queued or that the threads are to end.
    std::condition_variable work;
    // Tells Stop that a thread has ended.
    std::condition_variable ended;
    std::deque<std::function<void()>> tasks;
    int maximum = 1;
    QByteArray name;
    int running = 0;
    int idle = 0;
    bool stopping = false;
};

WorkThreads::WorkThreads(int maximum, const QString &name) : shared(std::make_shared<Shared>()) {
    shared->maximum = std::max(1, maximum);
    // The system keeps 15 bytes of a thread's name.
    shared->name = name.toUtf8().left(15);
}

WorkThreads::~WorkThreads() {
    Stop(kStopWaitMs);
}

void WorkThreads::Start(std::function<void()> task) {
    std::unique_lock lock(shared->mutex);
    // After Stop, tasks run on the caller's thread, so none is queued with no thread to serve it.
    if (shared->stopping) {
        lock.unlock();
        task();
        return;
    }
    shared->tasks.push_back(std::move(task));
    if (shared->idle > 0) {
        shared->work.notify_one();
        return;
    }
    if (shared->running < shared->maximum) {
        try {
            std::thread(Serve, shared).detach();
            ++shared->running;
            return;
        } catch (const std::system_error &) {
            // No thread can start now: a running one takes the task when it is free.
        }
    }
    // With no thread running and none able to start, the caller runs the task itself so it is not
    // left in the queue.
    if (shared->running > 0)
        return;
    std::function<void()> here = std::move(shared->tasks.back());
    shared->tasks.pop_back();
    lock.unlock();
    here();
}

void WorkThreads::Serve(const std::shared_ptr<Shared> &shared) {
    ::pthread_setname_np(::pthread_self(), shared->name.constData());
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (!shared->tasks.empty()) {
            std::function<void()> task = std::move(shared->tasks.front());
            shared->tasks.pop_front();
            lock.unlock();
            task();
            // The task is destroyed before the lock is taken again, so whatever it captured is
            // released outside the lock.
            task = nullptr;
            lock.lock();
            continue;
        }
        if (shared->stopping)
            break;
        ++shared->idle;
        const bool woken = shared->work.wait_for(lock, std::chrono::milliseconds(kExpiryMs),
                                                 [&] { return !shared->tasks.empty() || shared->stopping; });
        --shared->idle;
        // A timeout with nothing queued ends the thread; a later Start makes a new one.
        if (!woken)
            break;
    }
    --shared->running;
    shared->ended.notify_all();
}

bool WorkThreads::Stop(int boundMs) {
    std::unique_lock lock(shared->mutex);
    shared->stopping = true;
    shared->work.notify_all();
    return shared->ended.wait_for(lock, std::chrono::milliseconds(boundMs),
                                  [&] { return shared->running == 0; });
}
