/*
 * Runs the whole server inside the test process against a central-service double reached over TLS
 * on loopback, and checks what the interface thread shows and what it posts. SetUp writes a CA
 * file, settings and a debug override into a temporary home, and installs a responder that sends
 * each request through HistoryOrDefault. HistoryOrDefault answers from per-command scripted queues
 * first, then from the defaults table, then with the double's generic successful reply. Each test
 * sets currentJobs, historyJobs, scripted replies or the realBox and normalModeWindow flags before
 * Start, which plugs the service, UI and reception wiring under owner and opens the app. Tests
 * then wait on observable state (posted requests, refresh passes, widgets, the log) instead of
 * sleeping. TearDown stops every thread under owner before it deletes what start-up made and then
 * the app.
 */
#include "core/App.h"
#include "core/Globals.h"
#include "core/ServerState.h"
#include "core/Translator.h"
#include "platform/thread/QVThread.h"
#include "reception/ReceptionWiring.h"
#include "reception/unpack/UnzipAlert.h"
#include "reception/upload/TCPServer.h"
#include "service/ServiceWiring.h"
#include "support/QtPrinters.h"
#include "support/StderrCapture.h"
#include "support/TempHome.h"
#include "support/WaitUntil.h"
#include "ui/BackdropCanvas.h"
#include "ui/BounceDockTimer.h"
#include "ui/BusyWheel.h"
#include "ui/JobLists.h"
#include "ui/ListBox.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxAlert.h"
#include "ui/QVStaticText.h"
#include "ui/UIThread.h"
#include "ui/UIWiring.h"

#include "ServiceDouble.h"
#include "TestCertificate.h"
#include "UploadSender.h"

#include <QAction>
#include <QApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QStyle>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The threads' sleeps run at a hundredth of their time: a refresh pass every 15 ms.
constexpr double timeScale = 0.01;
// The unpacking notice: "Job " and the job number, then this.
const QString kNoticeStart = QStringLiteral("Job ");
// StartWithAJobThatCannotLand waits for a top line that ends with this tail, because the number in
// front of it may be shortened; UnpackNoticeTest cuts the shown number out from between the two
// parts.
const QString kNoticeEnd = QStringLiteral(" not unpacked yet: see the log");

// An unpacking failure would need the operator; none is expected here.
class FailingAlert : public UnzipAlert {
public:
    // Records a non-fatal failure carrying the text and returns at once, so the unpacking is not
    // held waiting on an operator and the test goes on to report its other checks.
    QCoro::Task<> Show(QString text) override {
        ADD_FAILURE() << "unzip alert: " << text.toStdString();
        co_return;
    }
};

// Ends every thread that start-up made under owner.
void StopThreads(QObject &owner) {
    // Every thread is asked to stop before any is waited on; the same list is then polled until
    // none is running, and a timeout only records a failure.
    const QList<QVThread *> threads = owner.findChildren<QVThread *>();
    for (QVThread *thread : threads)
        thread->Kill();
    // The list was taken before the kills, so the wait checks exactly the threads that were asked
    // to stop.
    EXPECT_TRUE(qvtest::WaitUntil([&] {
        return std::none_of(threads.begin(), threads.end(),
                            [](QVThread *thread) { return thread->IsRunning(); });
    }));
}

// extra is spliced verbatim into the opening tag, so it must begin with a space: Reply("get_jobs",
// "", " history=\"30\"") gives <reply status="successful" name="get_jobs" history="30"></reply>.
QByteArray Reply(const QByteArray &name, const QByteArray &children, const QByteArray &extra = {}) {
    return "<reply status=\"successful\" name=\"" + name + "\"" + extra + ">" + children + "</reply>";
}

// Each value becomes one <v> element, in the order given, with no escaping; an empty list gives an
// empty array.
QByteArray Values(const QList<QByteArray> &values) {
    QByteArray xml;
    for (const QByteArray &value : values)
        xml += "<v>" + value + "</v>";
    return xml;
}

// Offers English and Spanish with English selected, and pairs each key with a Spanish text; tests
// look for these Spanish strings on the widgets to prove the translations arrived.
QByteArray TranslationsReply() {
    QByteArray children = "<langs selected=\"en\">en,es</langs>";
    const QList<QPair<QByteArray, QByteArray>> texts = {
        {"jobs", "Trabajos"}, {"clients", "Clientes"}, {"history", "Historial"},
        {"Job", "Trabajo"},   {"Client", "Cliente"},   {"Date", "Fecha"},
        {"Name", "Nombre"},   {"Help", "Ayuda"},       {"Accept", "Aceptar"}};
    // Each pair becomes one translation element holding two values, key first and text second.
    for (const auto &[key, text] : texts)
        children += "<translation>" + Values({key, text}) + "</translation>";
    return Reply("get_translations", children);
}

// Only the id, number, progress and status vary; the size is always 2048, which is why
// CompletedJobIsReportedExactlyOnce expects bytes=2048. The values go in the order id, number,
// progress, size, client name, date, status.
QByteArray JobXml(const QByteArray &juuid, const QByteArray &number, const QByteArray &progress,
                  const QByteArray &status) {
    return "<job>" + Values({juuid, number, progress, "2048", "Alice", "2024-03-05 10:11:12", status}) +
           "</job>";
}

