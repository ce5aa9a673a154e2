/*
 * Runs the central-service thread, QVAPIServerThread, against an in-process service double over
 * TLS on loopback. It checks what the thread posts, in what order, and what it does with each kind
 * of reply. The fixture points the server state at the double's port and certificate authority in
 * debug mode, and scales the threads' sleeps to a hundredth so retry periods stay short. It also
 * records the elapsed time at which each request arrives. Tests queue commands on the thread, then
 * wait on the double's request list or the thread's command stack rather than on fixed sleeps. The
 * login thread and the upload listener join in through links to the central service and the port
 * listener.
 */
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/ServerState.h"
#include "core/Settings.h"
#include "core/Translator.h"
#include "reception/upload/TCPServer.h"
#include "service/AuthServerThread.h"
#include "service/QVAPIServerThread.h"
#include "support/DescriptorLimit.h"
#include "support/QtPrinters.h"
#include "support/ScaledEffects.h"
#include "support/TempHome.h"
#include "support/WaitUntil.h"

#include "LoopbackService.h"
#include "ServiceDouble.h"
#include "ServiceIdentity.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Sleeps of the threads run at a hundredth of their time: the 10000 ms retry takes 100 ms.
constexpr double kTimeScale = 0.01;
// With a retry period of 10000 ms this is 100. Gaps are checked against 90% of it to allow for
// timer slack.
constexpr int kScaledRetryMs = int(QVAPICoreThread::kRetryMs * kTimeScale);
// How long a test waits for what must happen; generous for loaded machines.
constexpr int kPatienceMs = 30000;

// The central-service thread posting to a service double over TLS on loopback, in debug mode so
// that the double's port is used.
class ServiceThread : public testing::Test {
protected:
    void SetUp() override {
        // The double must be listening first, because UseLoopbackService writes its port and
        // certificate authority into the state. The test tokens set below go out with every post.
        ASSERT_TRUE(service.Listen());
        state.REALSUUID = qvtest::testSuuid;
        state.REALSUUID2 = qvtest::testSuuid2;
        apiLink.Attach(&thread);
        ASSERT_TRUE(UseLoopbackService(state, service.Port(), caFolder.filePath("ca.pem")));
        // Bounds each post's silence; some tests shorten or lengthen it.
        thread.postTimeout = 5s;
        connect();
    }

    void TearDown() override {
        // The thread must have stopped before any connection left open by a Stall is released.
        Stop(thread);
        service.CloseStalled();
    }

    void connect() {
        // The double is the context object, so each request's arrival time is appended as the
        // double receives it, in arrival order.
        QObject::connect(&service, &ServiceDouble::requestReceived, &service,
                         [this](const RecordedRequest &) { arrivals.append(clock.elapsed()); });
        clock.start();
    }

    static void Stop(QVThread &running) {
        running.Kill();
        // Waits up to the patience for the thread to report it is no longer running after the
        // kill.
        EXPECT_TRUE(qvtest::WaitUntil([&] { return !running.IsRunning(); }, kPatienceMs));
    }

    bool WaitForRequests(int count, int timeoutMs = kPatienceMs) {
        // At least count, because a repeat may add requests while the test waits.
        return qvtest::WaitUntil([&] { return service.Requests().size() >= count; }, timeoutMs);
    }

    // ScaledEffects shrinks every sleep of the threads by kTimeScale.
    ServerState state{qvtest::ScaledEffects(kTimeScale)};
    QTemporaryDir caFolder;
    ServiceDouble service{ServiceIdentity::Loopback().certificate, ServiceIdentity::Loopback().key};
    PartLink<CentralService> apiLink;
    // Stays empty unless a test attaches a listener, as the last test does.
    PartLink<PortListener> listenerLink;
    QVAPIServerThread thread{state, listenerLink};
    QElapsedTimer clock;
    QList<qint64> arrivals;
};

