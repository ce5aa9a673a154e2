#include "reception/upload/ConnectionThreads.h"
#include "core/DebugLog.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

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

// Connections are opened on one thread scheduled as the process is and receive on others in the
// batch class; stopping deletes what each thread holds, moved or not.
TEST(ConnectionThreadsTest, ConnectionsOpenOnOneThreadAndReceiveOnOthersBelowIt) {
    DebugLog log;
    ConnectionThreads threads(log);
    ASSERT_TRUE(threads.Ready());
    QPointer<QObject> opening(new QObject);
    QPointer<QObject> first(new QObject);
    QPointer<QObject> second(new QObject);
    for (QObject *object : {opening.data(), first.data(), second.data()})
        threads.Adopt(object);
    QThread *openingThread = opening->thread();
    EXPECT_NE(openingThread, QThread::currentThread());
    EXPECT_EQ(first->thread(), openingThread);
    EXPECT_EQ(second->thread(), openingThread);
    EXPECT_EQ(PolicyOfThreadOf(opening), OwnPolicy());

    for (QObject *object : {first.data(), second.data()})
        QMetaObject::invokeMethod(
            object, [&threads, object] { threads.ToBulk(object); }, Qt::BlockingQueuedConnection);
    for (QObject *object : {first.data(), second.data()}) {
        EXPECT_NE(object->thread(), openingThread);
        EXPECT_EQ(PolicyOfThreadOf(object), SCHED_BATCH);
    }
    EXPECT_EQ(PolicyOfThreadOf(opening), OwnPolicy());

    threads.Stop();
    EXPECT_TRUE(opening.isNull());
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
}
