/*
 * Runs the interface thread's refresh passes one at a time on a fresh main window and checks the
 * list rows, status lines and queued server commands they produce. Jobs, clients and history are
 * placed in the state's stores, then JobPass, HistoryPass or ClientPass runs the matching
 * coroutine to completion. Commands the passes send are read back from the API thread's command
 * stack. That stack is never drained, so Queued shows everything sent since SetUp.
 */
#include "core/CentralService.h"
#include "core/Globals.h"
#include "core/PartLink.h"
#include "core/PortListener.h"
#include "core/ServerState.h"
#include "core/Translator.h"
#include "service/QVAPIServerThread.h"
#include "support/QtPrinters.h"
#include "ui/ClientRows.h"
#include "ui/JobLists.h"
#include "ui/ListBox.h"
#include "ui/MainWindow.h"
#include "ui/QVStaticText.h"
#include "ui/UIThread.h"

#include <QCoroTask>
#include <QStackedWidget>
#include <QStyle>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The refresh operations of the interface thread, run one at a time on a fresh window. The
// central-service thread is not running: what the operations queue stays in its queue.
class RefreshPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Links the service to the API thread, so commands the passes send land in
        // api.commandStack for Queued to read.
        service.Attach(&api);
        // Registers the window's labels as message destinations, which the status-line and message
        // tests need.
        thread.SetupUIObjects();
        thread.MakeBounceDockTimer();
    }

    // By default a job has bytes 1234, client "Alice" and an SQL-style last update date, as in the
    // expected rows.
    static JobPtr MakeJob(const QString &juuid, const QString &number, int progress, const QString &status,
                          qint64 bytes = 1234, const QString &lastupdate = "2024-03-05 10:11:12") {
        auto job = std::make_shared<Job>();
        job->juuid = juuid;
        job->jobnumber = number;
        job->progress = progress;
        job->status = status;
        job->bytes = bytes;
        job->clientname = "Alice";
        job->lastupdate = lastupdate;
        return job;
    }

    JobPtr AddJob(const QString &juuid, const QString &number, int progress, const QString &status) {
        JobPtr job = MakeJob(juuid, number, progress, status);
        job->AddToStack(state.jobStack);
        return job;
    }

    ClientPtr AddClient(const QString &cuuid, const QString &name) {
        auto client = std::make_shared<Client>();
        client->cuuid = cuuid;
        client->name = name;
        client->email = name.toLower() + "@example.com";
        client->lang = "en";
        client->date_activity = "2024-03-05 10:11:12";
        client->AddToStack(state.clientStack);
        return client;
    }

    // waitFor runs the coroutine to completion, so each pass has finished before the test reads
    // its effects.
    void JobPass() { QCoro::waitFor(thread.Jobs().UpdateJobList()); }
    void ClientPass() { QCoro::waitFor(thread.Clients().UpdateClientList()); }
    void HistoryPass() { QCoro::waitFor(thread.Jobs().UpdateHistoryList()); }
    // Finds a row by its key column, not its position, so it still works after the list is sorted.
    int RowOf(const ListBox *list, const QString &key) { return thread.Jobs().GetListboxRow(list, key); }

    // Every queued command as "name field=value ..." without the posted identity fields.
    QStringList Queued() const {
        QStringList lines;
        for (const QueuedCommand &entry : api.commandStack) {
            QString line = entry.command;
            for (const auto &field : entry.data.Fields())
                line += " " + field.name + "=" + field.value;
            lines << line;
        }
        return lines;
    }

    // Cells joined with " | " in column order: key, progress, job number, client, date, bytes.
    static QString Row(const ListBox *list, int row) {
        QStringList cells;
        for (int column = 0; column < list->columnCount(); ++column)
            cells << list->Cell(row, column);
        return cells.join(" | ");
    }

    static QStringList Column(const ListBox *list, int column) {
        QStringList cells;
        for (int row = 0; row < list->RowCount(); ++row)
            cells << list->Cell(row, column);
        return cells;
    }

    static QStringList Rows(const ListBox *list) {
        QStringList rows;
        for (int row = 0; row < list->RowCount(); ++row)
            rows << Row(list, row);
        return rows;
    }

    // The status lines once the queued messages have been shown.
    QString ShownStatus(QVStaticText *label) {
        // Status lines are queued as messages, so they must be processed before the label shows
        // them.
        Globals::ProcessMessages(state);
        return label->text();
    }

    ServerState state;
    PartLink<CentralService> service;
    PartLink<PortListener> noListener;
    // Declared before thread, which is built from *window; members are initialised in declaration
    // order.
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(state, service);
    QVAPIServerThread api{state, noListener};
    UIThread thread{state, service, *window};
};

