#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>

// Runs tasks on threads of its own, at most maximum at once: a task that finds no idle thread
// starts one, and a thread idle for kExpiryMs ends. A thread that cannot start (the system's limit on
// tasks) strands no task, unlike in a QThreadPool, which then never runs it: the task waits for a
// thread already running, or, when none runs, runs at once on the caller's thread.
class WorkThreads {
public:
    static constexpr int kExpiryMs = 30000;
    static constexpr int kStopWaitMs = 30000;

    // name names the threads (cut to what the system keeps).
    WorkThreads(int maximum, const QString &name);
    // Stops, waiting at most kStopWaitMs.
    ~WorkThreads();
    WorkThreads(const WorkThreads &) = delete;
    WorkThreads &operator=(const WorkThreads &) = delete;

    // Hands task to an idle thread, else to a new one, else as said above.
    void Start(std::function<void()> task);

    // Runs work as Start does; the future gives its result.
    template <typename Work> QFuture<std::invoke_result_t<Work>> Run(Work work) {
        using Result = std::invoke_result_t<Work>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        Start([promise, work = std::move(work)]() mutable {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                promise->addResult(work());
            promise->finish();
        });
        return future;
    }

    // Lets the threads end once the tasks given so far have run, and waits for that at most
    // boundMs; returns whether they all ended. Tasks given later run on the caller's thread.
    bool Stop(int boundMs);

private:
    struct Shared;
    static void Serve(const std::shared_ptr<Shared> &shared);

    // Shared with the threads, which may outlast this object when Stop's wait runs out.
    std::shared_ptr<Shared> shared;
};
