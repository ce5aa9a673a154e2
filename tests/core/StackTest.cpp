#include "core/LegacyState.h"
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
    first->AddToStack(LegacyState().jobStack);
    second->AddToStack(LegacyState().jobStack);
    ASSERT_EQ(LegacyState().jobStack.Count(), 1);
    EXPECT_EQ(LegacyState().jobStack.Value(QStringLiteral("j1")), second);
}

TEST_F(StackTest, JobStackAndHistoryShareOneObject) {
    const JobPtr job = MakeJob(QStringLiteral("j1"));
    job->AddToStack(LegacyState().jobStack);
    LegacyState().jobStack.Value(QStringLiteral("j1"))->AddToHistoryStack(LegacyState().historyStack);
    LegacyState().historyStack.Value(QStringLiteral("j1"))->status = JobStatus::accepted;
    EXPECT_EQ(LegacyState().jobStack.Value(QStringLiteral("j1"))->status, JobStatus::accepted);
}

TEST_F(StackTest, RemovingAJobLeavesHistoryAndIgnoresAnAbsentJuuid) {
    const JobPtr job = MakeJob(QStringLiteral("j1"));
    job->AddToStack(LegacyState().jobStack);
    job->AddToHistoryStack(LegacyState().historyStack);
    job->RemoveFromStack(LegacyState().jobStack);
    job->RemoveFromStack(LegacyState().jobStack);
    EXPECT_TRUE(LegacyState().jobStack.IsEmpty());
    EXPECT_EQ(LegacyState().historyStack.Value(QStringLiteral("j1")), job);
}

TEST_F(StackTest, AddingAClientUnderAKnownCuuidReplacesIt) {
    auto first = std::make_shared<Client>();
    first->cuuid = QStringLiteral("c1");
    first->name = QStringLiteral("Old");
    auto second = std::make_shared<Client>(*first);
    second->name = QStringLiteral("New");
    first->AddToStack(LegacyState().clientStack);
    second->AddToStack(LegacyState().clientStack);
    ASSERT_EQ(LegacyState().clientStack.Count(), 1);
    EXPECT_EQ(LegacyState().clientStack.Value(QStringLiteral("C1"))->name, QStringLiteral("New"));
}

TEST_F(StackTest, JobBytesHoldMoreThanThirtyTwoBits) {
    Job job;
    job.bytes = (qint64(1) << 33) + 5;
    EXPECT_EQ(job.bytes, 8589934597);
}

TEST_F(StackTest, SnapshotStaysWholeWhileTheStackChanges) {
    MakeJob(QStringLiteral("a"))->AddToStack(LegacyState().jobStack);
    MakeJob(QStringLiteral("b"))->AddToStack(LegacyState().jobStack);
    const QList<JobPtr> snapshot = LegacyState().jobStack.Values();
    for (const JobPtr &job : snapshot)
        job->RemoveFromStack(LegacyState().jobStack);
    EXPECT_EQ(snapshot.size(), 2);
    EXPECT_TRUE(LegacyState().jobStack.IsEmpty());
}