TEST_F(RefreshPassTest, JobRowsShowEachJobInBothLists) {
    struct Case {
        const char *name;
        JobPtr job;
        const char *row;
    };
    const Case cases[] = {
        {"new upload", MakeJob("j1", "42", 0, JobStatus::sending),
         "j1 |  | 42 (0%) | Alice | 2024-03-05 10:11:12 | 1234"},
        {"half sent", MakeJob("j2", "43", 57, JobStatus::sending),
         "j2 | 57 | 43 (57%) | Alice | 2024-03-05 10:11:12 | 1234"},
        {"unzipping", MakeJob("j3", "44", 100, JobStatus::unzipping),
         "j3 | 100 | 44 | Alice | 2024-03-05 10:11:12 | 1234"},
        {"no number, no bytes", MakeJob("j4", "", 10, JobStatus::sending, 0),
         "j4 | 10 |  | Alice | 2024-03-05 10:11:12 | "},
        {"date not sql", MakeJob("j5", "46", 100, JobStatus::completed, 5, "yesterday"),
         "j5 | 100 | 46 | Alice | yesterday | 5"},
    };
    for (const Case &c : cases) {
        // Marked as already reported, so the pass queues no add_job and Queued stays empty.
        c.job->server_complete = true;
        c.job->AddToStack(state.jobStack);
    }
    JobPass();
    for (const Case &c : cases) {
        // Assumes each juuid appears in both lists after one job pass.
        const int jobRow = RowOf(window->JobList, c.job->juuid);
        const int historyRow = RowOf(window->HistoryList, c.job->juuid);
        ASSERT_GE(jobRow, 0) << c.name;
        EXPECT_EQ(Row(window->JobList, jobRow).toStdString(), c.row) << c.name;
        EXPECT_EQ(Row(window->HistoryList, historyRow).toStdString(), c.row) << c.name;
        // The job pass also puts each job in the history store, the same object rather than a
        // copy.
        EXPECT_EQ(state.historyStack.Value(c.job->juuid), c.job) << c.name << ": one object in both stores";
    }
    EXPECT_TRUE(Queued().isEmpty());
}

TEST_F(RefreshPassTest, ProgressColumnOnlyRisesWhileThePercentageFollowsTheJob) {
    JobPtr job = AddJob("j1", "42", 57, JobStatus::sending);
    JobPass();
    // A lower progress keeps the column at its highest value (57) while the percentage shows 30.
    job->progress = 30;
    JobPass();
    EXPECT_EQ(Row(window->JobList, 0), "j1 | 57 | 42 (30%) | Alice | 2024-03-05 10:11:12 | 1234");
}

TEST_F(RefreshPassTest, JobWithoutLastUpdateShowsTheCurrentTime) {
    JobPtr job = AddJob("j1", "42", 57, JobStatus::sending);
    job->lastupdate.clear();
    // One second of slack, since the shown time has whole-second precision.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    JobPass();
    const QDateTime shown = QDateTime::fromString(window->JobList->Cell(0, 4), "yyyy-MM-dd HH:mm:ss");
    EXPECT_TRUE(shown.isValid());
    EXPECT_GE(shown, before);
}

