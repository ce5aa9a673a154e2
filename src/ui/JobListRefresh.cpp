// The job and history lists: mirrored from the job stores on every pass, with the reports of
// completed jobs, the operator's acceptances and the two job status lines.
#include "ui/UIThread.h"

#include "core/Globals.h"
#include "core/Message.h"
#include "core/Server.h"
#include "service/QVAPICoreThread.h"
#include "ui/JobRows.h"
#include "ui/ListBox.h"
#include "ui/MainWindow.h"

#include <QElapsedTimer>

namespace {

bool IsStatus(const JobPtr &job, const QString &status) {
    return SameText(job->status, status);
}

// Writes nothing below log level 3; the key and juuid are level 3 messages, and the job's other
// fields are level 4.
void LogJob(const QString &key, const Job &job) {
    if (!Globals::Logs(3))
        return;
    Globals::Debug(key, 3);
    Globals::Debug(job.juuid, 3);
    Globals::Debug(job.jobnumber, 4);
    Globals::Debug(QString::number(job.progress), 4);
    Globals::Debug(QString::number(job.bytes), 4);
    Globals::Debug(job.clientname, 4);
    Globals::Debug(job.lastupdate, 4);
}

// The key is an untranslated text with %name% placeholders; each parm fills one, and the message
// is queued for the status line named by destination.
void PostStatusLine(const QString &key, const QString &destination, const Translator::Parms &parms = {}) {
    Message message;
    message.message = key;
    message.destination = destination;
    for (const auto &[name, value] : parms)
        message.Parm(name, value);
    message.AddToStack();
}

} // namespace

int UIThread::GetListboxRow(const ListBox *list, const QString &key) {
    return list->RowOf(key);
}

// Both row sets are created together on first use and bound to the main window's lists, so the
// window must exist by then; any list other than the history list maps to the job rows.
JobRows &UIThread::RowsOf(const ListBox *list) {
    if (!jobRows) {
        MainWindow *window = MainWindow::Instance();
        jobRows = std::make_unique<JobRows>(window->JobList);
        historyRows = std::make_unique<JobRows>(window->HistoryList);
    }
    return list == MainWindow::Instance()->HistoryList ? *historyRows : *jobRows;
}

// Walks a snapshot of the job stack's keys, copies each job into the history stack, and refreshes
// its row in both lists; accepted jobs are removed and their juuids gathered into ackedjobs, which
// is sent to the API at the end.
QCoro::Task<> UIThread::UpdateJobList() {
    MainWindow *window = MainWindow::Instance();
    Globals::Debug(QStringLiteral("jobstack length: ") + QString::number(Server::jobStack.Count()), 2);
    // UpdateJobProgress appends to ackedjobs during the walk, so it must start empty on each pass.
    ackedjobs.clear();
    // Job numbers are shown padded to the longest one seen, in every row of both lists.
    RowsOf(window->JobList).SetNumberWidth(Server::jobnumberLength);
    RowsOf(window->HistoryList).SetNumberWidth(Server::jobnumberLength);
    const QList<QString> keys = Server::jobStack.Keys();
    QElapsedTimer slice;
    slice.start();
    for (const QString &key : keys) {
        const JobPtr job = Server::jobStack.Value(key);
        if (!job)
            continue; // accepted and removed while this walk gave way
        // Compared by pointer, so a job object replaced in the job stack also replaces the history
        // entry.
        if (Server::historyStack.Value(key) != job)
            Server::historyStack.Insert(key, job);
        LogJob(key, *job);
        UpdateJobProgress(window->JobList, job, false);
        UpdateJobProgress(window->HistoryList, job, true);
        // Once the time slice is spent, the walk yields to the event loop, which is why the store
        // can change under it.
        if (SliceUsed(slice))
            co_await GiveWay();
    }
    // Rows are found by their key, so each list is sorted once, when the walk is done.
    window->JobList->Sort();
    window->HistoryList->Sort();
    // Drops the trailing comma, so "a,b," becomes "a,b".
    if (!ackedjobs.isEmpty()) {
        ackedjobs.chop(1);
        Globals::theAPIThread->AckJob(ackedjobs);
        UpdateDockOrTray();
        CheckJobLimits();
    }
    CheckJobLimits();
}

