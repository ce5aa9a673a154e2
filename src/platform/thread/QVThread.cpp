/*
 * Runs each thread's body as a coroutine on the event loop and ends it with a Killed exception
 * that Sleep and ThrowIfKilled raise once Kill has set its flag. RunBody catches Killed, clears
 * running and emits finished; KillAll waits for those signals in a local event loop.
 */
#include "platform/thread/QVThread.h"

#include <QCoroSignal>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
bool AnyRunning(const QList<QPointer<QVThread>> &threads) {
    return std::any_of(threads.begin(), threads.end(),
                       [](const QPointer<QVThread> &thread) { return thread && thread->IsRunning(); });
}
} // namespace

QVThread::QVThread(double scale, QObject *parent) : QObject(parent), timeScale(scale) {}

QVThread::~QVThread() = default;

bool QVThread::KillAll(const QObject &owner, int boundMs) {
    // QPointer lets AnyRunning skip a thread deleted while the loop runs.
    QList<QPointer<QVThread>> threads;
    for (QVThread *thread : owner.findChildren<QVThread *>())
        threads.append(thread);
    QEventLoop loop;
    for (const QPointer<QVThread> &thread : threads) {
        connect(thread, &QVThread::finished, &loop, [&loop, &threads] {
            if (!AnyRunning(threads))
                loop.quit();
        });
        thread->Kill();
    }
    // When no body is running, no finished signal would come, and without this check exec would
    // wait the whole boundMs.
    if (AnyRunning(threads)) {
        QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !AnyRunning(threads);
}

void QVThread::Run() {
    if (running)
        return;
    running = true;
    killed = false;
    // The body starts on the next turn of the event loop, so whatever started the thread finishes
    // first.
    QMetaObject::invokeMethod(
        this, [this] { body.emplace(RunBody()); }, Qt::QueuedConnection);
}

QCoro::Task<> QVThread::RunBody() {
    try {
        ThrowIfKilled();
        co_await Event_Run();
    } catch (const Killed &) {
    }
    running = false;
    emit finished();
}

void QVThread::Suspend() {
    suspended = true;
}

void QVThread::Resume() {
    suspended = false;
    emit stateChanged();
}

void QVThread::Kill() {
    // Signalled once only: a timed wait on a signal must not see it twice before it resumes.
    if (killed)
        return;
    killed = true;
    emit killRequested();
    emit stateChanged();
}

void QVThread::ThrowIfKilled() const {
    if (killed)
        throw Killed{};
}

QCoro::Task<> QVThread::Sleep(int ms) {
    ThrowIfKilled();
    // With ms 500 and timeScale 0.01 it waits 5 ms.
    const auto scaled = std::chrono::milliseconds(std::lround(ms * timeScale));
    // Waiting on killRequested with a timeout ends the sleep early when Kill is called during it.
    co_await qCoro(this, &QVThread::killRequested, scaled);
    ThrowIfKilled();
    while (suspended) {
        co_await qCoro(this, &QVThread::stateChanged);
        ThrowIfKilled();
    }
}