TEST_F(RefreshPassTest, JobNumbersArePaddedOnlyInTheLists) {
    // Numbers shorter than 5 digits are zero-padded; longer ones are shown whole.
    state.jobnumberLength = 5;
    JobPtr short1 = AddJob("j1", "42", 57, JobStatus::sending);
    JobPtr long1 = AddJob("j2", "1234567", 100, JobStatus::unzipping);
    JobPass();
    // The job keeps its number as given: it names the job folder.
    EXPECT_EQ(short1->jobnumber, "42");
    EXPECT_EQ(long1->jobnumber, "1234567");
    EXPECT_EQ(window->JobList->Cell(RowOf(window->JobList, "j2"), 2), "1234567");
    EXPECT_EQ(window->JobList->Cell(RowOf(window->JobList, "j1"), 2), "00042 (57%)");
    EXPECT_EQ(window->HistoryList->Cell(RowOf(window->HistoryList, "j1"), 2), "00042 (57%)");
}

TEST_F(RefreshPassTest, EveryRowIsPaddedToTheLongestNumberOnEveryPassAndSortsByNumber) {
    state.jobnumberLength = 2;
    for (const auto &[juuid, number] : {std::pair{"h1", "5"}, {"h2", "42"}, {"h3", "77"}})
        MakeJob(juuid, number, 100, JobStatus::accepted)->AddToHistoryStack(state.historyStack);
    JobPtr current = AddJob("j1", "8", 80, JobStatus::sending);
    // Sorting descending by job number puts 77 first and 05 last in the first check.
    window->HistoryList->SetColumnSortDirection(2, Qt::DescendingOrder);
    JobPass();
    HistoryPass();
    EXPECT_EQ(Column(window->HistoryList, 2), QStringList({"77", "42", "08 (80%)", "05"}));

    // A longer job number arrives: every row of both lists is padded to it on the next pass.
    AddJob("j2", "4712", 100, JobStatus::unzipping);
    // The test raises the length itself: on the next pass rows already shown are padded again to 4
    // digits.
    state.jobnumberLength = 4;
    JobPass();
    EXPECT_EQ(Column(window->HistoryList, 2), QStringList({"4712", "0077", "0042", "0008 (80%)", "0005"}));
    EXPECT_EQ(Column(window->JobList, 2), QStringList({"0008 (80%)", "4712"}));
    EXPECT_EQ(current->jobnumber, "8") << "padding is for display only";
    EXPECT_EQ(state.historyStack.Value("h1")->jobnumber, "5");
    // H3 holds 77, so it is the second row, after 4712; the test expects the upper-case key to
    // find it.
    EXPECT_EQ(RowOf(window->HistoryList, "H3"), 1) << "rows are found by key after sorting";
}

TEST_F(RefreshPassTest, APassWritesOnlyTheRowsOfJobsThatChanged) {
    for (int i = 0; i < 300; ++i)
        AddJob(QString("j%1").arg(i), QString::number(1000 + i), 50, JobStatus::sending);
    JobPass();
    QStringList changed;
    for (ListBox *list : {window->JobList, window->HistoryList})
        QObject::connect(list->model(), &QAbstractItemModel::dataChanged, list,
                         [&changed, list](const QModelIndex &from, const QModelIndex &to) {
                             for (int row = from.row(); row <= to.row(); ++row)
                                 changed << list->objectName() + ":" + list->Cell(row, 0);
                         });
    JobPass();
    // An unchanged pass emits no dataChanged at all, so 300 rows are not redrawn.
    EXPECT_TRUE(changed.isEmpty()) << qPrintable(changed.join(' '));

    state.jobStack.Value("j7")->progress = 60;
    JobPass();
    // A row may be reported by several signals; only which rows changed matters.
    changed.removeDuplicates();
    EXPECT_EQ(changed, QStringList({"JobList:j7", "HistoryList:j7"}));
    EXPECT_EQ(Row(window->JobList, RowOf(window->JobList, "j7")),
              "j7 | 60 | 1007 (60%) | Alice | 2024-03-05 10:11:12 | 1234");
}

