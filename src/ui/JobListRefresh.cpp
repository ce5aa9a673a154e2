// The job and history lists: mirrored from the job stores on every pass, with the reports of
// completed jobs, the operator's acceptances and the two job status lines.
#include "ui/UIThread.h"

#include "core/Clock.h"
#include "core/Globals.h"
#include "core/Message.h"
#include "core/Server.h"
#include "service/QVAPICoreThread.h"
#include "ui/ListBox.h"
#include "ui/MainWindow.h"

#include <QDateTime>

namespace {

constexpr int progressColumn = 1;
constexpr int jobNumberColumn = 2;
constexpr int clientColumn = 3;
constexpr int dateColumn = 4;
constexpr int bytesColumn = 5;

bool IsStatus(const JobPtr &job, const QString &status) {
    return SameText(job->status, status);
}

// The job number as the lists show it: filled with leading zeros to the longest job number seen.
// The job keeps its number as given, which names its folder.
QString PaddedJobNumber(const Job &job) {
    return job.jobnumber.rightJustified(Server::jobnumberLength, '0');
}

// The last update as SQL date-time text; the current local time when the job has none. A text
// that is no date is shown as it is.
QString DateText(const QString &lastupdate) {
    if (lastupdate.isEmpty())
        return Clock::NowSql();
    QDateTime date = Clock::FromSql(lastupdate);
    if (!date.isValid())
        date = QDateTime::fromString(lastupdate, QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? Clock::ToSql(date) : lastupdate;
}

void LogJob(const QString &key, const Job &job) {
    Globals::Debug(key, 3);
    Globals::Debug(job.juuid, 3);
    Globals::Debug(job.jobnumber, 4);
    Globals::Debug(QString::number(job.progress), 4);
    Globals::Debug(QString::number(job.bytes), 4);
    Globals::Debug(job.clientname, 4);
    Globals::Debug(job.lastupdate, 4);
}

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
    for (int row = 0; row < list->RowCount(); ++row)
        if (SameText(list->Cell(row, 0), key))
            return row;
    return -1;
}

QCoro::Task<> UIThread::UpdateJobList() {
    MainWindow *window = MainWindow::Instance();
    Globals::Debug(QStringLiteral("jobstack length: ") + QString::number(Server::jobStack.Count()), 2);
    ackedjobs.clear();
    const QList<QString> keys = Server::jobStack.Keys();
    for (const QString &key : keys) {
        const JobPtr job = Server::jobStack.Value(key);
        if (!job)
            continue; // accepted and removed while this walk gave way
        Server::historyStack.Insert(key, job);
        LogJob(key, *job);
        UpdateJobProgress(window->JobList, job, false);
        UpdateJobProgress(window->HistoryList, job, true);
        co_await GiveWay();
    }
    // Rows are found by their key, so each list is sorted once, when the walk is done.
    if (!keys.isEmpty()) {
        window->JobList->Sort();
        window->HistoryList->Sort();
    }
    if (!ackedjobs.isEmpty()) {
        ackedjobs.chop(1);
        Globals::theAPIThread->AckJob(ackedjobs);
        UpdateDockOrTray();
        CheckJobLimits();
    }
    CheckJobLimits();
}

void UIThread::UpdateJobProgress(ListBox *list, const JobPtr &job, bool history) {
    int row = GetListboxRow(list, job->juuid);
    if (IsStatus(job, JobStatus::accepted)) {
        if (!history) {
            Globals::Debug(QStringLiteral("job ") + job->jobnumber + QStringLiteral(" has been acked"), 2);
            ackedjobs += job->juuid + ',';
            job->RemoveFromStack();
            if (row >= 0)
                list->RemoveRow(row);
        }
    } else {
        if (row < 0) {
            list->AddRow(job->juuid);
            row = list->LastIndex();
        }
        if (list->Cell(row, progressColumn).toInt() < job->progress) {
            list->SetCell(row, progressColumn, QString::number(job->progress));
            Globals::Debug(QStringLiteral("progress for job %1 = %2").arg(job->jobnumber).arg(job->progress),
                           3);
        }
        if (!job->jobnumber.isEmpty())
            list->SetCell(row, jobNumberColumn,
                          job->progress > 99
                              ? PaddedJobNumber(*job)
                              : QStringLiteral("%1 (%2%)").arg(PaddedJobNumber(*job)).arg(job->progress));
        if (!job->clientname.isEmpty())
            list->SetCell(row, clientColumn, job->clientname);
        list->SetCell(row, dateColumn, DateText(job->lastupdate));
        if (job->bytes > 0)
            list->SetCell(row, bytesColumn, QString::number(job->bytes));
    }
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
        job->server_complete = true;
        UpdateDockOrTray();
    }
}

QCoro::Task<> UIThread::UpdateHistoryList() {
    ListBox *list = MainWindow::Instance()->HistoryList;
    Globals::Debug(QStringLiteral("historyStack length: ") + QString::number(Server::historyStack.Count()),
                   3);
    for (const QString &key : Server::historyStack.Keys()) {
        const JobPtr job = Server::historyStack.Value(key);
        if (job && GetListboxRow(list, key) < 0) {
            LogJob(key, *job);
            list->AddRow(job->juuid);
            const int row = list->LastIndex();
            list->SetCell(row, progressColumn, QString::number(job->progress).rightJustified(3, '0'));
            list->SetCell(row, jobNumberColumn, PaddedJobNumber(*job));
            list->SetCell(row, clientColumn, job->clientname);
            list->SetCell(row, dateColumn, job->lastupdate);
            list->SetCell(row, bytesColumn, QString::number(job->bytes));
        }
        co_await GiveWay();
    }
    list->Sort();
    historyBuilt = true;
}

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
