#include "reception/ConnectionThreads.h"

#include "core/DebugLog.h"
#include "platform/thread/ThreadStartError.h"

#include <QDeadlineTimer>
#include <QSemaphore>

#include <algorithm>
#include <cstring>

namespace {

std::size_t ThreadCount() {
    return std::size_t(std::clamp(QThread::idealThreadCount(), 2, ConnectionThreads::kMaximumThreads));
}

} // namespace

ConnectionThreads::ConnectionThreads(DebugLog &debugLog) : log(debugLog) {}

ConnectionThreads::~ConnectionThreads() {
    Stop();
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
    int starting = 0;
    while (threads.size() < ThreadCount()) {
        if (const int error = ThreadStartError(); error != 0) {
            Lacking(error);
            break;
        }
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("connections %1").arg(threads.size()));
        QObject::connect(
            thread.get(), &QThread::started, thread.get(), [&started] { started.release(); },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        thread->start();
        if (!thread->isRunning()) {
            Lacking(EAGAIN);
            break;
        }
        threads.push_back(std::move(thread));
        ++starting;
    }
    started.acquire(starting);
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
    QThread *thread = threads[next % threads.size()].get();
    next = (next + 1) % threads.size();
    object->moveToThread(thread);
    // Deleted on its own thread as that thread ends, by a direct call: a deleteLater would be lost
    // if the threads stopped while the application object is being destroyed, as Qt then drops
    // posted events undelivered.
    QObject::connect(thread, &QThread::finished, object, [object] { delete object; });
}

void ConnectionThreads::Stop() {
    for (const auto &thread : threads)
        thread->quit();
    for (auto &thread : threads) {
        if (thread->wait(QDeadlineTimer(kStopWaitMs)))
            continue;
        // Deleting a running thread would end the process; it is left to the process's exit.
        log.Report(QStringLiteral("connection thread did not end: ") + thread->objectName(), 0);
        (void)thread.release();
    }
    threads.clear();
    next = 0;
}