TEST_F(RefreshPassTest, RowsNewToAPassJoinTheirListInOneStep) {
    for (int i = 0; i < 300; ++i)
        AddJob(QString("j%1").arg(i), QString::number(1000 + i), 50, JobStatus::sending);
    for (int i = 0; i < 200; ++i)
        MakeJob(QString("h%1").arg(i), QString::number(i), 100, JobStatus::accepted)
            ->AddToHistoryStack(state.historyStack);
    QStringList insertions;
    for (ListBox *list : {window->JobList, window->HistoryList})
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list,
                         [&insertions, list](const QModelIndex &, int first, int last) {
                             insertions << QString("%1:%2").arg(list->objectName()).arg(last - first + 1);
                         });
    JobPass();
    HistoryPass();
    // One insertion signal per list per pass: the job pass adds its 300 rows to both lists, the
    // history pass adds the 200 history-only rows.
    EXPECT_EQ(insertions, QStringList({"JobList:300", "HistoryList:300", "HistoryList:200"}));
    // History numbers 0 to 199 sort below the jobs' 1000 and up, so h7 with number 7 lands at row
    // 7.
    EXPECT_EQ(RowOf(window->HistoryList, "H7"), 7) << "sorted by number once in, and found by key";
}

TEST_F(RefreshPassTest, JobNumberColumnIsWideEnoughForItsCells) {
    // Column widths depend on layout, so the window must be shown.
    window->show();
    AddJob("j1", "00008", 80, JobStatus::sending);
    AddJob("j2", "123456789", 8, JobStatus::sending);
    JobPass();
    for (const auto &[page, list] :
         {std::pair{MainWindow::JobsPage, window->JobList}, {MainWindow::HistoryPage, window->HistoryList}}) {
        window->PagePanel1->setCurrentIndex(page);
        QCoreApplication::processEvents();
        // The item view draws a cell's text inside a margin on each side and elides what does not fit.
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        for (const QString &cell : Column(list, 2))
            EXPECT_EQ(list->fontMetrics().elidedText(cell, Qt::ElideRight, list->columnWidth(2) - 2 * margin),
                      cell);
        // The client column gives way: the job number, client and date columns still fit the list.
        EXPECT_LE(list->columnWidth(2) + list->columnWidth(3) + list->columnWidth(4),
                  list->viewport()->width());
        EXPECT_GT(list->columnWidth(3), list->columnWidth(2));
    }
}

TEST_F(RefreshPassTest, EachCompletedJobIsReportedOnce) {
    JobPtr unzipping = AddJob("j1", "41", 100, JobStatus::unzipping);
    JobPtr known = AddJob("j2", "42", 100, JobStatus::completed);
    known->server_complete = true;
    JobPass();
    EXPECT_TRUE(Queued().isEmpty()) << "nothing to report yet";

    // Only the change to completed on a job not yet reported queues an add_job.
    unzipping->status = JobStatus::completed;
    JobPass();
    // A second pass must send nothing more: the first set server_complete, which marks the job as
    // reported.
    JobPass();
    EXPECT_EQ(Queued(), QStringList({"add_job juuid=j1 bytes=1234 progress=100 status=completed"}));
    EXPECT_TRUE(unzipping->server_complete);
}

