// Qt's raster painting hands the parts of a large fill to the global thread pool and waits for
// them; the pool's threads are kept so that painting never waits for a thread to start.
#include "platform/thread/KeptPoolThreads.h"
#include "FailCall.h"
#include "platform/thread/ThreadStartError.h"
#include "support/TaskLimit.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

qsizetype Tasks() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Whether this process's number of tasks stays the same for settledMs, within a generous while.
bool TasksSettle(int settledMs) {
    qsizetype last = -1;
    QElapsedTimer unchanged;
    return qvtest::WaitUntil(
        [&] {
            if (const qsizetype now = Tasks(); now != last) {
                last = now;
                unchanged.start();
            }
            return unchanged.elapsed() >= settledMs;
        },
        120000);
}

// Translucent antialiased shapes over a large image: the raster engine splits such fills.
QImage Painted() {
    QImage image(1200, 1200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(image.rect(), QColor(0, 0, 255, 128));
    painter.setBrush(QColor(255, 0, 0, 160));
    painter.drawEllipse(image.rect().adjusted(10, 10, -10, -10));
    painter.setPen(QPen(QColor(0, 128, 0, 200), 9));
    for (int y = 0; y < image.height(); y += 40)
        painter.drawLine(0, y, image.width(), y + 300);
    return image;
}

// Ends the process, failing, when painting has not ended within a generous while: a task whose
// thread never started leaves the painter waiting for good.
class HangWatch {
public:
    HangWatch()
        : watcher([this] {
              std::unique_lock lock(mutex);
              if (!changed.wait_for(lock, std::chrono::minutes(2), [this] { return done; })) {
                  std::fprintf(stderr, "painting still waits for the thread pool after 2 minutes\n");
                  std::_Exit(1);
              }
          }) {}
    ~HangWatch() {
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_one();
        watcher.join();
    }
    HangWatch(const HangWatch &) = delete;
    HangWatch &operator=(const HangWatch &) = delete;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread watcher;
};

} // namespace

// With the threads kept, painting goes on when no thread can start: at start-up, where Keep waits
// until one can and says so once, and long after idle threads of the pool would have ended (its
// expiry, shortened here, has passed many times over when the tasks have settled).
TEST(KeptPoolThreadsTest, PaintingGoesOnWhenNoThreadCanStart) {
    QThreadPool &pool = *QThreadPool::globalInstance();
    pool.setExpiryTimeout(20);
    const QImage expected = Painted();

    qvtest::TaskLimit tasks(::getpid());
    ASSERT_TRUE(tasks.Held()) << "no pids cgroup to hold the test in";
    // The thread that lifts the limit once Keep has been refused one.
    std::mutex mutex;
    std::condition_variable refused;
    int lacking = 0;
    std::thread lifter([&] {
        std::unique_lock lock(mutex);
        refused.wait(lock, [&] { return lacking > 0; });
        tasks.Lift();
    });
    ASSERT_TRUE(tasks.Freeze());
    ThreadStartWait wait([&](int error) {
        EXPECT_EQ(error, EAGAIN);
        const std::lock_guard lock(mutex);
        ++lacking;
        refused.notify_one();
    });
    const KeptPoolThreads kept(pool, wait);
    lifter.join();
    EXPECT_EQ(lacking, 1);
    EXPECT_EQ(pool.expiryTimeout(), -1);

    EXPECT_TRUE(Painted() == expected);
    ASSERT_TRUE(TasksSettle(1000));
    const HangWatch watch;
    ASSERT_TRUE(tasks.Freeze());
    EXPECT_TRUE(Painted() == expected);
    tasks.Lift();
}

// A thread whose start fails just after the check that one can start (its place under a limit on
// tasks taken by another process meanwhile) never runs, and the pool counts it busy for good. It
// is replaced, and the wait for the pool's work waits for the work that runs, not for it.
TEST(KeptPoolThreadsTest, AThreadThatNeverStartedHoldsUpNoWaitForWork) {
    // Left to the end of the process: its own wait for its work, as it goes, would never end.
    static QThreadPool *const leftToTheEnd = new QThreadPool;
    QThreadPool &pool = *leftToTheEnd;
    pool.setMaxThreadCount(2);
    ThreadStartWait wait([](int error) { ADD_FAILURE() << "no thread could start: " << error; });
    // The first start is the check's, the second the pool's first thread.
    qv_fail_arm("pthread_create", EAGAIN, 2, 1, nullptr);
    const KeptPoolThreads kept(pool, wait);
    ASSERT_EQ(qv_fail_count(), 1);
    qv_fail_arm("", 0, 0, 0, nullptr);
    EXPECT_EQ(kept.NeverStarted(), 1);

    QSemaphore running;
    QSemaphore release;
    pool.start([&] {
        running.release();
        release.acquire();
    });
    running.acquire();
    EXPECT_FALSE(kept.WaitForWork(50));
    release.release();
    EXPECT_TRUE(kept.WaitForWork(60000));
}
