#include "core/ServerState.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

class StackTest : public ::testing::Test {
protected:
    ServerState state;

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
    first->AddToStack(state.jobStack);
    second->AddToStack(state.jobStack);
    ASSERT_EQ(state.jobStack.Count(), 1);
    EXPECT_EQ(state.jobStack.Value(QStringLiteral("j1")), second);
}

TEST_F(StackTest, JobStackAndHistoryShareOneObject) {
    const JobPtr job = MakeJob(QStringLiteral("j1"));
    job->AddToStack(state.jobStack);
    state.jobStack.Value(QStringLiteral("j1"))->AddToHistoryStack(state.historyStack);
    state.historyStack.Value(QStringLiteral("j1"))->status = JobStatus::accepted;
    EXPECT_EQ(state.jobStack.Value(QStringLiteral("j1"))->status, JobStatus::accepted);
}

TEST_F(StackTest, RemovingAJobLeavesHistoryAndIgnoresAnAbsentJuuid) {
    const JobPtr job = MakeJob(QStringLiteral("j1"));
    job->AddToStack(state.jobStack);
    job->AddToHistoryStack(state.historyStack);
    job->RemoveFromStack(state.jobStack);
    job->RemoveFromStack(state.jobStack);
    EXPECT_TRUE(state.jobStack.IsEmpty());
    EXPECT_EQ(state.historyStack.Value(QStringLiteral("j1")), job);
}

TEST_F(StackTest, AddingAClientUnderAKnownCuuidReplacesIt) {
    auto first = std::make_shared<Client>();
    first->cuuid = QStringLiteral("c1");
    first->name = QStringLiteral("Old");
    auto second = std::make_shared<Client>(*first);
    second->name = QStringLiteral("New");
    first->AddToStack(state.clientStack);
    second->AddToStack(state.clientStack);
    ASSERT_EQ(state.clientStack.Count(), 1);
    EXPECT_EQ(state.clientStack.Value(QStringLiteral("C1"))->name, QStringLiteral("New"));
}

TEST_F(StackTest, SnapshotStaysWholeWhileTheStackChanges) {
    MakeJob(QStringLiteral("a"))->AddToStack(state.jobStack);
    MakeJob(QStringLiteral("b"))->AddToStack(state.jobStack);
    const QList<JobPtr> snapshot = state.jobStack.Values();
    for (const JobPtr &job : snapshot)
        job->RemoveFromStack(state.jobStack);
    EXPECT_EQ(snapshot.size(), 2);
    EXPECT_TRUE(state.jobStack.IsEmpty());
}
