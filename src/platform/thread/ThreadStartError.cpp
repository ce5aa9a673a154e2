#include "platform/thread/ThreadStartError.h"

#include <QThread>

#include <string>
#include <utility>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

int ThreadStartError() {
    pthread_t probe{};
    pid_t probeTask = 0;
    const int error = ::pthread_create(
        &probe, nullptr,
        [](void *task) -> void * {
            *static_cast<pid_t *>(task) = ::gettid();
            return nullptr;
        },
        &probeTask);
    if (error != 0)
        return error;
    ::pthread_join(probe, nullptr);
    // The join returns as the thread ends, a moment before the system releases its task and with
    // it the task's place under the limit.
    const std::string task = "/proc/self/task/" + std::to_string(probeTask);
    while (::access(task.c_str(), F_OK) == 0)
        ::sched_yield();
    return 0;
}

ThreadStartWait::ThreadStartWait(std::function<void(int error)> lackingThread)
    : lacking(std::move(lackingThread)) {}

void ThreadStartWait::UntilOneCan() {
    while (const int error = ThreadStartError()) {
        if (!std::exchange(said, true))
            lacking(error);
        QThread::msleep(kRetryMs);
    }
}