TEST_F(ServiceThread, QueuedCommandsArePostedOneAtATimeInQueueOrder) {
    state.log.DEBUGLEVEL = 3;
    service.SetDefault("get_clients",
                       ScriptedReply::Trickle(ServiceDouble::SuccessfulReply("get_clients"), 3, 20));
    thread.GetTranslations();
    thread.GetJobs();
    thread.GetClients();
    thread.Run();
    // Queued after Run started, yet it still goes out behind the three queued before.
    thread.GetJobs(30);
    ASSERT_TRUE(WaitForRequests(4));
    EXPECT_EQ(service.Commands(), QStringList({"get_translations", "get_jobs", "get_clients", "get_jobs"}));
    EXPECT_EQ(service.MaxOpenConnections(), 1);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return thread.commandStack.isEmpty(); }, kPatienceMs));

    const RecordedRequest &translations = service.Requests()[0];
    const QByteArray hostHeader = "127.0.0.1:" + QByteArray::number(service.Port());
    EXPECT_EQ(translations.requestLine, "POST /3.1/get_translations.php HTTP/1.0");
    // 352 is the body of the two tokens alone, the same count as computed in ServiceRequestTest.
    QList<QPair<QByteArray, QByteArray>> expectedHeaders = {
        {"USER-AGENT", "Quorvantaserver/3.1"},
        {"Host", hostHeader},
        {"Content-type", "multipart/form-data; boundary=___Grey_Fox_By_A_Quiet_Mills___"},
        {"Content-length", "352"},
    };
    EXPECT_EQ(translations.headers, expectedHeaders);
    EXPECT_EQ(translations.body.size(), 352);
    EXPECT_EQ(translations.FieldNames(), QStringList({"suuid", "suuid2"}));
    EXPECT_EQ(translations.Field("suuid"), qvtest::testSuuid);
    EXPECT_EQ(translations.Field("suuid2"), qvtest::testSuuid2);
    // The history field is written before the tokens.
    EXPECT_EQ(service.Requests()[3].FieldNames(), QStringList({"history", "suuid", "suuid2"}));
    EXPECT_EQ(service.Requests()[3].Field("history"), "30");

    // Request bodies are logged with both identity tokens masked.
    const QString log = state.log.Text();
    // At DEBUGLEVEL 3 request bodies are logged, with each token replaced by eight asterisks.
    EXPECT_TRUE(
        log.contains("name=\"suuid2\"\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n********\r\n"));
    EXPECT_FALSE(log.contains(qvtest::testSuuid));
    EXPECT_FALSE(log.contains(qvtest::testSuuid2));
}

TEST_F(ServiceThread, IncompleteReplyIsPostedAgainAfterTheRetryPeriodBeforeAnythingElse) {
    struct Case {
        const char *name;
        ScriptedReply reply;
    } cases[] = {
        {"closed without answer", ScriptedReply::CloseWithoutAnswer()},
        {"empty body", ScriptedReply::Xml("")},
        {"busy", ScriptedReply::Xml("<reply status=\"busy\" name=\"get_clients\"/>")},
        {"no status", ScriptedReply::Xml("<reply name=\"get_clients\"/>")},
        {"HTML error page", ScriptedReply::Xml("<html><body><h1>502 Bad Gateway</h1></body></html>")},
    };
    thread.Run();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = service.Requests().size();
        service.Queue("get_clients", c.reply);
        thread.GetClients();
        thread.GetJobs();
        // Each case adds three requests: the failed get_clients, its repeat with the default
        // reply, then get_jobs. get_jobs waits behind the repeat even though it was queued before
        // the repeat became due.
        ASSERT_TRUE(WaitForRequests(before + 3));
        EXPECT_EQ(service.Commands().mid(before), QStringList({"get_clients", "get_clients", "get_jobs"}));
        const qint64 gap = arrivals[before + 1] - arrivals[before];
        // The repeat comes no sooner than 90 ms, 90% of the scaled retry period.
        EXPECT_GE(gap, kScaledRetryMs * 9 / 10);
        for (qsizetype i = before; i < before + 2; ++i) {
            EXPECT_EQ(service.Requests()[i].FieldNames(), QStringList({"suuid", "suuid2"}));
        }
        // The stack must drain so that the next case starts from a clean queue.
        EXPECT_TRUE(qvtest::WaitUntil([&] { return thread.commandStack.isEmpty(); }, kPatienceMs));
    }
}