// The whole server in this process, started as main() starts it, posting to a central-service
// double over TLS on loopback. Debug mode points the server at the double.
class InterfaceThreadTest : public ::testing::Test {
protected:
    // Order matters here: effects must be scaled before Start builds the App from them, and the
    // double must be listening before its port is written into the debug override.
    void SetUp() override {
        effects.timeScale = timeScale;
        const TestCertificate certificate = TestCertificate::Generate({"127.0.0.1"});
        service = std::make_unique<ServiceDouble>(QSslCertificate(certificate.certificatePem),
                                                  QSslKey(certificate.keyPem, QSsl::Rsa));
        // Failing here aborts the test before Start, so no server is built against a double that
        // could not bind.
        ASSERT_TRUE(service->Listen());
        // The double's own certificate is written out as the CA file named in the settings, so the
        // server can accept the self-signed certificate.
        const QString caFile = QDir(home.Path()).filePath("service-ca.pem");
        QFile ca(caFile);
        ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
        ca.write(certificate.certificatePem);
        ca.close();
        home.WriteSettings("[identity]\nsuuid=" + qvtest::testSuuid.toLatin1() +
                           "\nsuuid2=" + qvtest::testSuuid2.toLatin1() +
                           "\n[service]\nhost=127.0.0.1\nca_file=" + QFile::encodeName(caFile) +
                           "\n[paths]\napp_dir=" + QFile::encodeName(home.AppDir()) + "\n");
        // Embeds Port(), which is known only after Listen has succeeded.
        home.WriteDebugOverride("::3:127.0.0.1:" + QByteArray::number(service->Port()));

        // The responder captures this and reads scripted, defaults, currentJobs and historyJobs at
        // request time, so changes a test makes after Start still apply to later requests;
        // LaterErrorsShowOverTheUnpackNotice relies on that.
        service->SetResponder([this](const RecordedRequest &request) { return HistoryOrDefault(request); });
    }

    // Threads are stopped first so that none touches objects while they are deleted; CloseStalled
    // then releases requests still held by a Stall reply.
    void TearDown() override {
        StopThreads(owner);
        service->CloseStalled();
        // What start-up made uses the state, so it goes first.
        qDeleteAll(owner.children());
        app.reset();
    }

    // Binds an ephemeral loopback port and returns its number. The probe closes when the function
    // returns, so the port is only likely to be free and is not reserved.
    static quint16 FreePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    // A small archive made by Info-ZIP zip, holding one text file.
    QString MakeArchive() const {
        // Inside the temporary home, so every test gets a fresh folder.
        const QString folder = QDir(home.Path()).filePath("job");
        QDir().mkpath(folder);
        QFile text(QDir(folder).filePath("readme.txt"));
        EXPECT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("artwork to print\n");
        text.close();
        const QString archive = QDir(home.Path()).filePath("job.zip");
        // zip runs inside the folder, so the archive stores readme.txt with no leading path; it
        // therefore unpacks straight into the job's folder, as
        // UploadedJobIsShownUnpackedAndReportedOnce checks. A failure to finish is only recorded,
        // and the path is returned anyway.
        QProcess zip;
        zip.setWorkingDirectory(folder);
        zip.start("zip", {"-q", archive, "readme.txt"});
        EXPECT_TRUE(zip.waitForFinished());
        return archive;
    }

    // Local time as yyyy-MM-dd HH:mm:ss. It is evaluated once, when defaults is built, for the now
    // field of the auth_server reply.
    static QByteArray Now() { return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toUtf8(); }

    // The history form of get_jobs gets its own reply; everything else the scripted ones.
    ScriptedReply HistoryOrDefault(const RecordedRequest &request) {
        // The history field is echoed back as a history attribute: a request with history=30 gets
        // a reply carrying history="30" around historyJobs.
        if (request.command == "get_jobs" && !request.Field("history").isEmpty())
            return ScriptedReply::Xml(
                Reply("get_jobs", historyJobs, " history=\"" + request.Field("history").toUtf8() + "\""));
        if (request.command == "get_jobs")
            return ScriptedReply::Xml(Reply("get_jobs", currentJobs));
        // A scripted queue is consumed front first, one reply per request. Once it is empty, the
        // command falls through to defaults: in ObsoleteLoginIsShownOnTheStartPage, the first
        // auth_server gets obsolete and any later one gets noauth.
        if (auto reply = scripted.find(request.command); reply != scripted.end() && !reply->isEmpty())
            return reply->takeFirst();
        // Commands with no default get the double's generic successful reply for that command
        // name.
        return ScriptedReply::Xml(
            defaults.value(request.command, ServiceDouble::SuccessfulReply(request.command)));
    }

    void Start() {
        // The App is built from effects, so timeScale and any frontmost hook must be set before
        // Start.
        app = std::make_unique<App>(effects);
        UnzipAlert *unzipAlert = &alert;
        // With realBox, unpacking failures go to a real MessageBoxAlert owned by the fixture
        // instead of to FailingAlert.
        if (realBox) {
            boxAlert = std::make_unique<MessageBoxAlert>(true);
            unzipAlert = boxAlert.get();
        }
        ServiceWiring::Plug(*app, &owner);
        UIWiring::Plug(*app, &owner);
        // Emptying the hook after UI wiring and before Event_Open leaves the debug button hidden,
        // while the debug override still points the server at the double.
        if (normalModeWindow)
            app->wiring.revealDebugPage = {};
        ReceptionWiring::Plug(*app, &owner, *unzipAlert);
        // window is taken only after Event_Open, from the UIThread that UI wiring created under
        // owner.
        app->Event_Open();
        window = &UI()->Window();
    }

    bool Upload(const QString &juuid, const QString &jobnumber, const QString &archive) {
        // QCoro::waitFor runs an event loop until the upload coroutine ends. The upload targets
        // the listener's current port for the test suuid and client c1.
        const UploadOutcome outcome = QCoro::waitFor(UploadSender::Upload(
            {"127.0.0.1", Listener()->Port(), {}}, {qvtest::testSuuid, juuid, jobnumber, "c1", archive}));
        // The sender's error text is recorded, and the result is returned so that callers can
        // assert on it.
        EXPECT_TRUE(outcome.complete) << outcome.error.toStdString();
        return outcome.complete;
    }

