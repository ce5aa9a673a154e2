#include "reception/upload/ConnectionThreads.h"

#include "core/DebugLog.h"
#include "platform/thread/ThreadStartError.h"

#include <QDeadlineTimer>
#include <QSemaphore>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

std::size_t ThreadCount() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > rlim_t(std::numeric_limits<int>::max()))
        return std::size_t(ConnectionThreads::CountUnderLimit(std::numeric_limits<int>::max()));
    return std::size_t(ConnectionThreads::CountUnderLimit(int(limit.rlim_cur)));
}

// Puts the calling thread in the scheduler's batch class: it keeps its full share of the processor,
// but its wake-ups never preempt a running thread, such as an opening thread or the main loop. 0
// or the system's reason for not doing so.
int MarkOwnThreadBatch() {
    const sched_param parameter{};
    return ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &parameter);
}

} // namespace

ConnectionThreads::ConnectionThreads(DebugLog &debugLog) : log(debugLog) {}

// A bulk thread for each core and opening threads for half as many, and fewer under a low limit on
// open files, where each thread's wake-up descriptor would take a connection's room.
int ConnectionThreads::CountUnderLimit(int openFilesLimit) {
    const int cores = QThread::idealThreadCount();
    const int count =
        std::clamp(cores + std::clamp(cores / 2, 1, kMaximumOpeningThreads), 2, kMaximumThreads);
    return std::clamp(openFilesLimit / kOpenFilesPerThread, 1, count);
}

// A third of the threads, so that a full set keeps a bulk thread for each core.
int ConnectionThreads::OpeningCount(int count) {
    return std::clamp(count / 3, 1, kMaximumOpeningThreads);
}

ConnectionThreads::~ConnectionThreads() {
    Stop();
}

int ConnectionThreads::YetToStart() const {
    return int(ThreadCount() - std::min(threads.size(), ThreadCount()));
}

bool ConnectionThreads::Ready() {
    if (threads.size() < ThreadCount() && (!sinceFailure.isValid() || sinceFailure.hasExpired(kRetryMs)))
        StartMissing();
    return !threads.empty();
}

// A thread makes its event loop, and the descriptors that wake it, as it starts: that is waited
// for here, so that none is left to start later, when descriptors may be short and failing to make
// them would end the process.
void ConnectionThreads::StartMissing() {
    QSemaphore started;
    std::atomic<int> policyError = 0;
    int starting = 0;
    if (threads.empty()) {
        const QMutexLocker lock(&mutex);
        openings = std::size_t(OpeningCount(int(ThreadCount())));
    }
    while (threads.size() < ThreadCount()) {
        if (const int error = ThreadStartError(); error != 0) {
            Lacking(error);
            break;
        }
        const bool bulk = threads.size() >= openings;
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("connections %1").arg(threads.size()));
        QObject::connect(
            thread.get(), &QThread::started, thread.get(),
            [&started, &policyError, bulk] {
                if (const int error = bulk ? MarkOwnThreadBatch() : 0; error != 0)
                    policyError = error;
                started.release();
            },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        thread->start();
        if (!thread->isRunning()) {
            Lacking(EAGAIN);
            break;
        }
        const QMutexLocker lock(&mutex);
        threads.push_back(std::move(thread));
        ++starting;
    }
    started.acquire(starting);
    // The bulk threads are then scheduled as the opening threads are.
    if (policyError != 0)
        log.Report(QStringLiteral("cannot put a connection thread in the batch class: ") +
                       QString::fromLocal8Bit(std::strerror(policyError)),
                   0);
    if (threads.size() == ThreadCount())
        sinceFailure.invalidate();
}

void ConnectionThreads::Lacking(int error) {
    if (!sinceFailure.isValid())
        log.Report(QStringLiteral("cannot start a connection thread: ") +
                       QString::fromLocal8Bit(std::strerror(error)),
                   0);
    sinceFailure.start();
}

void ConnectionThreads::Adopt(QObject *object) {
    QThread *opening = threads[nextOpening % std::min(threads.size(), openings)].get();
    nextOpening = (nextOpening + 1) % openings;
    object->moveToThread(opening);
    DeleteWhenEnded(opening, object);
}

void ConnectionThreads::ToBulk(QObject *object) {
    QThread *bulk = nullptr;
    {
        const QMutexLocker lock(&mutex);
        if (threads.size() <= openings)
            return;
        bulk = threads[openings + next % (threads.size() - openings)].get();
        next = (next + 1) % (threads.size() - openings);
    }
    QObject::disconnect(object->thread(), &QThread::finished, object, nullptr);
    object->moveToThread(bulk);
    DeleteWhenEnded(bulk, object);
}

// Deleted on its own thread as that thread ends, by a direct call: a deleteLater would be lost if
// the threads stopped while the application object is being destroyed, as Qt then drops posted
// events undelivered.
void ConnectionThreads::DeleteWhenEnded(QThread *thread, QObject *object) {
    QObject::connect(thread, &QThread::finished, object, [object] { delete object; });
}

void ConnectionThreads::Stop() {
    const std::size_t opening = std::min(threads.size(), openings);
    for (std::size_t i = 0; i < opening; ++i)
        threads[i]->quit();
    for (std::size_t i = 0; i < opening; ++i)
        StopThread(threads[i]);
    for (std::size_t i = opening; i < threads.size(); ++i)
        threads[i]->quit();
    for (std::size_t i = opening; i < threads.size(); ++i)
        StopThread(threads[i]);
    const QMutexLocker lock(&mutex);
    threads.clear();
    openings = 0;
    nextOpening = 0;
    next = 0;
}

void ConnectionThreads::StopThread(std::unique_ptr<QThread> &thread) {
    if (thread->wait(QDeadlineTimer(kStopWaitMs)))
        return;
    // Deleting a running thread would end the process; it is left to the process's exit.
    log.Report(QStringLiteral("connection thread did not end: ") + thread->objectName(), 0);
    (void)thread.release();
}