TEST_F(ServiceThread, ReplyThatIsNotWellFormedOrMissingIsLoggedNeverAppliedAndPostedAgain) {
    state.log.DEBUGLEVEL = 2;
    const QByteArray client =
        "<client><v>c1</v><v>Ann</v><v>ann@b.co</v><v>en</v><v>0000-00-00 00:00:00</v></client>";
    const QByteArray clients = "<reply status=\"successful\" name=\"get_clients\">" + client;
    // The first reply breaks off inside a client element; the second is whole. add_job's reply
    // lacks its closing tag, and get_translations gets no answer. The second post of each command
    // gets the double's default reply, making six requests.
    service.Queue("get_clients", ScriptedReply::Xml(clients + "<client><v>c2"));
    service.Queue("get_clients",
                  ScriptedReply::Xml(clients + "<client><v>c2</v><v>Bo</v><v>bo@b.co</v><v>en</v>"
                                               "<v>0000-00-00 00:00:00</v></client></reply>"));
    service.Queue("add_job", ScriptedReply::Xml("<reply status=\"successful\" name=\"add_job\">"));
    service.Queue("get_translations", ScriptedReply::CloseWithoutAnswer());
    // What the cut reply left behind, seen when get_clients goes out again.
    int clientPosts = 0;
    // "not seen" stays there if the handler never reached the repeat.
    QList<QString> clientsWhenPostedAgain = {"not seen"};
    bool clientsRanWhenPostedAgain = true;
    QObject::connect(&service, &ServiceDouble::requestReceived, &service,
                     [&](const RecordedRequest &request) {
                         // Captures the state when get_clients goes out a second time. Had the cut
                         // reply been applied in part, c1 would already be in the client stack.
                         if (request.command == "get_clients" && ++clientPosts == 2) {
                             clientsWhenPostedAgain = state.clientStack.Keys();
                             clientsRanWhenPostedAgain = state.firstGetClientsRan;
                         }
                     });
    thread.GetClients();
    thread.AddJob("j1", "2048", "100", "completed");
    thread.GetTranslations();
    thread.Run();
    ASSERT_TRUE(WaitForRequests(6));
    EXPECT_EQ(service.Commands(), QStringList({"get_clients", "get_clients", "add_job", "add_job",
                                               "get_translations", "get_translations"}));
    EXPECT_TRUE(clientsWhenPostedAgain.isEmpty()) << "the cut reply was applied";
    EXPECT_FALSE(clientsRanWhenPostedAgain);
    // Only the whole second reply was applied.
    EXPECT_EQ(state.clientStack.Keys(), QList<QString>({"c1", "c2"}));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return thread.commandStack.isEmpty(); }, kPatienceMs));
    // Each failure once, with where the post went and why it failed.
    const QString log = state.log.Text();
    const QString url = QStringLiteral("https://127.0.0.1:%1/3.1/").arg(service.Port());
    // Each failure is journalled once at level 1, with the full URL and the reason; a line in the
    // log ends in CR.
    for (const QString &line :
         {"get_clients failed: " + url + "get_clients.php: the reply is not well-formed XML, ",
          "add_job failed: " + url + "add_job.php: the reply is not well-formed XML, ",
          "get_translations failed: " + url +
              "get_translations.php: the service closed the connection without a reply\r"})
        EXPECT_EQ(log.count("1: " + line), 1) << qPrintable(line) << "\n" << qPrintable(log);
    EXPECT_EQ(log.count(" failed: "), 3) << qPrintable(log);
}

