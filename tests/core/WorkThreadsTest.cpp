#include "platform/thread/WorkThreads.h"
#include "support/TaskLimit.h"

#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

Qt::HANDLE Here() {
    return QThread::currentThreadId();
}

} // namespace

// A task is never left to a thread that could not start (the process's tasks at their limit): with
// no thread running it runs at once on the caller's thread, else it waits for a running one.
TEST(WorkThreadsTest, ATaskRunsWhenNoThreadCanStart) {
    qvtest::TaskLimit tasks(::getpid());
    ASSERT_TRUE(tasks.Held()) << "no pids cgroup to hold the test in";
    WorkThreads threads(4, QStringLiteral("test work"));

    ASSERT_TRUE(tasks.Freeze());
    QFuture<Qt::HANDLE> alone = threads.Run(Here);
    ASSERT_TRUE(alone.isFinished());
    EXPECT_EQ(alone.result(), Here());

    ASSERT_TRUE(tasks.Lift());
    QSemaphore holding;
    QSemaphore hold;
    QFuture<Qt::HANDLE> first = threads.Run([&] {
        holding.release();
        hold.acquire();
        return Here();
    });
    holding.acquire();
    ASSERT_TRUE(tasks.Freeze());
    QFuture<Qt::HANDLE> queued = threads.Run(Here);
    EXPECT_FALSE(queued.isFinished());
    hold.release();
    EXPECT_NE(first.result(), Here());
    EXPECT_EQ(queued.result(), first.result());
    EXPECT_TRUE(tasks.Lift());
    EXPECT_TRUE(threads.Stop(WorkThreads::kStopWaitMs));
}

// Stop waits for the tasks given before it, at most its bound; tasks given after it run at once.
TEST(WorkThreadsTest, StopWaitsForTasksUnderWayWithinItsBound) {
    WorkThreads threads(2, QStringLiteral("test work"));
    QSemaphore hold;
    QSemaphore holding;
    threads.Start([&] {
        holding.release();
        hold.acquire();
    });
    holding.acquire();
    EXPECT_FALSE(threads.Stop(50));
    hold.release();
    EXPECT_TRUE(threads.Stop(WorkThreads::kStopWaitMs));
    QFuture<Qt::HANDLE> late = threads.Run(Here);
    ASSERT_TRUE(late.isFinished());
    EXPECT_EQ(late.result(), Here());
}
