// The job and history lists: mirrored from the job stores on every pass, with the reports of
// completed jobs, the operator's acceptances and the two job status lines.
#include "ui/JobLists.h"

#include "core/Message.h"
#include "core/ServerState.h"
#include "core/Text.h"
#include "ui/ListBox.h"
#include "ui/UIThread.h"
#include "ui/WalkSlice.h"

#include <utility>

namespace {

bool IsStatus(const JobPtr &job, const QString &status) {
    return SameText(job->status, status);
}

// Logs to the given log; nothing is written unless level 3 is on, and the job's fields beyond key
// and juuid go at level 4.
void LogJob(DebugLog &log, const QString &key, const Job &job) {
    if (!log.Logs(3))
        return;
    log.Debug(key, 3);
    log.Debug(job.juuid, 3);
    log.Debug(job.jobnumber, 4);
    log.Debug(QString::number(job.progress), 4);
    log.Debug(QString::number(job.bytes), 4);
    log.Debug(job.clientname, 4);
    log.Debug(job.lastupdate, 4);
}

// Builds one status-line message from an untranslated key with %name% placeholders, fills each
// parm, and pushes it onto messageStack for destination.
void PostStatusLine(QList<Message> &messageStack, const QString &key, const QString &destination,
                    const Translator::Parms &parms = {}) {
    Message message;
    message.message = key;
    message.destination = destination;
    for (const auto &[name, value] : parms)
        message.Parm(name, value);
    message.AddToStack(messageStack);
}

} // namespace

// Keeps references to owner, serverState and centralService, and binds each row set to its own
// list box.
JobLists::JobLists(UIThread &owner, ServerState &serverState, PartLink<CentralService> &centralService,
                   ListBox *jobBox, ListBox *historyBox)
    : thread(owner), state(serverState), service(centralService), jobList(jobBox), historyList(historyBox),
      jobRows(jobBox, serverState), historyRows(historyBox, serverState) {}

// Any list other than historyList is answered from the job rows; a row made during this walk
// reports -1 until its list's Flush.
int JobLists::GetListboxRow(const ListBox *list, const QString &key) const {
    return list == historyList ? historyRows.RowOf(key) : jobRows.RowOf(key);
}

JobRows &JobLists::RowsOf(const ListBox *list) {
    return list == historyList ? historyRows : jobRows;
}

// Only marks the jobs accepted in both stores; a juuid that neither store holds is skipped. The
// removal from the stack, the row removal and the acknowledgement happen in the next
// UpdateJobList.
void JobLists::Accept(ServerState &serverState, const QStringList &juuids) {
    for (const QString &juuid : juuids)
        for (CaseInsensitiveMap<JobPtr> *store : {&serverState.jobStack, &serverState.historyStack})
            if (JobPtr *job = store->Find(juuid))
                (*job)->status = JobStatus::accepted;
}

// Walks a snapshot of the job-stack keys: each job is put into the history stack, then refreshed
// in the job list and in the history list. Accepted jobs are taken out during the walk and
// acknowledged together at the end, followed by the status lines.
QCoro::Task<> JobLists::UpdateJobList() {
    state.log.Debug(QStringLiteral("jobstack length: ") + QString::number(state.jobStack.Count()), 2);
    // UpdateJobProgress appends accepted juuids here during the walk, so each pass starts from
    // empty.
    ackedjobs.clear();
    // Job numbers are shown padded to the longest one seen, in every row of both lists.
    jobRows.SetNumberWidth(state.jobnumberLength);
    historyRows.SetNumberWidth(state.jobnumberLength);
    // A snapshot, because accepted jobs leave the stack and other code may change it while the
    // walk gives way.
    const QList<QString> keys = state.jobStack.Keys();
    WalkSlice slice;
    for (const QString &key : keys) {
        const JobPtr job = state.jobStack.Value(key);
        if (!job)
            continue; // accepted and removed while this walk gave way
        // Compared by pointer, so a job object replaced in the job stack replaces the history
        // entry too.
        if (state.historyStack.Value(key) != job)
            state.historyStack.Insert(key, job);
        LogJob(state.log, key, *job);
        UpdateJobProgress(jobList, job, false);
        UpdateJobProgress(historyList, job, true);
        // Yields to the event loop once the slice's time is spent, so that a long walk keeps the
        // window responsive.
        if (slice.Used())
            co_await thread.GiveWay();
    }
    // New rows join the lists, and each list is sorted, once, when the walk is done: rows are
    // found by their key, not by their place. With thousands of rows each list takes a slice.
    // A named array: it lives in the coroutine's frame across the awaits below.
    const std::pair<JobRows *, ListBox *> lists[] = {{&jobRows, jobList}, {&historyRows, historyList}};
    for (const auto &[rows, list] : lists) {
        // Flushed before sorting so that the new rows are sorted along with the others.
        rows->Flush();
        list->Sort();
        if (slice.Used())
            co_await thread.GiveWay();
    }
    if (!ackedjobs.isEmpty()) {
        // Drops the trailing comma, so "a,b," is sent as "a,b".
        ackedjobs.chop(1);
        service->AckJob(ackedjobs);
        thread.UpdateDockOrTray();
        CheckJobLimits();
    }
    CheckJobLimits();
}