    // 3000 random bytes: not a zip archive.
    QString MakeNonArchive() const {
        // The fixed seed gives the same 3000 bytes on every run, so the tests can expect
        // bytes=3000 in add_job.
        QByteArray bytes(3000, Qt::Uninitialized);
        QRandomGenerator generator(11);
        for (char &byte : bytes)
            byte = char(generator.bounded(256));
        const QString path = QDir(home.Path()).filePath("random.zip");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The jobs folder, named by the translation of "Jobs".
    QString JobsFolder() const { return QDir(home.AppDir()).filePath("Trabajos"); }

    // Lists files, folders and hidden entries, leaving out . and ..; QDir sorts by name by
    // default, so {"601", "602"} compares in order. A missing folder gives an empty list.
    static QStringList Items(const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Starts the server with a file where the jobs folder should be, so that no job can land, and
    // uploads a job; true once the top line shows its notice (the job number maybe shortened).
    bool StartWithAJobThatCannotLand(const QString &juuid, const QString &jobnumber) {
        // Returns false instead of asserting, so the calling test can ASSERT on the whole start.
        Start();
        if (!WaitForRunning() || !qvtest::WaitUntil([this] { return Listener()->IsListening(); }))
            return false;
        // A plain file at the jobs folder's path makes creating the folder fail, which the log
        // reports as "Not a directory".
        QFile blocker(JobsFolder());
        if (!blocker.open(QIODevice::WriteOnly))
            return false;
        blocker.close();
        // && stops at a failed upload; the wait matches only the notice's tail because the number
        // before it may be shortened.
        return Upload(juuid, jobnumber, MakeArchive()) &&
               qvtest::WaitUntil([&] { return window->StatusBarTopText->text().endsWith(kNoticeEnd); });
    }

    // Returns the first visible QMessageBox among the top-level widgets, or nullptr; a box that
    // has been dismissed and hidden does not count.
    static QMessageBox *ShownBox() {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                return box;
        return nullptr;
    }

    // Every request's command, with the history field where there is one.
    QStringList Posted() const {
        // One line per request in recorded order, such as "get_jobs" or "get_jobs history=30".
        QStringList lines;
        for (const RecordedRequest &request : service->Requests())
            lines << request.command +
                         (request.Field("history").isEmpty() ? "" : " history=" + request.Field("history"));
        return lines;
    }

    // One line per request of the given command, holding its fields in recorded order without the
    // two identity fields, for example "juuid=u1 bytes=… progress=100 status=completed"; the
    // list's size is therefore the number of posts.
    QStringList PostedOf(const QString &command) const {
        QStringList lines;
        for (const RecordedRequest &request : service->Requests())
            if (request.command == command) {
                QStringList fields;
                for (const auto &[name, value] : request.fields)
                    if (name != "suuid" && name != "suuid2")
                        fields << name + "=" + value;
                lines << fields.join(' ');
            }
        return lines;
    }

    // The objects start-up made under owner.
    UIThread *UI() const { return owner.findChild<UIThread *>(); }
    // findChild returns nullptr until start-up has created the object.
    TCPServer *Listener() const { return owner.findChild<TCPServer *>(); }
    BounceDockTimer *Bounce() const { return owner.findChild<BounceDockTimer *>(); }

    bool WaitForRunning() {
        // UI() is checked first because it is null until UI wiring has run.
        return qvtest::WaitUntil([this] { return UI() && UI()->UIBuilt; });
    }

    // Waits until the interface thread has run n more refresh passes.
    bool WaitForPasses(int n) {
        // Counts changes of pass, not the size of each change: if three passes happen between two
        // polls, one is counted. Waiting for n changes therefore guarantees at least n passes.
        int seen = 0;
        int last = UI()->pass;
        return qvtest::WaitUntil([&] {
            if (UI()->pass != last) {
                last = UI()->pass;
                ++seen;
            }
            return seen >= n;
        });
    }

    static QString Screenshot(QWidget *widget, const QString &name) {
        // QV_ARTIFACTS_DIR comes from the build; the image is saved as name.png there and its path
        // printed. A failed save does not fail the test.
        const QString folder = QStringLiteral(QV_ARTIFACTS_DIR);
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(name + ".png");
        widget->grab().save(path);
        std::printf("screenshot: %s\n", qPrintable(path));
        return path;
    }

    // Temporary home holding the settings, the CA file, the app folder and the test archives.
    qvtest::TempHome home;
    // Used unless realBox is set; a call to it fails the test.
    FailingAlert alert;
    // Set before Start: unpacking failures then come up in the real box, the offscreen platform
    // taken as a screen.
    bool realBox = false;
    // Set before Start: the window as normal mode shows it, without the debug button; the server
    // stays in debug mode, which points it at the double.
    bool normalModeWindow = false;
    // Owned by the fixture so it outlives the reception wiring that uses it.
    std::unique_ptr<MessageBoxAlert> boxAlert;
    std::unique_ptr<ServiceDouble> service;
    // Per-command queues of replies, each used once before defaults apply.
    QHash<QString, QList<ScriptedReply>> scripted;
    // The defaults are a translations reply, a successful login carrying the current time and a
    // likely free port, and a client list with one client, c1.
    QHash<QString, QByteArray> defaults = {
        {"get_translations", TranslationsReply()},
        {"auth_server",
         Reply("auth_server", "<now>" + Now() + "</now><port>" + QByteArray::number(FreePort()) + "</port>")},
        {"get_clients",
         Reply("get_clients", "<client>" +
                                  Values({"c1", "Alice", "alice@example.com", "en", "0000-00-00 00:00:00"}) +
                                  "</client>")},
    };
    // Both lists are empty unless a test fills them before the first get_jobs.
    QByteArray currentJobs;
    QByteArray historyJobs;
    // Passed into App by Start, so that tests can scale sleeps and control frontmost.
    OutsideEffects effects;
    // Parent of everything start-up creates; StopThreads and the finders search it, and TearDown
    // deletes its children.
    QObject owner;
    // Reset last in TearDown, after what start-up made is gone.
    std::unique_ptr<App> app;
    // Not owned: the window belongs to the UIThread.
    MainWindow *window = nullptr;
};

TEST_F(InterfaceThreadTest, StartPageSpinsUntilTheTranslationsArrive) {
    // The queue holds one Stall, so any later get_translations gets the default reply.
    scripted["get_translations"] = {ScriptedReply::Stall()};
    Start();
    // Waiting for the post means the start page is checked while the translations are still
    // outstanding.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Posted().contains("get_translations"); }));
    EXPECT_EQ(window->PagePanel1->currentIndex(), MainWindow::StartPage);
    EXPECT_TRUE(window->ProgressWheel1->isVisible());
    EXPECT_TRUE(window->ProgressWheel1->IsSpinning());
    EXPECT_TRUE(window->QVToolbar->actions().isEmpty());
    Screenshot(window, "start-page");

    // Once the held request is released, the test expects the translator flag first, then a hidden
    // wheel and a Spanish Help menu.
    service->CloseStalled();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return app->State().translator.haveTranslations; }))
        << Posted().join(", ").toStdString();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return window->ProgressWheel1->isHidden(); }));
    ASSERT_TRUE(window->menuBar()->findChild<QAction *>("HelpMenuFAQ"));
    EXPECT_EQ(window->menuBar()->actions().value(0)->text(), "Ayuda");
}

