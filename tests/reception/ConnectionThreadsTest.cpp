#include "reception/upload/ConnectionThreads.h"
#include "core/DebugLog.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <sched.h>

namespace {

int OwnPolicy() {
    const int policy = ::sched_getscheduler(0);
    EXPECT_NE(policy, -1);
    return policy;
}

// The scheduling policy of the thread object lives on, read on that thread.
int PolicyOfThreadOf(QObject *object) {
    int policy = -1;
    QMetaObject::invokeMethod(
        object, [&policy] { policy = OwnPolicy(); }, Qt::BlockingQueuedConnection);
    return policy;
}

} // namespace

// Connections are opened on a few threads in turn, scheduled as the process is, and receive on
// others in the batch class; stopping deletes what each thread holds, moved or not.
TEST(ConnectionThreadsTest, ConnectionsOpenOnAFewThreadsAndReceiveOnOthersBelowThem) {
    DebugLog log;
    ConnectionThreads threads(log);
    ASSERT_TRUE(threads.Ready());
    const int openingCount = ConnectionThreads::OpeningCount(ConnectionThreads::CountUnderLimit(1 << 20));
    std::vector<QPointer<QObject>> opened;
    for (int i = 0; i < 2 * openingCount; ++i) {
        opened.emplace_back(new QObject);
        threads.Adopt(opened.back());
    }
    std::set<QThread *> openingThreads;
    for (const QPointer<QObject> &object : opened) {
        EXPECT_NE(object->thread(), QThread::currentThread());
        EXPECT_EQ(PolicyOfThreadOf(object), OwnPolicy());
        openingThreads.insert(object->thread());
    }
    EXPECT_EQ(int(openingThreads.size()), openingCount);

    const std::vector<QPointer<QObject>> moved(opened.begin(), opened.begin() + 2);
    for (QObject *object : moved)
        QMetaObject::invokeMethod(
            object, [&threads, object] { threads.ToBulk(object); }, Qt::BlockingQueuedConnection);
    for (QObject *object : moved) {
        EXPECT_FALSE(openingThreads.contains(object->thread()));
        EXPECT_EQ(PolicyOfThreadOf(object), SCHED_BATCH);
    }

    threads.Stop();
    for (const QPointer<QObject> &object : opened)
        EXPECT_TRUE(object.isNull());
}
