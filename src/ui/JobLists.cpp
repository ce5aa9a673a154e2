// The job and history lists: mirrored from the job stores on every pass, with the reports of
// completed jobs, the operator's acceptances and the two job status lines.
#include "ui/JobLists.h"

#include "core/Globals.h"
#include "core/LegacyState.h"
#include "core/Message.h"
#include "service/QVAPICoreThread.h"
#include "ui/ListBox.h"
#include "ui/UIThread.h"
#include "ui/WalkSlice.h"

#include <utility>

namespace {

bool IsStatus(const JobPtr &job, const QString &status) {
    return SameText(job->status, status);
}

void LogJob(const QString &key, const Job &job) {
    if (!LegacyState().log.Logs(3))
        return;
    LegacyState().log.Debug(key, 3);
    LegacyState().log.Debug(job.juuid, 3);
    LegacyState().log.Debug(job.jobnumber, 4);
    LegacyState().log.Debug(QString::number(job.progress), 4);
    LegacyState().log.Debug(QString::number(job.bytes), 4);
    LegacyState().log.Debug(job.clientname, 4);
    LegacyState().log.Debug(job.lastupdate, 4);
}

void PostStatusLine(const QString &key, const QString &destination, const Translator::Parms &parms = {}) {
    Message message;
    message.message = key;
    message.destination = destination;
    for (const auto &[name, value] : parms)
        message.Parm(name, value);
    message.AddToStack(LegacyState().messageStack);
}

} // namespace

JobLists::JobLists(UIThread &owner, ListBox *jobBox, ListBox *historyBox)
    : thread(owner), jobList(jobBox), historyList(historyBox), jobRows(jobBox), historyRows(historyBox) {}

int JobLists::GetListboxRow(const ListBox *list, const QString &key) const {
    return list == historyList ? historyRows.RowOf(key) : jobRows.RowOf(key);
}

JobRows &JobLists::RowsOf(const ListBox *list) {
    return list == historyList ? historyRows : jobRows;
}

void JobLists::Accept(const QStringList &juuids) {
    for (const QString &juuid : juuids)
        for (CaseInsensitiveMap<JobPtr> *store : {&LegacyState().jobStack, &LegacyState().historyStack})
            if (JobPtr *job = store->Find(juuid))
                (*job)->status = JobStatus::accepted;
}

QCoro::Task<> JobLists::UpdateJobList() {
    LegacyState().log.Debug(
        QStringLiteral("jobstack length: ") + QString::number(LegacyState().jobStack.Count()), 2);
    ackedjobs.clear();
    // Job numbers are shown padded to the longest one seen, in every row of both lists.
    jobRows.SetNumberWidth(LegacyState().jobnumberLength);
    historyRows.SetNumberWidth(LegacyState().jobnumberLength);
    const QList<QString> keys = LegacyState().jobStack.Keys();
    WalkSlice slice;
    for (const QString &key : keys) {
        const JobPtr job = LegacyState().jobStack.Value(key);
        if (!job)
            continue; // accepted and removed while this walk gave way
        if (LegacyState().historyStack.Value(key) != job)
            LegacyState().historyStack.Insert(key, job);
        LogJob(key, *job);
        UpdateJobProgress(jobList, job, false);
        UpdateJobProgress(historyList, job, true);
        if (slice.Used())
            co_await thread.GiveWay();
    }
    // New rows join the lists, and each list is sorted, once, when the walk is done: rows are
    // found by their key, not by their place. With thousands of rows each list takes a slice.
    // A named array: it lives in the coroutine's frame across the awaits below.
    const std::pair<JobRows *, ListBox *> lists[] = {{&jobRows, jobList}, {&historyRows, historyList}};
    for (const auto &[rows, list] : lists) {
        rows->Flush();
        list->Sort();
        if (slice.Used())
            co_await thread.GiveWay();
    }
    if (!ackedjobs.isEmpty()) {
        ackedjobs.chop(1);
        LegacyState().theAPIThread->AckJob(ackedjobs);
        thread.UpdateDockOrTray();
        CheckJobLimits();
    }
    CheckJobLimits();
}