TEST_F(InterfaceThreadTest, ObsoleteLoginIsShownOnTheStartPage) {
    // The first login gets obsolete, and any retry gets noauth from defaults.
    scripted["auth_server"] = {ScriptedReply::Xml(
        "<reply status=\"error\" name=\"auth_server\" code=\"obsolete\" url=\"\"></reply>")};
    defaults["auth_server"] =
        "<reply status=\"error\" name=\"auth_server\" code=\"noauth\" url=\"\"></reply>";
    Start();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !window->AuthServerErrorText->isHidden(); }));
    // The expected text is the error key as shown, in the given font size.
    EXPECT_EQ(window->AuthServerErrorText->text(), "error::auth_server::obsolete");
    EXPECT_EQ(window->AuthServerErrorText->font().pointSize(), 16);
    EXPECT_EQ(window->PagePanel1->currentIndex(), MainWindow::StartPage);
    EXPECT_TRUE(window->QVToolbar->actions().isEmpty()) << "no set-up before a login succeeds";
    EXPECT_FALSE(app->State().isAuthorised);
    Screenshot(window, "start-page-obsolete");
}

TEST_F(InterfaceThreadTest, RefusedLoginShowsTheTopStatusBar) {
    // Without a scripted entry every login gets noauth, and the refusal shows in the top status
    // bar.
    defaults["auth_server"] =
        "<reply status=\"error\" name=\"auth_server\" code=\"noauth\" url=\"\"></reply>";
    Start();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return window->TopStatusBar->isVisible(); }));
    EXPECT_EQ(window->StatusBarTopText->text(), "This server is not authorised");
    EXPECT_TRUE(window->StatusBarTopText->isVisible());
}

TEST_F(InterfaceThreadTest, AfterLoginTheWindowIsSetUpAndTheListsRequestedInOrder) {
    // j1 is completed and j2 is still sending. The history holds h1 and j1, so j1 is in both
    // lists.
    currentJobs = JobXml("j1", "1001", "100", "completed") + JobXml("j2", "1002", "40", "sending");
    historyJobs = JobXml("h1", "900", "100", "accepted") + JobXml("j1", "1001", "100", "completed");
    Start();
    ASSERT_TRUE(WaitForRunning());
    // Two passes give the lists time to fill before they are read.
    ASSERT_TRUE(WaitForPasses(2));

    const QStringList posted = Posted();
    // From the first get_jobs on, the next three posts must be the current jobs, the clients, and
    // the history of 30, in that order; the translations and the login must come before them.
    const int first = posted.indexOf("get_jobs");
    ASSERT_GE(first, 0) << posted.join(", ").toStdString();
    EXPECT_EQ(posted.mid(first, 3), QStringList({"get_jobs", "get_clients", "get_jobs history=30"}));
    EXPECT_TRUE(posted.mid(0, first).contains("get_translations"));
    EXPECT_TRUE(posted.mid(0, first).contains("auth_server"));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return Posted().contains("check_port"); }));

    EXPECT_EQ(window->PagePanel1->currentIndex(), MainWindow::JobsPage);
    EXPECT_TRUE(window->TopStatusBar->isVisible());
    QStringList captions;
    for (QAction *item : window->QVToolbar->actions())
        captions << item->objectName() + "=" + item->text();
    EXPECT_EQ(captions.mid(0, 3), QStringList({"JobsToolButton=Trabajos", "ClientsToolButton=Clientes",
                                               "HistoryToolButton=Historial"}));
    // Column and button captions carry the Spanish texts; "New" has no translation, so it stays in
    // English.
    EXPECT_EQ(window->JobList->headerItem()->text(2), "Trabajo");
    EXPECT_EQ(window->ClientList->headerItem()->text(1), "Nombre");
    EXPECT_EQ(window->AckJobButton->text(), "Aceptar");
    EXPECT_EQ(window->AddClientButton->text(), "New");
    EXPECT_TRUE(window->AddClientButton->isEnabled());
    // Two current jobs and one client. The history is expected to hold 3 rows, for the ids h1, j1
    // and j2, with j1 shown once.
    EXPECT_EQ(window->JobList->RowCount(), 2);
    EXPECT_EQ(window->HistoryList->RowCount(), 3);
    EXPECT_EQ(window->ClientList->RowCount(), 1);
    // Only j1 is completed, and it counts as the one new job.
    EXPECT_EQ(window->JobStatusText->text(), "You have 1 new job");
    EXPECT_TRUE(PostedOf("add_job").isEmpty()) << "the service already knows j1 is completed";

    // Pixel probes: the window's colour beside the list, and rows drawn over the list's white.
    const QImage jobs = window->centralWidget()->grab().toImage();
    // Only the low 24 bits are compared, because rgb() also carries alpha; the probe point lies
    // beside the list.
    EXPECT_EQ(jobs.pixelColor(3, 333).rgb() & 0xFFFFFF, 0xFFEFBCu);
    const QRect firstRow = window->JobList->visualItemRect(window->JobList->topLevelItem(0));
    const QImage rows = window->JobList->viewport()->grab(firstRow).toImage();
    bool drawn = false;
    // Scans the first row until some pixel differs from the list's base colour, which shows the
    // row was drawn.
    for (int x = 0; x < rows.width() && !drawn; ++x)
        for (int y = 0; y < rows.height() && !drawn; ++y)
            drawn = rows.pixelColor(x, y).rgb() != window->JobList->palette().base().color().rgb();
    EXPECT_TRUE(drawn);

    Screenshot(window, "jobs-page");
    // Triggering each toolbar action switches the page before its screenshot, named clients-page
    // or history-page.
    for (const char *page : {"ClientsToolButton", "HistoryToolButton"}) {
        window->QVToolbar->findChild<QAction *>(page)->trigger();
        Screenshot(window, QString(page).remove("ToolButton").toLower() + "-page");
    }
}