// A reply that is not one of the service (an error page of the service or of a proxy, whatever its
// markup) is journalled by its status, once per command and status however often it comes back,
// never applied, and posted again. A reply cut short is journalled at every attempt.
TEST_F(ServiceThread, AReplyThatIsNotOneOfTheServiceIsJournalledOncePerCommandAndStatus) {
    struct Case {
        const char *name;
        QString command;
        QByteArray head;
        QByteArray body;
        QString reason;
        int journalled;
    };
    const QString status = QStringLiteral("the service answered with the HTTP status ");
    const QByteArray serverError = "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n";
    // The control-character case journals only "503", because the rest of its reason holds a CR
    // that would start a new journal line. The 504 case carries a successful body that must not be
    // applied. A reply cut short is journalled at both attempts, hence 2.
    const Case cases[] = {
        {"500 without a body", "get_clients", "HTTP/1.0 500 Internal Server Error\r\n\r\n", "",
         status + "500 Internal Server Error", 1},
        {"500 with a well-formed HTML page", "get_translations", serverError,
         "<html><head><title>Error</title></head><body><h1>Internal Server Error</h1></body></html>",
         status + "500 Internal Server Error", 1},
        {"502 page of a proxy", "get_clients", "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n",
         "<html><body><h1>502 Bad Gateway</h1><hr></body></html>", status + "502 Bad Gateway", 1},
        {"a reason holding a control character", "get_clients", "HTTP/1.0 503 Busy\r1: forged\r\n\r\n", "",
         status + "503", 1},
        {"a failure status over a reply of the service", "get_translations",
         "HTTP/1.0 504 Gateway Timeout\r\n\r\n",
         "<reply status=\"successful\" name=\"get_translations\"><translation><k>applied</k><t>yes</t>"
         "</translation></reply>",
         status + "504 Gateway Timeout", 1},
        {"200 with an HTML page", "get_clients", ScriptedReply::kHead,
         "<html><body><h1>Down for maintenance</h1></body></html>",
         "the reply is not one of the service: HTTP status 200 OK, root element <html> without a status", 1},
        {"200 cut short", "get_clients", ScriptedReply::kHead, "<reply status=\"successful\"><now>",
         "the reply is not well-formed XML, line 1, column 32: Premature end of document.", 2},
    };
    state.log.DEBUGLEVEL = 1;
    thread.Run();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = service.Requests().size();
        ScriptedReply reply = ScriptedReply::Xml(c.body);
        reply.head = c.head;
        // Queued twice, so the command goes out three times and the third post gets the default
        // reply.
        service.Queue(c.command, reply);
        service.Queue(c.command, reply);
        // Clears the log so that only this case's lines are counted.
        state.log.Clear();
        thread.RunCommand(c.command);
        EXPECT_TRUE(qvtest::WaitUntil([&] { return thread.commandStack.isEmpty(); }, kPatienceMs));
        EXPECT_EQ(service.Commands().mid(before), QStringList({c.command, c.command, c.command}));
        const QString line = QStringLiteral("1: %1 failed: https://127.0.0.1:%2/3.1/%1.php: %3")
                                 .arg(c.command)
                                 .arg(service.Port())
                                 .arg(c.reason);
        // Log lines end in CR, so splitting on it gives one entry per line.
        const QStringList failures = state.log.Text().split('\r').filter(" failed: ");
        EXPECT_EQ(failures.join('\n').toStdString(),
                  QStringList(c.journalled, line).join('\n').toStdString());
        // The 504 case's body holds a translation for "applied". Its absence shows that no failed
        // reply was applied.
        EXPECT_EQ(state.translator.GetTranslation("applied"), "applied");
    }
}

TEST_F(ServiceThread, ReplyIsReadOnceWhateverEndsItsHeadOrItsConnection) {
    // A long deadline, so that in the close_notify case only close_notify ends the reply in good
    // time.
    thread.postTimeout = 20s;
    const QByteArray clients = "<reply status=\"successful\" name=\"get_clients\"><client><v>c1</v><v>Ann</v>"
                               "<v>ann@b.co</v><v>en</v><v>0000-00-00 00:00:00</v></client></reply>";
    ScriptedReply bareLineFeeds = ScriptedReply::Xml(clients);
    // The head's lines end in bare LF; the body still has to be found after the blank line.
    bareLineFeeds.head = "HTTP/1.0 200 OK\nContent-Type: text/xml\n\n";
    struct Case {
        const char *name;
        ScriptedReply reply;
    } cases[] = {
        {"close_notify, then waiting for our close", ScriptedReply::CloseNotifyAndWait(clients)},
        {"head lines ending in bare LF", bareLineFeeds},
    };
    thread.Run();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.clientStack.Clear();
        const qsizetype before = service.Requests().size();
        service.Queue("get_clients", c.reply);
        thread.GetClients();
        thread.GetTranslations();
        EXPECT_TRUE(qvtest::WaitUntil([&] { return thread.commandStack.isEmpty(); }, kPatienceMs));
        EXPECT_EQ(service.Commands().mid(before), QStringList({"get_clients", "get_translations"}));
        // One client and no second get_clients: the reply was read once and accepted.
        EXPECT_EQ(state.clientStack.Keys(), QList<QString>({"c1"}));
    }
}

