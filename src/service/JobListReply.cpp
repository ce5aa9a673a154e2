// The replies to get_jobs: the current jobs and, with the history field, the job history. Both
// only add jobs that their stack does not hold yet. A reply is read into new jobs first, off the
// event loop when it comes from a post, and then added to its stack in one step.
#include "core/Message.h"
#include "core/ServerState.h"
#include "core/Text.h"
#include "service/QVAPIServerThread.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

void QVAPIServerThread::API_get_jobs() {
    ApplyJobs(TakeJobList(false), false);
}

void QVAPIServerThread::API_get_history() {
    ApplyJobs(TakeJobList(true), true);
}

QCoro::Task<> QVAPIServerThread::PrepareReply(const QDomDocument &doc) {
    preparedJobs = nullptr;
    const QDomElement root = doc.documentElement();
    if (!SameText(root.attribute(QStringLiteral("status")), QStringLiteral("successful")) ||
        !SameText(root.attribute(QStringLiteral("name")), QStringLiteral("get_jobs")))
        co_return;
    const bool history = !root.attribute(QStringLiteral("history")).isEmpty();
    // The future hands out copies of its result: a pointer, so that thousands of jobs are not copied.
    QFuture<std::shared_ptr<JobListReading>> reading =
        QtConcurrent::run([root, history, offset = state.tzoffset] {
            return std::make_shared<JobListReading>(JobListReading::Read(root, history, offset));
        });
    preparedJobs = co_await reading;
}

// The reading prepared for this reply, or one made now.
JobListReading QVAPIServerThread::TakeJobList(bool history) {
    const std::shared_ptr<JobListReading> prepared = std::exchange(preparedJobs, nullptr);
    if (prepared)
        return std::move(*prepared);
    return JobListReading::Read(QVAPIXML.documentElement(), history, state.tzoffset);
}

void QVAPIServerThread::ApplyJobs(JobListReading reading, bool history) {
    if (reading.receivedJobs)
        state.receivedJobs = *reading.receivedJobs;
    if (reading.historyPeriod)
        state.jobHistoryPeriod = *reading.historyPeriod;
    CaseInsensitiveMap<JobPtr> &stack = history ? state.historyStack : state.jobStack;
    const QList<JobPtr> added = stack.AddMissing(std::move(reading.jobs));
    if (history) {
        Message message;
        message.destination = QStringLiteral("history::bottom");
        message.AddToStack(state.messageStack);
        state.firstGetHistoryRan = true;
        return;
    }
    for (const JobPtr &job : added)
        state.jobnumberLength = std::max(state.jobnumberLength, int(job->jobnumber.size()));
    state.firstGetJobsRan = true;
}
