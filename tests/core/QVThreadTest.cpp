#include "platform/thread/QVThread.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// Counts its passes; each pass sleeps 10 s (scaled down by the tests).
class CountingThread : public QVThread {
public:
    int passes = 0;

protected:
    QCoro::Task<> Event_Run() override {
        for (;;) {
            ++passes;
            co_await Sleep(10000);
        }
    }
};

class QVThreadTest : public ::testing::Test {
protected:
    void SetUp() override { QVThread::SetTimeScale(0.001); }
    void TearDown() override { QVThread::SetTimeScale(1.0); }
};

} // namespace

TEST_F(QVThreadTest, RunReturnsBeforeTheBodyStarts) {
    CountingThread thread;
    thread.Run();
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(thread.passes, 0);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return thread.passes >= 3; }));
    thread.Kill();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }));
}

TEST_F(QVThreadTest, KillEndsASleepAtOnce) {
    QVThread::SetTimeScale(1.0);
    CountingThread thread;
    thread.Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return thread.passes == 1; }));
    QElapsedTimer timer;
    timer.start();
    thread.Kill();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(thread.passes, 1);
}

TEST_F(QVThreadTest, KillBeforeTheBodyStartsRunsNothing) {
    CountingThread thread;
    thread.Run();
    thread.Kill();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.passes, 0);
}

TEST_F(QVThreadTest, SuspendHoldsTheThreadUntilResume) {
    CountingThread thread;
    thread.Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return thread.passes >= 1; }));
    thread.Suspend();
    const int held = thread.passes + 1;
    qvtest::WaitUntil([] { return false; }, 100);
    EXPECT_LE(thread.passes, held);
    thread.Resume();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return thread.passes > held; }));
    thread.Kill();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }));
}