TEST_F(InterfaceThreadTest, WindowKeepsOneHeightThroughStartUp) {
    Start();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return window->isVisible(); }));
    // Records each new height while waiting for the UI to be built and more than one pass to have
    // run; a single entry means the height never changed.
    QList<int> heights = {window->height()};
    ASSERT_TRUE(qvtest::WaitUntil([&] {
        if (window->height() != heights.last())
            heights << window->height();
        return UI() && UI()->UIBuilt && UI()->pass > 1;
    }));
    EXPECT_EQ(heights, QList<int>({heights.first()})) << "menu bar, toolbar and its buttons change nothing";
}

TEST_F(InterfaceThreadTest, AcceptAndDeleteReachTheServiceInOneCommandEach) {
    // Three completed jobs and two clients, all selected and sent with one click each.
    currentJobs = JobXml("j1", "1001", "100", "completed") + JobXml("j2", "1002", "100", "completed") +
                  JobXml("j3", "1003", "100", "completed");
    defaults["get_clients"] = Reply(
        "get_clients", "<client>" + Values({"c1", "Alice", "a@example.com", "en", "0000-00-00 00:00:00"}) +
                           "</client><client>" +
                           Values({"c2", "Bob", "b@example.com", "en", "0000-00-00 00:00:00"}) + "</client>");
    Start();
    ASSERT_TRUE(WaitForRunning());
    ASSERT_TRUE(WaitForPasses(1));

    window->JobList->selectAll();
    window->AckJobButton->click();
    window->ClientList->selectAll();
    window->DelClientButton->click();
    ASSERT_TRUE(qvtest::WaitUntil(
        [&] { return !PostedOf("ack_job").isEmpty() && !PostedOf("del_client").isEmpty(); }));
    // Three more passes let any further ack_job or del_client posts happen before the exact lists
    // are compared.
    ASSERT_TRUE(WaitForPasses(3));

    // Each command carries every selected id, joined by commas, in a single request.
    EXPECT_EQ(PostedOf("ack_job"), QStringList({"juuid=j1,j2,j3"}));
    EXPECT_EQ(PostedOf("del_client"), QStringList({"cuuid=c1,c2"}));
    EXPECT_EQ(window->JobList->RowCount(), 0);
    EXPECT_EQ(window->HistoryList->RowCount(), 3);
}

TEST_F(InterfaceThreadTest, UploadedJobIsShownUnpackedAndReportedOnce) {
    Start();
    ASSERT_TRUE(WaitForRunning());
    ASSERT_TRUE(qvtest::WaitUntil([this] { return Listener()->IsListening(); }));
    const QString archive = MakeArchive();
    // Job u1 with number 777 is uploaded as client c1.
    ASSERT_TRUE(Upload("u1", "777", archive));
    ASSERT_TRUE(WaitForPasses(1));

    const int row = UI()->Jobs().GetListboxRow(window->JobList, "u1");
    ASSERT_GE(row, 0);
    // Expected columns: 1 is progress, 2 the job number, 3 the client's name and 5 the archive's
    // size in bytes.
    EXPECT_EQ(window->JobList->Cell(row, 1), "100");
    EXPECT_EQ(window->JobList->Cell(row, 2), "777");
    EXPECT_EQ(window->JobList->Cell(row, 3), "Alice");
    EXPECT_EQ(window->JobList->Cell(row, 5), QString::number(QFileInfo(archive).size()));
    EXPECT_GE(UI()->Jobs().GetListboxRow(window->HistoryList, "u1"), 0);

    ASSERT_TRUE(qvtest::WaitUntil([&] { return !PostedOf("add_job").isEmpty(); }));
    // Five passes after the first add_job give time for a second report before the list of posts
    // is compared.
    ASSERT_TRUE(WaitForPasses(5));
    EXPECT_EQ(PostedOf("add_job"),
              QStringList({"juuid=u1 bytes=" + QString::number(QFileInfo(archive).size()) +
                           " progress=100 status=completed"}));
    EXPECT_TRUE(QFile::exists(QDir(home.AppDir()).filePath("Trabajos/777/readme.txt")))
        << "the jobs folder is named by the translation of \"Jobs\"";
    EXPECT_EQ(window->JobStatusText->text(), "You have 1 new job");
}

// The operator dismisses the real box with OK: the unpacking goes on, the bad job ends as an
// unopened archive does (its folder, its kept archive, "completed") and the next job lands.
TEST_F(InterfaceThreadTest, AfterTheErrorBoxTheBadJobCompletesAndTheNextJobLands) {
    // The real box comes up on the offscreen platform, and a click on OK dismisses it.
    realBox = true;
    Start();
    ASSERT_TRUE(WaitForRunning());
    ASSERT_TRUE(qvtest::WaitUntil([this] { return Listener()->IsListening(); }));
    const QString bogus = MakeNonArchive();
    ASSERT_TRUE(Upload("bad", "601", bogus));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(qvtest::WaitUntil([&] { return (box = ShownBox()) != nullptr; }));
    EXPECT_EQ(box->text(), "Error: File does not appear to by a Zip file ('PK' header missing)");
    Screenshot(box, "unpack-error-box");
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);

    ASSERT_TRUE(qvtest::WaitUntil([&] { return PostedOf("add_job").size() == 1; }));
    EXPECT_EQ(PostedOf("add_job"), QStringList({"juuid=bad bytes=3000 progress=100 status=completed"}));
    // The bad job gets its folder, left empty, and its archive is kept byte for byte under
    // ZIP/601.zip.
    EXPECT_EQ(Items(JobsFolder()), QStringList({"601"}));
    EXPECT_EQ(Items(JobsFolder() + "/601"), QStringList()) << "no error note after the box";
    QFile kept(QDir(home.AppDir()).filePath("ZIP/601.zip"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    QFile sent(bogus);
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), sent.readAll());

    // The next job lands normally and brings up no box.
    ASSERT_TRUE(Upload("good", "602", MakeArchive()));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return PostedOf("add_job").size() == 2; }));
    EXPECT_EQ(Items(JobsFolder()), QStringList({"601", "602"}));
    EXPECT_EQ(Items(JobsFolder() + "/602"), QStringList({"readme.txt"}));
    EXPECT_EQ(ShownBox(), nullptr);
}