TEST_F(ServiceThread, ClockOffsetIsMeasuredWhenTheLoginReplyArrivedNotWhenTheConnectionEnded) {
    QString serviceNow;
    service.SetResponder([&serviceNow](const RecordedRequest &request) {
        ScriptedReply reply = ScriptedReply::Xml(ServiceDouble::SuccessfulReply(request.command));
        if (request.command == "auth_server") {
            // The service's "now" is taken as the reply is built, cut to whole seconds.
            serviceNow = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
            reply.body = "<reply status=\"successful\" name=\"auth_server\"><now>" + serviceNow.toUtf8() +
                         "</now></reply>";
            // Keeps the connection open 3 s after the reply is sent.
            reply.closeDelayMs = 3000;
        }
        return reply;
    });
    // A value no measurement here would give, so an offset left unchanged would show.
    state.tzoffset = 12345;
    thread.AuthServer("192.0.2.10");
    thread.Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return state.isAuthorised; }, kPatienceMs));
    const QDateTime handledAt = QDateTime::currentDateTime();
    // The offset runs from the service's clock to the arrival of the reply's last bytes, which
    // came at least the close delay before the connection ended and the reply was handled. The
    // service's "now" is cut to whole seconds.
    EXPECT_EQ(state.tzoffset,
              QDateTime::fromString(serviceNow, "yyyy-MM-dd HH:mm:ss").secsTo(thread.replyArrivedAt));
    EXPECT_GE(state.tzoffset, 0);
    // replyArrivedAt lies at least 2.7 s before the handling, so it was taken when the bytes came,
    // not when the connection ended.
    EXPECT_GE(thread.replyArrivedAt.msecsTo(handledAt), 3000 * 9 / 10);
}

TEST_F(ServiceThread, LargeJobListIsReadAsideAndAddedInOneStep) {
    QByteArray jobs;
    for (int i = 0; i < 3000; ++i)
        jobs += "<job><v>j" + QByteArray::number(i) + "</v><v>" + QByteArray::number(i) +
                "</v><v>100</v><v>20</v><v>Ann</v><v>2024-01-31 23:30:00</v><v>completed</v></job>";
    service.Queue("get_jobs", ScriptedReply::Xml("<reply status=\"successful\" name=\"get_jobs\">" + jobs +
                                                 "<job_count>12</job_count></reply>"));
    auto early = std::make_shared<Job>();
    early->juuid = "J5";
    early->status = JobStatus::sending;
    // A job already held, under the upper-case id J5.
    early->AddToStack(state.jobStack);
    // 3600 s is added to the service's times: 23:30:00 plus an hour becomes 2024-02-01 00:30:00,
    // as checked for j2999.
    state.tzoffset = 3600;
    // What the event loop sees of the stack while the reply is handled.
    QSet<qsizetype> seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { seen.insert(state.jobStack.Count()); });
    // A zero-interval timer fires whenever the event loop is free and samples the stack's count.
    watch.start(0);
    thread.GetJobs();
    thread.Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return state.firstGetJobsRan; }, kPatienceMs));
    watch.stop();
    // 1 before (J5) and 3000 after, with nothing in between. The reply's j5 joined the held J5
    // rather than making a 3001st job.
    EXPECT_EQ(seen, QSet<qsizetype>({1, 3000})) << "only before and after";
    EXPECT_EQ(state.jobStack.Value("j5"), early) << "a job already held keeps its values";
    EXPECT_EQ(state.jobStack.Value("j2999")->lastupdate, "2024-02-01 00:30:00");
    EXPECT_EQ(state.jobnumberLength, 4);
    // receivedJobs comes from job_count, not from the number of job elements.
    EXPECT_EQ(state.receivedJobs, 12);
}

TEST_F(ServiceThread, SilentServiceTimesOutAndThePostIsRepeated) {
    thread.postTimeout = 300ms;
    service.Queue("get_clients", ScriptedReply::Stall());
    thread.GetClients();
    thread.Run();
    // The stalled post ends after 300 ms of silence and is posted again.
    ASSERT_TRUE(WaitForRequests(2));
    // The second post waited for the deadline, not only for the retry period.
    EXPECT_GE(arrivals[1] - arrivals[0], 300 * 9 / 10);
    // The repeat gets the default reply, which completes the first client list.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return state.firstGetClientsRan; }, kPatienceMs));
}

