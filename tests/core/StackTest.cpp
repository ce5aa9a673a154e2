#include "core/Server.h"
#include "support/QtPrinters.h"
#include "support/SharedState.h"

#include <gtest/gtest.h>

class StackTest : public ::testing::Test {
protected:
    void SetUp() override { qvtest::ResetSharedState(); }

    static JobPtr MakeJob(const QString &juuid, const QString &status = JobStatus::sending) {
        auto job = std::make_shared<Job>();
        job->juuid = juuid;
        job->status = status;
        return job;
    }
};

TEST_F(StackTest, AddingAJobUnderAKnownJuuidReplacesIt) {
    const JobPtr first = MakeJob(QStringLiteral("j1"));
    const JobPtr second = MakeJob(QStringLiteral("J1"), JobStatus::completed);
    first->AddToStack();
    second->AddToStack();
    ASSERT_EQ(Server::jobStack.Count(), 1);
    EXPECT_EQ(Server::jobStack.Value(QStringLiteral("j1")), second);
}

TEST_F(StackTest, JobStackAndHistoryShareOneObject) {
    const JobPtr job = MakeJob(QStringLiteral("j1"));
    job->AddToStack();
    Server::jobStack.Value(QStringLiteral("j1"))->AddToHistoryStack();
    Server::historyStack.Value(QStringLiteral("j1"))->status = JobStatus::accepted;
    EXPECT_EQ(Server::jobStack.Value(QStringLiteral("j1"))->status, JobStatus::accepted);
}

TEST_F(StackTest, RemovingAJobLeavesHistoryAndIgnoresAnAbsentJuuid) {
    const JobPtr job = MakeJob(QStringLiteral("j1"));
    job->AddToStack();
    job->AddToHistoryStack();
    job->RemoveFromStack();
    job->RemoveFromStack();
    EXPECT_TRUE(Server::jobStack.IsEmpty());
    EXPECT_EQ(Server::historyStack.Value(QStringLiteral("j1")), job);
}

TEST_F(StackTest, AddingAClientUnderAKnownCuuidReplacesIt) {
    auto first = std::make_shared<Client>();
    first->cuuid = QStringLiteral("c1");
    first->name = QStringLiteral("Old");
    auto second = std::make_shared<Client>(*first);
    second->name = QStringLiteral("New");
    first->AddToStack();
    second->AddToStack();
    ASSERT_EQ(Server::clientStack.Count(), 1);
    EXPECT_EQ(Server::clientStack.Value(QStringLiteral("C1"))->name, QStringLiteral("New"));
}

TEST_F(StackTest, JobBytesHoldMoreThanThirtyTwoBits) {
    Job job;
    job.bytes = (qint64(1) << 33) + 5;
    EXPECT_EQ(job.bytes, 8589934597);
}

TEST_F(StackTest, SnapshotStaysWholeWhileTheStackChanges) {
    MakeJob(QStringLiteral("a"))->AddToStack();
    MakeJob(QStringLiteral("b"))->AddToStack();
    const QList<JobPtr> snapshot = Server::jobStack.Values();
    for (const JobPtr &job : snapshot)
        job->RemoveFromStack();
    EXPECT_EQ(snapshot.size(), 2);
    EXPECT_TRUE(Server::jobStack.IsEmpty());
}