// The box is the operator's report; an administrator reading the journal sees the same failure,
// and which archive it was, before the job's line, which says the job was not unpacked.
TEST_F(InterfaceThreadTest, TheUnpackingErrorReachesStderrAsWellAsTheBox) {
    realBox = true;
    // Capture begins before Start, so everything the server writes to stderr from start-up on is
    // in journal.
    qvtest::StderrCapture journal;
    Start();
    ASSERT_TRUE(WaitForRunning());
    ASSERT_TRUE(qvtest::WaitUntil([this] { return Listener()->IsListening(); }));
    ASSERT_TRUE(Upload("bad", "604", MakeNonArchive()));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(qvtest::WaitUntil([&] { return (box = ShownBox()) != nullptr; }));
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return PostedOf("add_job").size() == 1; }));

    const QString archive = QDir(app->State().unzipFolder).filePath("bad.zip");
    QStringList lines;
    for (const QString &line : QString::fromUtf8(journal.Take()).split('\n'))
        if (line.startsWith("0: ") || line.contains(" (bad) unpacked into "))
            lines << line;
    EXPECT_EQ(lines,
              QStringList({"0: cannot open " + archive +
                               " as an archive: File does not appear to by a Zip file ('PK' header missing)",
                           "0: job 604 (bad) not unpacked, it cannot be opened as an archive: " + archive +
                               "; its folder " + JobsFolder() + "/604 is left empty"}))
        << lines.join('\n').toStdString();
}

// A not-a-zip upload while the app folder's disk is full: the job waits, since its record cannot be
// written, and is tried again on every pass; its box comes up once, not on every pass, and not
// again when room is made and the job lands.
TEST_F(InterfaceThreadTest, TheErrorBoxComesUpOncePerJobWhileTheDiskIsFull) {
    ASSERT_TRUE(QDir().mkpath(home.AppDir()));
    // A 1 MB tmpfs over the app folder; mounting needs root, and without it the test is skipped.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", home.AppDir()}) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    // Lazily, since the server keeps its lock file there until the fixture ends it.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", home.AppDir()}); });
    // Rewritten after mounting, since the mount hides whatever the app folder held before it.
    home.WriteDebugOverride("::3:127.0.0.1:" + QByteArray::number(service->Port()));
    realBox = true;
    Start();
    ASSERT_TRUE(WaitForRunning());
    ASSERT_TRUE(qvtest::WaitUntil([this] { return Listener()->IsListening(); }));
    QFile filler(QDir(home.AppDir()).filePath("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    // Writes 4096-byte blocks until a write comes up short or a flush fails, that is, until the
    // disk is full.
    while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) {
    }
    filler.close();

    ASSERT_TRUE(Upload("bad", "604", MakeNonArchive()));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(qvtest::WaitUntil([&] { return (box = ShownBox()) != nullptr; }));
    EXPECT_EQ(box->text(), "Error: File does not appear to by a Zip file ('PK' header missing)");
    QTest::keyClick(box, Qt::Key_Return);
    // The unzip thread waits on a box that is up, so a box shown again would stop the passes.
    const auto postponed = [&] { return app->State().log.Text().count("cannot unpack bad now: "); };
    // The wait also ends on a second box, so a box that came up again fails the next check instead
    // of stalling the test.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return postponed() >= 3 || ShownBox() != nullptr; }));
    EXPECT_EQ(ShownBox(), nullptr);
    EXPECT_TRUE(PostedOf("add_job").isEmpty());

    ASSERT_TRUE(QFile::remove(filler.fileName()));
    // Same guard after room is made: the job landing must not bring up the box again.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !PostedOf("add_job").isEmpty() || ShownBox() != nullptr; }));
    EXPECT_EQ(ShownBox(), nullptr);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !PostedOf("add_job").isEmpty(); }));
    EXPECT_EQ(PostedOf("add_job"), QStringList({"juuid=bad bytes=3000 progress=100 status=completed"}));
    EXPECT_EQ(Items(JobsFolder()), QStringList({"604"}));
    // The pass that placed it showed no box, and still says it was not unpacked.
    const QString log = app->State().log.Text();
    EXPECT_EQ(log.count(" (bad) not unpacked, it cannot be opened as an archive: "), 1) << log.toStdString();
}