TEST_F(RefreshPassTest, AcceptedJobsLeaveTheJobListWithOneAckJob) {
    for (const char *juuid : {"a1", "b2", "c3", "d4"})
        AddJob(juuid, juuid, 100, JobStatus::completed)->server_complete = true;
    JobPass();
    for (const char *juuid : {"a1", "b2", "c3"})
        state.jobStack.Value(juuid)->status = JobStatus::accepted;

    JobPass();

    // All acceptances of one pass go in a single command, with the juuids comma-joined in store
    // order.
    EXPECT_EQ(Queued(), QStringList({"ack_job juuid=a1,b2,c3"}));
    EXPECT_EQ(Rows(window->JobList).size(), 1);
    EXPECT_EQ(window->JobList->Cell(0, 0), "d4");
    EXPECT_EQ(state.jobStack.Keys(), QList<QString>({"d4"}));
    // Accepted jobs leave only the job list and job store; the history keeps them.
    EXPECT_EQ(window->HistoryList->RowCount(), 4) << "history rows stay";
    EXPECT_EQ(state.historyStack.Count(), 4);

    JobPass();
    // Still the one command from before.
    EXPECT_EQ(Queued().size(), 1) << "a pass without acceptances sends nothing";
}

struct StatusCase {
    const char *name;
    int clients;
    // Each is completed and already reported.
    int newJobs;     // complete jobs in the job store
    // Each is accepted and added to the history store only.
    int historyOnly; // complete jobs only in the history store
    const char *jobsLine;
    const char *historyLine;
};

class StatusLinesTest : public RefreshPassTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLinesTest, CountCompleteJobs) {
    const StatusCase &c = GetParam();
    state.translator.AddTranslation("You have %new_jobs% new jobs", "%new_jobs% new jobs");
    state.translator.AddTranslation("You have received %jobs% jobs in the last %days% days",
                                    "%jobs% jobs in %days% days");
    state.translator.AddTranslation("You have received 1 job in the last %days% days",
                                    "1 job in %days% days");
    for (int i = 0; i < c.clients; ++i)
        AddClient(QString("c%1").arg(i), "Client");
    for (int i = 0; i < c.newJobs; ++i)
        AddJob(QString("j%1").arg(i), "1", 100, JobStatus::completed)->server_complete = true;
    // A job still sending, which neither count should include.
    AddJob("sending", "2", 50, JobStatus::sending);
    for (int i = 0; i < c.historyOnly; ++i) {
        JobPtr old = MakeJob(QString("h%1").arg(i), "3", 100, JobStatus::accepted);
        old->AddToHistoryStack(state.historyStack);
    }
    JobPass();
    EXPECT_EQ(ShownStatus(window->JobStatusText).toStdString(), c.jobsLine) << c.name;
    EXPECT_EQ(ShownStatus(window->HistoryStatusText).toStdString(), c.historyLine) << c.name;
    // The received count is every complete job across both stores, the "sending" job excluded.
    EXPECT_EQ(state.receivedJobs, c.newJobs + c.historyOnly) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    RefreshPassTest, StatusLinesTest,
    ::testing::Values(StatusCase{"no clients", 0, 2, 0, "You need to create clients to receive transfers",
                                 "2 jobs in 30 days"},
                      StatusCase{"none", 1, 0, 0, "You have no new jobs", "0 jobs in 30 days"},
                      StatusCase{"one", 1, 1, 0, "You have 1 new job", "1 job in 30 days"},
                      StatusCase{"several", 2, 3, 1, "3 new jobs", "4 jobs in 30 days"}));

TEST_F(RefreshPassTest, HistoryListIsBuiltOnceFromTheHistoryStore) {
    for (const auto &[juuid, progress] : {std::pair{"h1", 7}, {"h2", 42}, {"h3", 100}}) {
        JobPtr job = MakeJob(juuid, "9", progress, JobStatus::completed, 0, "2024-01-02 03:04:05");
        job->AddToHistoryStack(state.historyStack);
    }
    HistoryPass();
    // The flag records that the history list was built from the store.
    EXPECT_TRUE(thread.Jobs().historyBuilt);
    // Sorting by key gives a fixed order to compare against.
    window->HistoryList->SetSortedColumn(0);
    window->HistoryList->Sort();
    // Rows built from the history store show progress padded to three digits, 7 as "007", and the
    // number without a percentage.
    EXPECT_EQ(Rows(window->HistoryList), QStringList({"h1 | 007 | 9 | Alice | 2024-01-02 03:04:05 | 0",
                                                      "h2 | 042 | 9 | Alice | 2024-01-02 03:04:05 | 0",
                                                      "h3 | 100 | 9 | Alice | 2024-01-02 03:04:05 | 0"}));
}