// A kill, as the server quits, ends a post in flight; that is no failure of the post.
TEST_F(ServiceThread, KillEndsAPostInFlightWithoutCallingItAFailure) {
    state.log.DEBUGLEVEL = 1;
    // Sixty seconds, so that in this test only the kill can end the post.
    thread.postTimeout = 60s;
    service.Queue("get_clients", ScriptedReply::Stall());
    thread.GetClients();
    thread.Run();
    ASSERT_TRUE(WaitForRequests(1));
    thread.Kill();
    // The kill must end the post within 2 s, far sooner than the deadline.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }, 2000));
    // The command stays queued rather than being dropped.
    EXPECT_EQ(thread.commandStack.size(), 1);
    EXPECT_FALSE(state.log.Text().contains(" failed: ")) << qPrintable(state.log.Text());
}

TEST_F(ServiceThread, ErrorReplyBecomesAMessageAndFinishesTheCommand) {
    // Translations for an error key with "::url" appended supply its help link.
    state.translator.AddTranslation("error::add_client::email::url", "https://help.example/email");
    state.translator.AddTranslation("error::mod_client::name::url", "https://help.example/name");
    struct Case {
        const char *name;
        QByteArray reply;
        QString key, url;
    } cases[] = {
        {"link from the translations", "<reply status=\"error\" name=\"add_client\" code=\"email\"/>",
         "error::add_client::email", "https://help.example/email"},
        {"the reply's own link first",
         "<reply status=\"error\" name=\"mod_client\" code=\"name\" url=\"https://service.example/why\"/>",
         "error::mod_client::name", "https://service.example/why"},
        {"no link", "<reply status=\"error\" name=\"add_client\" code=\"name\"/>", "error::add_client::name",
         ""},
        {"the reply's name, not the command's",
         "<reply status=\"error\" name=\"auth_server\" code=\"obsolete\"/>", "error::auth_server::obsolete",
         ""},
    };
    thread.Run();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.messageStack.clear();
        const qsizetype before = service.Requests().size();
        service.Queue("add_client", ScriptedReply::Xml(c.reply));
        thread.AddClient("Ann", "ann@example", "en");
        // Queued behind add_client to show that the error finished add_client: the requests are
        // exactly add_client then get_clients, with no repeat.
        thread.GetClients();
        ASSERT_TRUE(WaitForRequests(before + 2));
        EXPECT_EQ(service.Commands().mid(before), QStringList({"add_client", "get_clients"}));
        ASSERT_EQ(state.messageStack.size(), 1);
        const Message &message = state.messageStack.first();
        // Message text and destination are both error::<reply's name>::<code>.
        EXPECT_EQ(message.message, c.key);
        EXPECT_EQ(message.destination, c.key);
        EXPECT_EQ(message.priority, 5);
        // The link is the reply's url attribute if it has one, else the translation of the key
        // with "::url", else empty.
        EXPECT_EQ(message.url, c.url);
        EXPECT_FALSE(message.clear);
        EXPECT_TRUE(qvtest::WaitUntil([&] { return thread.commandStack.isEmpty(); }, kPatienceMs));
    }
}

// The window shows the key of every error reply; the journal tells once per command and code where
// it came from.
TEST_F(ServiceThread, ErrorReplyIsJournalledOncePerCommandAndCode) {
    state.log.DEBUGLEVEL = 2;
    const QByteArray quota = "<reply status=\"error\" name=\"add_job\" code=\"quota\"/>";
    // quota twice, then full: three add_job error replies, and auth_server's obsolete, making four
    // requests.
    for (int i = 0; i < 2; ++i)
        service.Queue("add_job", ScriptedReply::Xml(quota));
    service.Queue("add_job", ScriptedReply::Xml("<reply status=\"error\" name=\"add_job\" code=\"full\"/>"));
    service.Queue("auth_server",
                  ScriptedReply::Xml("<reply status=\"error\" name=\"auth_server\" code=\"obsolete\"/>"));
    for (const char *juuid : {"j1", "j2", "j3"})
        thread.AddJob(juuid, "2048", "100", "completed");
    thread.AuthServer("10.0.0.2");
    thread.Run();
    ASSERT_TRUE(WaitForRequests(4));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return thread.commandStack.isEmpty(); }, kPatienceMs));
    const QString log = state.log.Text();
    const QString url = QStringLiteral("https://127.0.0.1:%1/3.1/").arg(service.Port());
    for (const QString &line :
         {"add_job answered with an error: " + url + "add_job.php: error::add_job::quota\r",
          "add_job answered with an error: " + url + "add_job.php: error::add_job::full\r",
          "auth_server answered with an error: " + url + "auth_server.php: error::auth_server::obsolete\r"})
        EXPECT_EQ(log.count("1: " + line), 1) << qPrintable(line) << "\n" << qPrintable(log);
    // Three journal lines for four error replies: the repeated quota is journalled once.
    EXPECT_EQ(log.count(" answered with an error: "), 3) << qPrintable(log);
}

