#pragma once

#include <functional>

// 0 when a thread can be made now, else the system's reason (EAGAIN at the system's or a cgroup's
// limit on tasks). QThread::start says only that it failed, and QThreadPool not even that: a
// thread that ends at once tells the reason first. It returns once that thread has left the
// process, so that the place it took under a limit on tasks is free again for the next start.
int ThreadStartError();

// Waits out a shortage of threads, saying so once however often it is asked to wait.
class ThreadStartWait {
public:
    // How long it waits between tries while no thread can start.
    static constexpr int kRetryMs = 100;

    // lacking is called once, with the system's reason, at the first try that finds no thread.
    explicit ThreadStartWait(std::function<void(int error)> lacking);

    // Returns once a thread can start.
    void UntilOneCan();

private:
    std::function<void(int error)> lacking;
    bool said = false;
};