// In the job list, an accepted job loses its store entry and its row and is queued for
// acknowledgement; in the history list its row is left alone. Any other status is shown. A
// completed job is reported to the API once, and only on the job-list call.
void UIThread::UpdateJobProgress(ListBox *list, const JobPtr &job, bool history) {
    JobRows &rows = RowsOf(list);
    if (IsStatus(job, JobStatus::accepted)) {
        if (!history) {
            Globals::Debug(QStringLiteral("job ") + job->jobnumber + QStringLiteral(" has been acked"), 2);
            // Each juuid is followed by a comma; UpdateJobList removes the last one before
            // sending.
            ackedjobs += job->juuid + ',';
            job->RemoveFromStack();
            rows.Remove(job->juuid);
        }
    } else {
        rows.Show(*job);
    }
    if (Globals::Logs(4))
        Globals::Debug(QStringLiteral("UI pass UpdateJobProgress: ") + QString::number(pass), 4);
    if (!history && IsStatus(job, JobStatus::completed) && !job->server_complete) {
        Globals::Debug(QStringLiteral("loading onto the api"), 2);
        Globals::Debug(QStringLiteral("parms: %1, %2, %3, %4")
                           .arg(job->juuid)
                           .arg(job->bytes)
                           .arg(job->progress)
                           .arg(job->status),
                       2);
        Globals::theAPIThread->AddJob(job->juuid, QString::number(job->bytes), QString::number(job->progress),
                                      job->status);
        // Set after the report so that no later pass sends the same job again.
        job->server_complete = true;
        UpdateDockOrTray();
    }
}

// Adds a row for each history job that has none yet and leaves existing rows to UpdateJobList;
// historyBuilt is set only after the list is sorted.
QCoro::Task<> UIThread::UpdateHistoryList() {
    ListBox *list = MainWindow::Instance()->HistoryList;
    JobRows &rows = RowsOf(list);
    rows.SetNumberWidth(Server::jobnumberLength);
    Globals::Debug(QStringLiteral("historyStack length: ") + QString::number(Server::historyStack.Count()),
                   3);
    QElapsedTimer slice;
    slice.start();
    for (const QString &key : Server::historyStack.Keys()) {
        const JobPtr job = Server::historyStack.Value(key);
        if (job && !rows.Has(key)) {
            LogJob(key, *job);
            rows.AddHistoryRow(*job);
        }
        if (SliceUsed(slice))
            co_await GiveWay();
    }
    list->Sort();
    historyBuilt = true;
}

// The received count comes from the history stack and is stored in Server::receivedJobs; only
// exactly 1 takes the singular text, so 0 reads "You have received 0 jobs".
void UIThread::CheckJobLimits() {
    Server::receivedJobs = GetCompleteJobsCount(Server::historyStack);
    const QString days = QString::number(Server::jobHistoryPeriod);
    if (Server::receivedJobs == 1)
        PostStatusLine(QStringLiteral("You have received 1 job in the last %days% days"),
                       QStringLiteral("history::bottom"), {{QStringLiteral("days"), days}});
    else
        PostStatusLine(QStringLiteral("You have received %jobs% jobs in the last %days% days"),
                       QStringLiteral("history::bottom"),
                       {{QStringLiteral("days"), days},
                        {QStringLiteral("jobs"), QString::number(Server::receivedJobs)}});

    const int newJobs = GetCompleteJobsCount(Server::jobStack);
    const QString jobsLine = QStringLiteral("jobs::bottom");
    // The missing-clients text wins over any job count.
    if (Server::clientStack.IsEmpty())
        PostStatusLine(QStringLiteral("You need to create clients to receive transfers"), jobsLine);
    else if (newJobs == 1)
        PostStatusLine(QStringLiteral("You have 1 new job"), jobsLine);
    else if (newJobs == 0)
        PostStatusLine(QStringLiteral("You have no new jobs"), jobsLine);
    else
        PostStatusLine(QStringLiteral("You have %new_jobs% new jobs"), jobsLine,
                       {{QStringLiteral("new_jobs"), QString::number(newJobs)}});
}