TEST_F(RefreshPassTest, ClientRowsFollowTheStoreAndDeletionsGoInOneDelClient) {
    AddClient("c1", "Carol");
    AddClient("c2", "alice");
    AddClient("c3", "Bob");
    ClientPass();
    // Rows are ordered by name regardless of case: alice, Bob, Carol.
    EXPECT_EQ(Rows(window->ClientList),
              QStringList({"c2 | alice | alice@example.com | 2024-03-05 10:11:12 | en",
                           "c3 | Bob | bob@example.com | 2024-03-05 10:11:12 | en",
                           "c1 | Carol | carol@example.com | 2024-03-05 10:11:12 | en"}));

    state.clientStack.Value("c1")->deleted = true;
    state.clientStack.Value("c3")->deleted = true;
    state.clientStack.Value("c2")->date_activity = "2024-04-01 00:00:00";
    ClientPass();
    // The second pass must not repeat the deletion command.
    ClientPass();
    // Both deletions go in one command, comma-joined.
    EXPECT_EQ(Queued(), QStringList({"del_client cuuid=c1,c3"}));
    EXPECT_EQ(Rows(window->ClientList),
              QStringList({"c2 | alice | alice@example.com | 2024-04-01 00:00:00 | en"}));
    // Deleted clients are removed from the store as well as from the list.
    EXPECT_EQ(state.clientStack.Keys(), QList<QString>({"c2"}));

    state.clientStack.Clear();
    ClientPass();
    // The list follows the store even when the store is emptied outside a pass.
    EXPECT_EQ(window->ClientList->RowCount(), 0) << "rows of clients gone from the store go too";
    // An emptied store queues no new command; the one is the earlier del_client.
    EXPECT_EQ(Queued().size(), 1);
}

TEST_F(RefreshPassTest, MessagesReachTheirLabelsAtTheirSizes) {
    struct Case {
        const char *destination;
        QVStaticText *label;
        int size;
    };
    const Case cases[] = {
        {"jobs::bottom", window->JobStatusText, 11},
        {"history::bottom", window->HistoryStatusText, 11},
        {"clients::bottom", window->StatusBarBottomText, 11},
        {"error::auth_server::obsolete", window->AuthServerErrorText, 16},
        {"error::get_clients::unknown", window->StatusBarTopText, 11},
    };
    for (const Case &c : cases) {
        Message message;
        message.message = QString("text for ") + c.destination;
        message.destination = c.destination;
        message.AddToStack(state.messageStack);
        Globals::ProcessMessages(state);
        EXPECT_EQ(c.label->text(), message.message) << c.destination;
        EXPECT_EQ(c.label->font().pointSize(), c.size) << c.destination;
        // A message also makes its label visible.
        EXPECT_FALSE(c.label->isHidden()) << c.destination;
    }
}

TEST_F(RefreshPassTest, SharedTopLabelKeepsOnePriorityPerDestination) {
    Message urgent;
    urgent.message = "urgent";
    urgent.priority = 10;
    // No destination is set, and priority 10 would beat the jobs message if they shared one
    // priority.
    urgent.AddToStack(state.messageStack);
    Message jobs;
    jobs.message = "jobs news";
    jobs.destination = "jobs::top";
    jobs.AddToStack(state.messageStack);
    Globals::ProcessMessages(state);
    // The jobs message still shows on the shared top label, because each destination keeps its own
    // priority.
    EXPECT_EQ(window->StatusBarTopText->text(), "jobs news");
}

} // namespace