// A job larger than the app folder's whole disk waits with its archive, the operator told once, and
// once the disk has grown it is unpacked whole, without the error note, and reported once.
TEST_F(InterfaceThreadTest, AJobLargerThanTheDiskWaitsAndLandsWholeOnceTheDiskGrows) {
    ASSERT_TRUE(QDir().mkpath(home.AppDir()));
    // A 2 MB tmpfs, smaller than the 6,000,000-byte file the archive unpacks to.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", home.AppDir()}) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    // Lazily, since the server keeps its lock file there until the fixture ends it.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", home.AppDir()}); });
    home.WriteDebugOverride("::3:127.0.0.1:" + QByteArray::number(service->Port()));
    const QString folder = QDir(home.Path()).filePath("big");
    ASSERT_TRUE(QDir().mkpath(folder));
    QByteArray noise(6000000, Qt::Uninitialized);
    // 1,500,000 random 32-bit words fill all 6,000,000 bytes; random data does not compress, so
    // the job cannot fit. The fixed seed makes each run the same.
    QRandomGenerator(304).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QFile file(QDir(folder).filePath("noise.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(noise);
    file.close();
    const QString archive = QDir(home.Path()).filePath("big.zip");
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start("zip", {"-q", archive, "noise.bin"});
    ASSERT_TRUE(zip.waitForFinished());

    // Capture begins after the archive is made and before Start.
    qvtest::StderrCapture journal;
    Start();
    ASSERT_TRUE(WaitForRunning());
    ASSERT_TRUE(qvtest::WaitUntil([this] { return Listener()->IsListening(); }));
    ASSERT_TRUE(Upload("big", "304", archive));
    const auto postponed = [&] { return app->State().log.Text().count("cannot unpack big now: "); };
    ASSERT_TRUE(qvtest::WaitUntil([&] { return postponed() >= 3; }));
    EXPECT_TRUE(PostedOf("add_job").isEmpty());
    EXPECT_EQ(Items(JobsFolder()), QStringList());

    // Growing the tmpfs to 32 MB lets the waiting job land on a later pass.
    ASSERT_EQ(QProcess::execute("mount", {"-o", "remount,size=32m", home.AppDir()}), 0);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !PostedOf("add_job").isEmpty(); }));
    // Reported once: later passes of both threads post nothing more.
    const int passes = app->State().log.Text().count("In UnzipThread");
    ASSERT_TRUE(
        qvtest::WaitUntil([&] { return app->State().log.Text().count("In UnzipThread") >= passes + 3; }));
    EXPECT_EQ(PostedOf("add_job"),
              QStringList({"juuid=big bytes=" + QString::number(QFileInfo(archive).size()) +
                           " progress=100 status=completed"}));
    EXPECT_EQ(Items(JobsFolder() + "/304"), QStringList({"noise.bin"}));
    QFile unpacked(JobsFolder() + "/304/noise.bin");
    ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly));
    EXPECT_TRUE(unpacked.readAll() == noise);

    QStringList lines;
    for (const QString &line : QString::fromUtf8(journal.Take()).split('\n'))
        if (line.contains("(big)") || line.contains(" big "))
            lines << line;
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("0: cannot unpack big now: it unpacks to 6000000 bytes, more than the "
                                    "whole disk of " +
                                    JobsFolder() + " holds (job 304)"))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "1: job 304 (big) unpacked into " + JobsFolder() + "/304");
}

// Closing the window while the real box is up quits as main() does: every thread ends, and the
// bad job waits with its archive for the next start.
TEST_F(InterfaceThreadTest, QuittingWithTheErrorBoxUpEndsEveryThread) {
    realBox = true;
    Start();
    ASSERT_TRUE(WaitForRunning());
    ASSERT_TRUE(qvtest::WaitUntil([this] { return Listener()->IsListening(); }));
    ASSERT_TRUE(Upload("stuck", "603", MakeNonArchive()));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return ShownBox() != nullptr; }));
    // A window blocked by a modal box ignores its close button.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Quit as main() does: the close ends the event loop, then every thread is ended. The watchdog
    // only catches a hang.
    QTimer::singleShot(0, window, [this] { window->close(); });
    // Ends the loop with code 1 after 20 s, so a hang fails the test instead of blocking it.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(20000);
    // The zero-delay close runs inside this event loop; exec returns 0 only if closing the window
    // ended it.
    EXPECT_EQ(QApplication::exec(), 0);
    watchdog.stop();
    EXPECT_TRUE(QVThread::KillAll(owner, 20000));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return ShownBox() == nullptr; }));
    // The job is left as unzipping, with its archive still in the unzip folder, for the next
    // start.
    EXPECT_EQ(app->State().jobStack.Value("stuck")->status, "unzipping");
    EXPECT_TRUE(QFile::exists(QDir(app->State().unzipFolder).filePath("stuck.zip")));
}

// A job that cannot land yet (a file where the jobs folder should be): the notice fits the top
// line, job number first, the reason goes to the log, and the notice goes when the job lands.
TEST_F(InterfaceThreadTest, TheUnpackNoticeFitsTheTopLineAndGoesWhenTheJobLands) {
    ASSERT_TRUE(StartWithAJobThatCannotLand("w1", "2026121501"));
    QVStaticText *top = window->StatusBarTopText;
    const QString shown = top->text();
    // The short number fits, so it is shown whole, and the whole notice fits the label's width.
    EXPECT_TRUE(shown.startsWith("Job 2026121501 ")) << shown.toStdString();
    EXPECT_LE(top->fontMetrics().horizontalAdvance(shown), top->contentsRect().width())
        << shown.toStdString();
    EXPECT_TRUE(app->State().log.Text().contains("cannot unpack w1 now: making the folder " + JobsFolder() +
                                                 ": Not a directory (job 2026121501)"));
    Screenshot(window, "unpack-notice");

    // Removing the blocking file lets the job land on a later pass, after which the notice clears.
    ASSERT_TRUE(QFile::remove(JobsFolder()));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !PostedOf("add_job").isEmpty(); }));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return top->text().isEmpty(); })) << top->text().toStdString();
}

// Whether shown is number, or number's first and last characters around an ellipsis.
bool IsNumberOrItsShortening(const QString &shown, const QString &number) {
    // For example, with number "1234567890" and shown "123…890", the parts are "123" and "890",
    // and 3 + 3 < 10, so the result is true. Two ellipses, or parts that drop nothing, give false.
    if (shown == number)
        return true;
    const QStringList parts = shown.split(QChar(0x2026));
    return parts.size() == 2 && number.startsWith(parts[0]) && number.endsWith(parts[1]) &&
           parts[0].size() + parts[1].size() < number.size();
}

// name labels the test instance and its screenshot, debugMode chooses the window with or without
// the debug button, and jobnumber is the uploaded number.
struct NoticeCase {
    const char *name;
    bool debugMode;
    const char *jobnumber;
};

// The parameterised fixture, which reuses every helper of InterfaceThreadTest.
class UnpackNoticeTest : public InterfaceThreadTest, public ::testing::WithParamInterface<NoticeCase> {};