// On the job-list call, an accepted job is removed from the job stack and from its rows, and its
// juuid is queued in ackedjobs; on the history call it is not touched. Other jobs are shown. A
// completed job goes to the service once, which server_complete records.
void JobLists::UpdateJobProgress(ListBox *list, const JobPtr &job, bool history) {
    JobRows &rows = RowsOf(list);
    if (IsStatus(job, JobStatus::accepted)) {
        if (!history) {
            state.log.Debug(QStringLiteral("job ") + job->jobnumber + QStringLiteral(" has been acked"), 2);
            ackedjobs += job->juuid + ',';
            job->RemoveFromStack(state.jobStack);
            rows.Remove(job->juuid);
        }
    } else {
        rows.Show(*job);
    }
    if (state.log.Logs(4))
        state.log.Debug(QStringLiteral("UI pass UpdateJobProgress: ") + QString::number(thread.pass), 4);
    if (!history && IsStatus(job, JobStatus::completed) && !job->server_complete) {
        state.log.Debug(QStringLiteral("loading onto the api"), 2);
        state.log.Debug(QStringLiteral("parms: %1, %2, %3, %4")
                            .arg(job->juuid)
                            .arg(job->bytes)
                            .arg(job->progress)
                            .arg(job->status),
                        2);
        service->AddJob(job->juuid, QString::number(job->bytes), QString::number(job->progress), job->status);
        job->server_complete = true;
        thread.UpdateDockOrTray();
    }
}

// Adds rows only for history keys that have none; rows already present are kept current by
// UpdateJobList. historyBuilt becomes true after the new rows are flushed and the list is sorted.
QCoro::Task<> JobLists::UpdateHistoryList() {
    JobRows &rows = historyRows;
    rows.SetNumberWidth(state.jobnumberLength);
    state.log.Debug(QStringLiteral("historyStack length: ") + QString::number(state.historyStack.Count()), 3);
    WalkSlice slice;
    for (const QString &key : state.historyStack.Keys()) {
        const JobPtr job = state.historyStack.Value(key);
        if (job && !rows.Has(key)) {
            LogJob(state.log, key, *job);
            rows.AddHistoryRow(*job);
        }
        if (slice.Used())
            co_await thread.GiveWay();
    }
    rows.Flush();
    historyList->Sort();
    historyBuilt = true;
}

// Counts jobs at progress 100 whose status is completed or accepted: a completed job at 99 is not
// counted, but an accepted one at 100 is. The log level is read once, before the walk.
int JobLists::GetCompleteJobsCount(const CaseInsensitiveMap<JobPtr> &store, DebugLog &log) {
    int count = 0;
    const bool logging = log.Logs(4);
    store.ForEachValue([&count, &log, logging](const JobPtr &job) {
        if (logging)
            log.Debug(QStringLiteral("GetCompleteJobsCount: %1:%2").arg(job->progress).arg(job->status), 4);
        if (job->progress == 100 &&
            (SameText(job->status, JobStatus::completed) || SameText(job->status, JobStatus::accepted)))
            ++count;
        if (logging)
            log.Debug(QStringLiteral("GetCompleteJobsCount: itemCount = ") + QString::number(count), 4);
    });
    return count;
}

// Posts the history line from the history stack's count, which is stored in receivedJobs, and the
// jobs line from the job stack's count; only a count of exactly 1 takes the singular text.
void JobLists::CheckJobLimits() {
    state.receivedJobs = GetCompleteJobsCount(state.historyStack, state.log);
    const QString days = QString::number(state.jobHistoryPeriod);
    if (state.receivedJobs == 1)
        PostStatusLine(state.messageStack, QStringLiteral("You have received 1 job in the last %days% days"),
                       QStringLiteral("history::bottom"), {{QStringLiteral("days"), days}});
    else
        PostStatusLine(
            state.messageStack, QStringLiteral("You have received %jobs% jobs in the last %days% days"),
            QStringLiteral("history::bottom"),
            {{QStringLiteral("days"), days}, {QStringLiteral("jobs"), QString::number(state.receivedJobs)}});

    const int newJobs = GetCompleteJobsCount(state.jobStack, state.log);
    const QString jobsLine = QStringLiteral("jobs::bottom");
    // With no clients, the jobs line asks for one whatever the count.
    if (state.clientStack.IsEmpty())
        PostStatusLine(state.messageStack, QStringLiteral("You need to create clients to receive transfers"),
                       jobsLine);
    else if (newJobs == 1)
        PostStatusLine(state.messageStack, QStringLiteral("You have 1 new job"), jobsLine);
    else if (newJobs == 0)
        PostStatusLine(state.messageStack, QStringLiteral("You have no new jobs"), jobsLine);
    else
        PostStatusLine(state.messageStack, QStringLiteral("You have %new_jobs% new jobs"), jobsLine,
                       {{QStringLiteral("new_jobs"), QString::number(newJobs)}});
}
