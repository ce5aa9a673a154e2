#include "reception/upload/ConnectionThreads.h"
#include "core/DebugLog.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace {

int OwnNice() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    EXPECT_EQ(errno, 0);
    return nice;
}

// The nice value of the thread object lives on, read on that thread.
int NiceOfThreadOf(QObject *object) {
    int nice = 0;
    QMetaObject::invokeMethod(
        object, [&nice] { nice = OwnNice(); }, Qt::BlockingQueuedConnection);
    return nice;
}

} // namespace

// Connections are opened on one thread at the process's priority and receive on others at a lower
// one; stopping deletes what each thread holds, moved or not.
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
    EXPECT_EQ(NiceOfThreadOf(opening), OwnNice());

    for (QObject *object : {first.data(), second.data()})
        QMetaObject::invokeMethod(
            object, [&threads, object] { threads.ToBulk(object); }, Qt::BlockingQueuedConnection);
    const int bulkNice = std::min(OwnNice() + ConnectionThreads::kBulkNiceIncrement, 19);
    for (QObject *object : {first.data(), second.data()}) {
        EXPECT_NE(object->thread(), openingThread);
        EXPECT_EQ(NiceOfThreadOf(object), bulkNice);
    }
    EXPECT_EQ(NiceOfThreadOf(opening), OwnNice());

    threads.Stop();
    EXPECT_TRUE(opening.isNull());
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
}