// Uploads wait for the first client list: an error reply to it is asked again after the retry
// period, behind the commands queued meanwhile, until a list arrives, and journalled once. Once a
// list is in, an error reply keeps it and is not asked again.
TEST_F(ServiceThread, TheFirstClientListIsAskedForAgainAfterAnErrorReplyUntilItArrives) {
    state.log.DEBUGLEVEL = 1;
    const QByteArray error = "<reply status=\"error\" name=\"get_clients\" code=\"busy\"/>";
    // Two busy replies, then a list, then one more error for the GetClients asked after the list
    // is in.
    for (int i = 0; i < 2; ++i)
        service.Queue("get_clients", ScriptedReply::Xml(error));
    service.Queue(
        "get_clients",
        ScriptedReply::Xml("<reply status=\"successful\" name=\"get_clients\"><client><v>c1</v>"
                           "<v>Ann</v><v>ann@b.co</v><v>en</v><v>0000-00-00 00:00:00</v></client></reply>"));
    service.Queue("get_clients", ScriptedReply::Xml(error));
    thread.GetClients();
    thread.GetJobs();
    thread.Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return state.firstGetClientsRan; }, kPatienceMs));
    // get_jobs, queued meanwhile, goes before the repeats, and the third get_clients brings the
    // list.
    EXPECT_EQ(service.Commands(), QStringList({"get_clients", "get_jobs", "get_clients", "get_clients"}));
    // The first repeat comes no sooner than 90% of the scaled retry period after the first post.
    EXPECT_GE(arrivals[2] - arrivals[0], kScaledRetryMs * 9 / 10);
    EXPECT_EQ(state.clientStack.Keys(), QList<QString>({"c1"}));

    // Its reply is the fourth one queued, the error.
    thread.GetClients();
    ASSERT_TRUE(WaitForRequests(5));
    // Longer than the retry period, then one more command to see what went out meanwhile.
    qvtest::WaitUntil([] { return false; }, kScaledRetryMs * 3);
    thread.GetJobs();
    ASSERT_TRUE(WaitForRequests(6));
    // The request after the error is get_jobs, so get_clients was not asked again.
    EXPECT_EQ(service.Commands().mid(4), QStringList({"get_clients", "get_jobs"}));
    EXPECT_EQ(state.clientStack.Keys(), QList<QString>({"c1"}));
    // Three error replies to get_clients, one journal line: once per command and code.
    EXPECT_EQ(state.log.Text().count("get_clients answered with an error: "), 1)
        << qPrintable(state.log.Text());
}

TEST_F(ServiceThread, UntrustedServiceNeverReceivesARequest) {
    // Same names, but not the authority the state trusts.
    const ServiceIdentity stranger({"localhost", "127.0.0.1"});
    ServiceDouble impostor(stranger.certificate, stranger.key);
    ASSERT_TRUE(impostor.Listen());
    // Points the debug port at the impostor in place of the double.
    state.DEBUGQVPORT = QString::number(impostor.Port());
    thread.GetTranslations();
    thread.Run();
    // Three handshakes show the thread kept trying after each failed connection.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return impostor.HandshakesStarted() >= 3; }, kPatienceMs));
    EXPECT_TRUE(impostor.Requests().isEmpty());
    // The command stays queued because it was never posted.
    EXPECT_EQ(thread.commandStack.size(), 1);
}