void JobLists::UpdateJobProgress(ListBox *list, const JobPtr &job, bool history) {
    JobRows &rows = RowsOf(list);
    if (IsStatus(job, JobStatus::accepted)) {
        if (!history) {
            LegacyState().log.Debug(
                QStringLiteral("job ") + job->jobnumber + QStringLiteral(" has been acked"), 2);
            ackedjobs += job->juuid + ',';
            job->RemoveFromStack(LegacyState().jobStack);
            rows.Remove(job->juuid);
        }
    } else {
        rows.Show(*job);
    }
    if (LegacyState().log.Logs(4))
        LegacyState().log.Debug(QStringLiteral("UI pass UpdateJobProgress: ") + QString::number(thread.pass),
                                4);
    if (!history && IsStatus(job, JobStatus::completed) && !job->server_complete) {
        LegacyState().log.Debug(QStringLiteral("loading onto the api"), 2);
        LegacyState().log.Debug(QStringLiteral("parms: %1, %2, %3, %4")
                                    .arg(job->juuid)
                                    .arg(job->bytes)
                                    .arg(job->progress)
                                    .arg(job->status),
                                2);
        LegacyState().theAPIThread->AddJob(job->juuid, QString::number(job->bytes),
                                           QString::number(job->progress), job->status);
        job->server_complete = true;
        thread.UpdateDockOrTray();
    }
}

QCoro::Task<> JobLists::UpdateHistoryList() {
    JobRows &rows = historyRows;
    rows.SetNumberWidth(LegacyState().jobnumberLength);
    LegacyState().log.Debug(
        QStringLiteral("historyStack length: ") + QString::number(LegacyState().historyStack.Count()), 3);
    WalkSlice slice;
    for (const QString &key : LegacyState().historyStack.Keys()) {
        const JobPtr job = LegacyState().historyStack.Value(key);
        if (job && !rows.Has(key)) {
            LogJob(key, *job);
            rows.AddHistoryRow(*job);
        }
        if (slice.Used())
            co_await thread.GiveWay();
    }
    rows.Flush();
    historyList->Sort();
    historyBuilt = true;
}

int JobLists::GetCompleteJobsCount(const CaseInsensitiveMap<JobPtr> &store) {
    int count = 0;
    const bool logging = LegacyState().log.Logs(4);
    store.ForEachValue([&count, logging](const JobPtr &job) {
        if (logging)
            LegacyState().log.Debug(
                QStringLiteral("GetCompleteJobsCount: %1:%2").arg(job->progress).arg(job->status), 4);
        if (job->progress == 100 &&
            (SameText(job->status, JobStatus::completed) || SameText(job->status, JobStatus::accepted)))
            ++count;
        if (logging)
            LegacyState().log.Debug(
                QStringLiteral("GetCompleteJobsCount: itemCount = ") + QString::number(count), 4);
    });
    return count;
}

void JobLists::CheckJobLimits() {
    LegacyState().receivedJobs = GetCompleteJobsCount(LegacyState().historyStack);
    const QString days = QString::number(LegacyState().jobHistoryPeriod);
    if (LegacyState().receivedJobs == 1)
        PostStatusLine(QStringLiteral("You have received 1 job in the last %days% days"),
                       QStringLiteral("history::bottom"), {{QStringLiteral("days"), days}});
    else
        PostStatusLine(QStringLiteral("You have received %jobs% jobs in the last %days% days"),
                       QStringLiteral("history::bottom"),
                       {{QStringLiteral("days"), days},
                        {QStringLiteral("jobs"), QString::number(LegacyState().receivedJobs)}});

    const int newJobs = GetCompleteJobsCount(LegacyState().jobStack);
    const QString jobsLine = QStringLiteral("jobs::bottom");
    if (LegacyState().clientStack.IsEmpty())
        PostStatusLine(QStringLiteral("You need to create clients to receive transfers"), jobsLine);
    else if (newJobs == 1)
        PostStatusLine(QStringLiteral("You have 1 new job"), jobsLine);
    else if (newJobs == 0)
        PostStatusLine(QStringLiteral("You have no new jobs"), jobsLine);
    else
        PostStatusLine(QStringLiteral("You have %new_jobs% new jobs"), jobsLine,
                       {{QStringLiteral("new_jobs"), QString::number(newJobs)}});
}
