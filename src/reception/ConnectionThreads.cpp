#include "reception/ConnectionThreads.h"

#include "core/DebugLog.h"

#include <QDeadlineTimer>
#include <QSemaphore>

#include <algorithm>

namespace {

int ThreadCount() {
    return std::clamp(QThread::idealThreadCount(), 2, 16);
}

} // namespace

ConnectionThreads::ConnectionThreads(DebugLog &debugLog) : log(debugLog) {}

ConnectionThreads::~ConnectionThreads() {
    Stop();
}

void ConnectionThreads::Adopt(QObject *object) {
    if (threads.empty()) {
        // A thread makes its event loop, and the descriptors that wake it, as it starts: that is
        // waited for here, so that none is left to start later, when descriptors may be short and
        // failing to make them would end the process.
        QSemaphore started;
        for (int i = 0; i < ThreadCount(); ++i) {
            threads.push_back(std::make_unique<QThread>());
            threads.back()->setObjectName(QStringLiteral("connections %1").arg(i));
            QObject::connect(
                threads.back().get(), &QThread::started, threads.back().get(),
                [&started] { started.release(); },
                Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
            threads.back()->start();
        }
        started.acquire(int(threads.size()));
    }
    QThread *thread = threads[next].get();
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