// A CA file that cannot be opened for want of a descriptor is logged with that reason, not as a
// file without certificates; the post goes out once descriptors are free. Not under the sanitizers:
// their runtime needs a descriptor of its own to check a type it meets for the first time.
TEST_F(ServiceThread, ACaFileThatCannotBeOpenedIsLoggedWithTheSystemsReason) {
    if (qvtest::kUnderSanitizers)
        GTEST_SKIP() << "the sanitizers' runtime needs a free descriptor";
    state.log.DEBUGMODE = true;
    state.log.DEBUGLEVEL = 1;
    thread.GetClients();
    {
        // A limit of zero descriptors makes opening the CA file fail with "Too many open files".
        qvtest::DescriptorLimit limit(0);
        ASSERT_TRUE(limit.Lowered());
        thread.Run();
        // Waits inside the scope, while the limit is still lowered, for the read failure to be
        // logged.
        ASSERT_TRUE(
            qvtest::WaitUntil([&] { return state.log.Text().contains("service/ca_file"); }, kPatienceMs));
    }
    // Leaving the scope restored the limit, so the waiting command can now be posted.
    EXPECT_TRUE(WaitForRequests(1));
    const QString log = state.log.Text();
    EXPECT_TRUE(
        log.contains("cannot read service/ca_file " + state.settings.caFile + ": Too many open files"))
        << log.toStdString();
    // The failure must not be misreported as a file holding no certificate.
    EXPECT_FALSE(log.contains("No certificate")) << log.toStdString();
}

TEST_F(ServiceThread, LoginGoesOutAtStartAndAgainAfterItsPeriod) {
    state.appversion = "3.1";
    state.OS = "Linux";
    AuthServerThread login{state, apiLink};
    // Scaled to 300 ms between logins.
    login.AUTHSERVERSLEEP = 30000;
    login.interfaces = [] { return QStringList{"127.0.0.1", "", "0.0.0.0", "192.0.2.10", "192.0.2.20"}; };
    thread.Run();
    // Counts from the start of the login thread, so arrivals[1] measures the period.
    clock.restart();
    login.Run();
    ASSERT_TRUE(WaitForRequests(2));
    Stop(login);
    EXPECT_EQ(service.Commands().mid(0, 2), QStringList({"auth_server", "auth_server"}));
    // Qt's coarse timers may fire up to 5% early.
    EXPECT_GE(arrivals[1], 30000 * kTimeScale * 0.95);
    const RecordedRequest &first = service.Requests()[0];
    // The login fields come first, then the two tokens.
    EXPECT_EQ(first.FieldNames(), QStringList({"lanip", "version", "os", "suuid", "suuid2"}));
    EXPECT_EQ(first.Field("lanip"), "192.0.2.10");
    EXPECT_EQ(first.Field("version"), "3.1");
    EXPECT_EQ(first.Field("os"), "Linux");
    EXPECT_EQ(state.ipaddress, "192.0.2.10");
    EXPECT_TRUE(state.isAuthorised);
}

TEST_F(ServiceThread, LoginReplyOpensTheListenerAndALaterOneMovesIt) {
    TCPServer listener(state, std::make_shared<UnsyncedFolders>());
    // The listener is reached through listenerLink when a login reply carries a port.
    listenerLink.Attach(&listener);
    quint16 ports[2];
    // Each probe takes a free port and closes at the end of its scope, leaving two ports to hand
    // out.
    for (quint16 &port : ports) {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    for (const quint16 port : ports) {
        // The first login reply gives ports[0], the one after the period gives ports[1].
        service.Queue("auth_server",
                      ScriptedReply::Xml("<reply status=\"successful\" name=\"auth_server\"><port>" +
                                         QByteArray::number(port) + "</port></reply>"));
    }
    AuthServerThread login{state, apiLink};
    login.AUTHSERVERSLEEP = 30000;
    // No interfaces: the login goes out without a LAN address to pick.
    login.interfaces = [] { return QStringList{}; };
    thread.Run();
    login.Run();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return listener.isListening(); }, kPatienceMs));
    EXPECT_EQ(listener.serverPort(), ports[0]);
    // The second login reply moves the listener to the new port, and it is still listening.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return listener.serverPort() == ports[1]; }, kPatienceMs));
    EXPECT_TRUE(listener.isListening());
    Stop(login);
}
} // namespace
