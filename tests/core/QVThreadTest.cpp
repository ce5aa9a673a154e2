/*
 * Checks QVThread, a coroutine worker. Run starts the Event_Run body only after returning, Sleep
 * times are multiplied by the scale given to the constructor, and Kill, Suspend, Resume and the
 * static KillAll control the thread. CountingThread counts loop passes, each sleeping 10000 scaled
 * milliseconds. GatedThread instead waits on a QBuffer signal outside any Sleep. Tests poll with
 * qvtest::WaitUntil and always end with the thread no longer running.
 */
#include "platform/thread/QVThread.h"
#include "support/WaitUntil.h"

#include <QBuffer>
#include <QCoroSignal>

#include <gtest/gtest.h>

namespace {

// Counts its passes; each pass sleeps 10 s (scaled down by the tests).
class CountingThread : public QVThread {
public:
    // At the default scale one pass sleeps 10000 × 0.001 = 10 ms.
    explicit CountingThread(double scale = 0.001) : QVThread(scale) {}

    int passes = 0;

protected:
    QCoro::Task<> Event_Run() override {
        for (;;) {
            ++passes;
            co_await Sleep(10000);
        }
    }
};

class QVThreadTest : public ::testing::Test {};

} // namespace

TEST_F(QVThreadTest, RunReturnsBeforeTheBodyStarts) {
    CountingThread thread;
    thread.Run();
    EXPECT_TRUE(thread.IsRunning());
    // Zero passes right after Run shows that the body has not started yet.
    EXPECT_EQ(thread.passes, 0);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return thread.passes >= 3; }));
    thread.Kill();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }));
}

// The sleep lasts about three hours, far longer than the wait: the thread ends only if Kill cuts
// the sleep short.
TEST_F(QVThreadTest, KillEndsASleepAtOnce) {
    // 10000 × 1000 = 10,000,000 ms, close to 2.8 hours per sleep.
    CountingThread thread(1000.0);
    thread.Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return thread.passes == 1; }));
    thread.Kill();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.passes, 1);
}

TEST_F(QVThreadTest, KillBeforeTheBodyStartsRunsNothing) {
    CountingThread thread;
    thread.Run();
    // Kill comes before the body's first pass, so the body never counts one.
    thread.Kill();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.passes, 0);
}

TEST_F(QVThreadTest, SuspendHoldsTheThreadUntilResume) {
    CountingThread thread;
    thread.Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return thread.passes >= 1; }));
    thread.Suspend();
    // Allows one more pass for a pass already under way when Suspend was called.
    const int held = thread.passes + 1;
    // Just lets 100 ms pass. At 10 ms a pass, an ignored Suspend would add about ten passes.
    qvtest::WaitUntil([] { return false; }, 100);
    EXPECT_LE(thread.passes, held);
    thread.Resume();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return thread.passes > held; }));
    thread.Kill();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }));
}

namespace {

// Waits on its gate, outside any Sleep, as a thread does while other work is under way; then
// sleeps.
class GatedThread : public QVThread {
public:
    GatedThread() : QVThread(0.001) {}

    // Opens when something is written to it.
    QBuffer gate;
    bool waiting = false;

protected:
    QCoro::Task<> Event_Run() override {
        gate.open(QIODevice::ReadWrite);
        waiting = true;
        co_await qCoro(&gate, &QIODevice::readyRead);
        waiting = false;
        co_await Sleep(10000);
    }
};

} // namespace

// The owner holds two threads directly, and a third hangs under one of them, so KillAll must also
// reach grandchildren. The "starting" thread is killed before its body ever runs.
TEST_F(QVThreadTest, KillAllEndsEveryThreadUnderTheOwner) {
    QObject owner;
    auto *sleeping = new CountingThread;
    sleeping->setParent(&owner);
    auto *nested = new CountingThread;
    nested->setParent(sleeping);
    sleeping->Run();
    nested->Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return sleeping->passes >= 1 && nested->passes >= 1; }));
    auto *starting = new CountingThread;
    starting->setParent(&owner);
    starting->Run();

    // True once every thread under the owner has ended within the 30000 limit.
    EXPECT_TRUE(QVThread::KillAll(owner, 30000));
    for (const CountingThread *thread : {sleeping, nested, starting})
        EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(starting->passes, 0);
}

TEST_F(QVThreadTest, KillAllWaitsForAThreadToReachItsNextSleep) {
    QObject owner;
    auto *gated = new GatedThread;
    gated->setParent(&owner);
    gated->Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return gated->waiting; }));

    // The thread is waiting outside a Sleep, so the short KillAll fails and leaves it running.
    EXPECT_FALSE(QVThread::KillAll(owner, 50));
    EXPECT_TRUE(gated->IsRunning());
    // The write emits readyRead, so the thread passes its gate into Sleep, where the next KillAll
    // ends it.
    gated->gate.write("open");
    EXPECT_TRUE(QVThread::KillAll(owner, 30000));
    EXPECT_FALSE(gated->IsRunning());
    EXPECT_FALSE(gated->waiting);
}