// Job numbers are text of any length: a long one loses its middle, never the rest of the notice,
// which stays whole in the real label and clear of the debug button.
TEST_P(UnpackNoticeTest, TheJobNumberGivesWayAndTheNoticeStaysWholeAndClearOfTheButton) {
    const NoticeCase &c = GetParam();
    // Set before StartWithAJobThatCannotLand, which calls Start.
    normalModeWindow = !c.debugMode;
    const QString number = QString::fromLatin1(c.jobnumber);
    ASSERT_TRUE(StartWithAJobThatCannotLand("w1", number));
    QVStaticText *top = window->StatusBarTopText;
    const QString shown = top->text();
    Screenshot(window, QStringLiteral("unpack-notice-") + QString::fromLatin1(c.name));
    ASSERT_TRUE(shown.startsWith(kNoticeStart) && shown.endsWith(kNoticeEnd)) << shown.toStdString();
    // Drops the leading "Job " and the fixed tail: "Job 3301 not unpacked yet: see the log" gives
    // "3301".
    const QString shownNumber =
        shown.mid(kNoticeStart.size(), shown.size() - kNoticeStart.size() - kNoticeEnd.size());
    EXPECT_TRUE(IsNumberOrItsShortening(shownNumber, number)) << shown.toStdString();

    const QRect room = top->contentsRect();
    const QFontMetrics metrics = top->fontMetrics();
    // A shortened number is allowed only when the whole notice would not fit the label.
    if (shownNumber != number) {
        EXPECT_GT(metrics.horizontalAdvance(kNoticeStart + number + kNoticeEnd), room.width())
            << "shortened although the whole number fits";
    }
    // Places a width-only rectangle inside the label's room by its alignment and direction; the
    // height of 1 is enough because only the horizontal edges are checked.
    const QRect drawn = QStyle::alignedRect(top->layoutDirection(), top->alignment(),
                                            QSize(metrics.horizontalAdvance(shown), 1), room);
    EXPECT_GE(drawn.left(), room.left()) << shown.toStdString();
    EXPECT_LE(drawn.right(), room.right()) << shown.toStdString();
    // Mapped into the central widget's coordinates, so it can be compared with the debug button's
    // x position.
    const int drawnRight = top->mapTo(window->centralWidget(), drawn.topRight()).x();
    EXPECT_EQ(window->DebugTabButton->isVisible(), c.debugMode);
    if (c.debugMode) {
        EXPECT_LT(drawnRight, window->DebugTabButton->x()) << shown.toStdString();
    }
}

// Forty digits, and a number with dashes and letters, each shown in both window modes; the name
// generator takes each case's name field.
INSTANTIATE_TEST_SUITE_P(
    JobNumbers, UnpackNoticeTest,
    ::testing::Values(NoticeCase{"FortyDigitsNormal", false, "1234567890123456789012345678901234567890"},
                      NoticeCase{"FortyDigitsDebug", true, "1234567890123456789012345678901234567890"},
                      NoticeCase{"RevisionNormal", false, "2024-000123-REV-0003"},
                      NoticeCase{"RevisionDebug", true, "2024-000123-REV-0003"}),
    [](const ::testing::TestParamInfo<NoticeCase> &param) { return std::string(param.param.name); });

TEST_F(InterfaceThreadTest, LaterErrorsShowOverTheUnpackNotice) {
    ASSERT_TRUE(StartWithAJobThatCannotLand("w2", "3301"));
    QVStaticText *top = window->StatusBarTopText;
    // Set after start-up, so only later check_port posts get the error, and it must replace the
    // unpack notice on the top line.
    defaults["check_port"] = "<reply status=\"error\" name=\"check_port\" code=\"blocked\" url=\"\"></reply>";
    EXPECT_TRUE(qvtest::WaitUntil([&] { return top->text() == "error::check_port::blocked"; }))
        << top->text().toStdString();
}

TEST_F(InterfaceThreadTest, CompletedJobIsReportedExactlyOnce) {
    // j1 starts as unzipping, so nothing is reported until its status changes.
    currentJobs = JobXml("j1", "1001", "100", "unzipping");
    Start();
    ASSERT_TRUE(WaitForRunning());
    ASSERT_TRUE(WaitForPasses(2));
    EXPECT_TRUE(PostedOf("add_job").isEmpty());

    // The status is changed directly in the shared state, and the test then expects one add_job
    // with the size from JobXml.
    app->State().jobStack.Value("j1")->status = "completed";
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !PostedOf("add_job").isEmpty(); }));
    ASSERT_TRUE(WaitForPasses(5));
    EXPECT_EQ(PostedOf("add_job"), QStringList({"juuid=j1 bytes=2048 progress=100 status=completed"}));
}

TEST_F(InterfaceThreadTest, ComingToTheFrontStopsTheAttentionRequests) {
    bool frontmost = false;
    // The hook reads a local flag, so the test decides when the app counts as in front.
    effects.frontmost = [&] { return frontmost; };
    currentJobs = JobXml("j1", "1001", "100", "unzipping");
    Start();
    ASSERT_TRUE(WaitForRunning());
    app->State().jobStack.Value("j1")->status = "completed";
    // While the app is in the background, a newly completed job must start the bounce timer.
    ASSERT_TRUE(qvtest::WaitUntil([this] { return Bounce()->isActive(); }))
        << "a finished job in the background asks for attention";

    frontmost = true;
    ASSERT_TRUE(qvtest::WaitUntil([this] { return !Bounce()->isActive(); }));
    // Coming to the front stops the timer and records the new state in lastAppState.
    EXPECT_TRUE(UI()->lastAppState);
}

TEST_F(InterfaceThreadTest, DebugPageOnlyInDebugMode) {
    Start();
    // SetUp's debug override puts the server in debug mode, so the debug button is shown and the
    // debug text holds a 3: Temp: line.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return app->State().translator.haveTranslations; }));
    EXPECT_TRUE(window->DebugTabButton->isVisible());
    EXPECT_TRUE(window->DebugText->toPlainText().contains("3: Temp: "));
}

TEST(InterfaceThreadNormalModeTest, DebugPageStaysHiddenWithoutTheOverrideFile) {
    // There is no service double and no override file here: default settings only, so the app
    // starts in normal mode.
    qvtest::TempHome home;
    home.WriteDefaultSettings();
    App app;
    // Declared after the state, so that what start-up made goes first.
    QObject owner;
    ServiceWiring::Plug(app, &owner);
    UIWiring::Plug(app, &owner);
    app.Event_Open();
    MainWindow *window = &owner.findChild<UIThread *>()->Window();
    EXPECT_TRUE(window->DebugTabButton->isHidden());
    EXPECT_EQ(window->PagePanel1->currentIndex(), MainWindow::StartPage);
    // Threads are stopped before owner and then app go out of scope.
    StopThreads(owner);
}

} // namespace
