/*
 * Feeds hand-built XML replies to QVAPIServerThread::Event_GotXMLDoc and checks what each handler
 * leaves in ServerState. Only a successful status, in any letter case, returns true. The reply's
 * name picks the handler, and get_jobs goes to the history handler when its history attribute is
 * non-empty. The later fixtures each pin down one handler: port check, added client, translations,
 * login, client list and job list versus history.
 */
#include "core/Clock.h"
#include "core/Globals.h"
#include "core/ServerState.h"
#include "core/Translator.h"
#include "reception/upload/TCPServer.h"
#include "service/QVAPIServerThread.h"

#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {
// An element whose sub-values are read by position; their names do not matter.
QString Row(const QString &name, const QStringList &values) {
    // Each value becomes a v child in order. Handlers read children by position, so a shorter list
    // tests how a handler treats absent fields.
    QString xml = "<" + name + ">";
    for (const QString &value : values)
        xml += "<v>" + value + "</v>";
    return xml + "</" + name + ">";
}

// extra is spliced in as raw attribute text before the closing bracket, so it must begin with a
// space.
QString Reply(const QString &name, const QString &children, const QString &extra = {}) {
    return "<?xml version=\"1.0\"?>\n<reply status=\"successful\" name=\"" + name + "\"" + extra + ">" +
           children + "</reply>";
}

QString JobRow(const QString &juuid, const QString &number, const QString &lastupdate = "2024-05-01 10:00:00",
               const QString &status = "completed") {
    // The positions are juuid, job number, progress, bytes, client name, last update and status;
    // progress and bytes are fixed at 100 and 2048.
    return Row("job", {juuid, number, "100", "2048", "Ann", lastupdate, status});
}

class ReplyHandlers : public testing::Test {
protected:
    static bool Handle(QVAPIServerThread &target, const QString &xml) {
        // A fresh document before setContent, so each call starts from an empty document whatever
        // the previous reply held.
        target.QVAPIXML = QDomDocument();
        target.QVAPIXML.setContent(xml);
        return target.Event_GotXMLDoc(target.QVAPIXML);
    }
    bool Handle(const QString &xml) { return Handle(thread, xml); }

    ServerState state;
    PartLink<PortListener> listenerLink;
    QVAPIServerThread thread{state, listenerLink};
};

TEST_F(ReplyHandlers, DispatchGoesByStatusNameAndHistory) {
    // A history attribute of "0" still counts as history, while an empty one does not. ack_job,
    // add_job, del_client and unknown names return true without any handler acting.
    struct Case {
        const char *name;
        QString xml;
        bool finished;
        QString handled;
    } cases[] = {
        {"translations", Reply("get_translations", ""), true, "translations"},
        {"job list", Reply("get_jobs", ""), true, "jobs"},
        {"job list, empty history", Reply("get_jobs", "", " history=\"\""), true, "jobs"},
        {"history", Reply("get_jobs", "", " history=\"30\""), true, "history"},
        {"history of 0 days", Reply("get_jobs", "", " history=\"0\""), true, "history"},
        {"clients", Reply("get_clients", ""), true, "clients"},
        {"login", Reply("auth_server", ""), true, "login"},
        {"modified client", Reply("mod_client", ""), true, "mod_client"},
        {"added client", Reply("add_client", ""), true, "add_client"},
        {"port check", Reply("check_port", ""), true, "check_port"},
        {"letter case ignored", "<r status=\"Successful\" name=\"GET_CLIENTS\"/>", true, "clients"},
        {"ack_job has no handler", Reply("ack_job", ""), true, ""},
        {"add_job has no handler", Reply("add_job", ""), true, ""},
        {"del_client has no handler", Reply("del_client", ""), true, ""},
        {"unknown name", Reply("something_else", ""), true, ""},
        {"busy", "<reply status=\"busy\" name=\"get_clients\"/>", false, ""},
        {"empty status", "<reply status=\"\" name=\"get_clients\"/>", false, ""},
        {"no status", "<reply name=\"get_clients\"/>", false, ""},
        {"not XML", "<html><body>Bad gateway", false, ""},
        {"empty reply", "", false, ""},
    };
    // A new ServerState and thread for each case, so flags and signals from one case cannot show
    // up in another.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerState caseState;
        QVAPIServerThread caseThread{caseState, listenerLink};
        QSignalSpy added(&caseThread, &QVAPIServerThread::addClientDone);
        QSignalSpy modified(&caseThread, &QVAPIServerThread::modClientDone);
        EXPECT_EQ(Handle(caseThread, c.xml), c.finished);
        QStringList handled;
        // Each handler is told apart by the one mark it leaves: a flag in the state, a signal, or
        // the port-check message.
        if (caseState.translator.haveTranslations)
            handled << "translations";
        if (caseState.firstGetJobsRan)
            handled << "jobs";
        if (caseState.firstGetHistoryRan)
            handled << "history";
        if (caseState.firstGetClientsRan)
            handled << "clients";
        if (caseState.isAuthorised)
            handled << "login";
        if (!modified.isEmpty())
            handled << "mod_client";
        if (!added.isEmpty())
            handled << "add_client";
        if (!caseState.messageStack.isEmpty() &&
            caseState.messageStack.first().message == "error::check_port::blocked")
            handled << "check_port";
        EXPECT_EQ(handled.join(","), c.handled);
    }
}

TEST_F(ReplyHandlers, PortCheckQueuesOneClearMessage) {
    // The reply's children are ignored; a successful check_port reply on its own queues the
    // blocked-port error, marked clear, at priority 10.
    ASSERT_TRUE(Handle(Reply("check_port", "<ignored>x</ignored>")));
    ASSERT_EQ(state.messageStack.size(), 1);
    const Message &message = state.messageStack.first();
    EXPECT_EQ(message.message, "error::check_port::blocked");
    EXPECT_EQ(message.destination, "error::check_port::blocked");
    EXPECT_TRUE(message.clear);
    EXPECT_EQ(message.priority, 10);
}

TEST_F(ReplyHandlers, AddedClientQueuesNothing) {
    // The added-client reply only emits addClientDone, as the dispatch test shows; it neither
    // queues a message nor stores the listed client.
    ASSERT_TRUE(Handle(Reply("add_client", Row("client", {"C1", "Ann"}))));
    EXPECT_TRUE(state.messageStack.isEmpty());
    EXPECT_TRUE(state.clientStack.IsEmpty());
}

TEST_F(ReplyHandlers, TranslationsAddToThoseHeld) {
    // InitTranslations supplies built-in texts such as the auth error checked below. The Jobs
    // entry shows that a reply adds to the translations held rather than replacing them.
    state.translator.InitTranslations();
    state.translator.AddTranslation("Jobs", "Aufträge");
    ASSERT_TRUE(Handle(Reply("get_translations",
                             "<langs selected=\"de\">en,de</langs>" + Row("translation", {"Never", "Nie"}) +
                                 Row("translation", {"never", "Niemals"}) +
                                 Row("translation", {"en", "English"}) + "<other>x</other>")));
    EXPECT_EQ(state.translator.defaultLanguage, "de");
    EXPECT_EQ(state.translator.languages, "en,de");
    // Never and never are the same key, so lookup ignores letter case and the later row wins. The
    // unknown other element is skipped.
    EXPECT_EQ(state.translator.GetTranslation("Never"), "Niemals");
    EXPECT_EQ(state.translator.GetTranslation("en"), "English");
    EXPECT_EQ(state.translator.GetTranslation("Jobs"), "Aufträge");
    EXPECT_EQ(state.translator.GetTranslation("error::auth_server::noauth"), "This server is not authorised");
    EXPECT_TRUE(state.translator.haveTranslations);

    // Without "langs" the languages stay; "langs" without "selected" empties the default.
    ASSERT_TRUE(Handle(Reply("get_translations", Row("translation", {"Jobs", "Jobs"}))));
    EXPECT_EQ(state.translator.languages, "en,de");
    EXPECT_EQ(state.translator.defaultLanguage, "de");
    ASSERT_TRUE(Handle(
        Reply("get_translations", "<langs>fr</langs><langs selected=\"en\">en</langs><langs>fr</langs>")));
    // Of several langs elements, only the last one counts.
    EXPECT_EQ(state.translator.languages, "fr");
    EXPECT_EQ(state.translator.defaultLanguage, "");
}

class LoginReply : public ReplyHandlers {
protected:
    void SetUp() override {
        // The clock is pinned to 23:00 on a fixed day, so each offset below is that local time
        // minus the service's now. For example, 23:00 minus 00:30 on the next day gives -5400
        // seconds, and a now that does not parse leaves the preset 77.
        state.effects.clock = [] { return QDateTime(QDate(2024, 1, 31), QTime(23, 0, 0)); };
    }
};

TEST_F(LoginReply, ClockOffsetIsLocalMinusServiceTime) {
    struct Case {
        const char *name;
        QString now;
        int offset;
    } cases[] = {
        {"local clock ahead", "2024-01-31 22:00:00", 3600},
        {"local clock behind, across the month end", "2024-02-01 00:30:00", -5400},
        {"same second", "2024-01-31 23:00:00", 0},
        {"not a date keeps the old offset", "soon", 77},
        {"empty keeps the old offset", "", 77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.tzoffset = 77;
        state.isAuthorised = false;
        ASSERT_TRUE(Handle(Reply("auth_server", "<now>" + c.now + "</now>")));
        EXPECT_EQ(state.tzoffset, c.offset);
        // The login is accepted whether or not the date parsed.
        EXPECT_TRUE(state.isAuthorised);
    }
}

TEST_F(LoginReply, UpdateLinkBecomesOneMessage) {
    // Only the last update_url counts, and an empty one queues nothing. A non-empty one becomes a
    // single info message to default, at priority 0, not clear.
    struct Case {
        const char *name;
        QString children;
        QString url;
    } cases[] = {
        {"none", "", ""},
        {"empty", "<update_url></update_url>", ""},
        {"one", "<update_url>https://example.com/update</update_url>", "https://example.com/update"},
        {"the last of two",
         "<update_url>https://a.example/</update_url><update_url>https://b.example/</update_url>",
         "https://b.example/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.messageStack.clear();
        ASSERT_TRUE(Handle(Reply("auth_server", c.children)));
        if (c.url.isEmpty()) {
            EXPECT_TRUE(state.messageStack.isEmpty());
            continue;
        }
        ASSERT_EQ(state.messageStack.size(), 1);
        const Message &message = state.messageStack.first();
        EXPECT_EQ(message.message, "info::auth_server::update");
        EXPECT_EQ(message.url, c.url);
        EXPECT_EQ(message.destination, "default");
        EXPECT_EQ(message.priority, 0);
        EXPECT_FALSE(message.clear);
    }
}

// A port that nothing listens on right now.
quint16 FreePort() {
    // Listening without a port lets the system pick a free one. The server closes when it goes out
    // of scope, so the port is free only until something else takes it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

TEST_F(LoginReply, PortStartsMovesOrLeavesTheListener) {
    // The listener is attached to the link the fixture's thread was built with, so the login
    // handler can start it, move it or leave it.
    TCPServer listener(state, std::make_shared<UnsyncedFolders>());
    listenerLink.Attach(&listener);
    const quint16 first = FreePort();
    const quint16 second = FreePort();
    const auto login = [&](const QString &port) {
        ASSERT_TRUE(Handle(Reply("auth_server", "<port>" + port + "</port>")));
    };

    // Port 0 does not start a listener that is not running.
    login("0");
    EXPECT_FALSE(listener.isListening());
    login(QString::number(first));
    EXPECT_TRUE(listener.isListening());
    EXPECT_EQ(listener.serverPort(), first);
    EXPECT_EQ(listener.Port(), first);

    // The same port, text, 0, a negative value, an out-of-range value and an empty one all leave
    // the running listener on its port.
    for (const QString &port :
         {QString::number(first), QString("abc"), QString("0"), QString("-1"), QString("65536"), QString()}) {
        SCOPED_TRACE(port.toStdString());
        login(port);
        EXPECT_TRUE(listener.isListening());
        EXPECT_EQ(listener.serverPort(), first);
    }

    login(QString::number(second));
    EXPECT_TRUE(listener.isListening());
    EXPECT_EQ(listener.serverPort(), second);

    // After an error stopped it, the same port makes it listen again.
    listener.StopListening();
    login(QString::number(second));
    EXPECT_TRUE(listener.isListening());
    EXPECT_EQ(listener.serverPort(), second);
    EXPECT_TRUE(state.isAuthorised);
}

class ClientListReply : public ReplyHandlers {};

TEST_F(ClientListReply, ReplacesTheStackWithTheListedClients) {
    // An entry already in the stack that the reply does not list is dropped.
    auto old = std::make_shared<Client>();
    old->cuuid = "OLD";
    old->AddToStack(state.clientStack);
    state.tzoffset = 0;
    ASSERT_TRUE(Handle(Reply(
        "get_clients", Row("client", {"C1", "Ann", "ann@example.com", "en", "2024-05-01 10:00:00"}) +
                           Row("client", {"C2", "Bob", "bob@example.com", "de", "0000-00-00 00:00:00"}) +
                           Row("client", {"c1", "Duplicate", "d@example.com", "fr", ""}) +
                           Row("client", {"", "No id"}) + Row("client", {"C3", "Cy"}) + "<other/>")));
    // Keys follow the reply's order. c1 repeats C1 in another case and is skipped, so Ann is kept,
    // and a row without a cuuid is skipped.
    EXPECT_EQ(state.clientStack.Keys(), QList<QString>({"C1", "C2", "C3"}));
    const ClientPtr ann = state.clientStack.Value("C1");
    EXPECT_EQ(ann->name, "Ann");
    EXPECT_EQ(ann->email, "ann@example.com");
    EXPECT_EQ(ann->lang, "en");
    EXPECT_EQ(ann->date_activity, "2024-05-01 10:00:00");
    EXPECT_FALSE(ann->deleted);
    // The 0000-00-00 date becomes the Never text, and a two-value row leaves the later fields
    // empty.
    EXPECT_EQ(state.clientStack.Value("C2")->date_activity, "Never");
    EXPECT_EQ(state.clientStack.Value("C3")->email, "");
    EXPECT_TRUE(state.firstGetClientsRan);
}

TEST_F(ClientListReply, LastActivityMovesToTheLocalClock) {
    // Received dates are shifted by tzoffset seconds; for example, 22:30 plus two hours lands on
    // 00:30 of the next day. The last-but-one case shows the shift is done on the wall-clock text,
    // giving 02:30 on a day when the zone set here skips that hour.
    struct Case {
        const char *name;
        int offset;
        QString received, stored;
    } cases[] = {
        {"into the next month", 7200, "2024-01-31 22:30:00", "2024-02-01 00:30:00"},
        {"back into the last year", -3600, "2024-01-01 00:30:00", "2023-12-31 23:30:00"},
        {"no offset", 0, "2024-03-10 12:00:00", "2024-03-10 12:00:00"},
        {"onto a leap day", 3600, "2024-02-28 23:30:00", "2024-02-29 00:30:00"},
        {"as a wall clock, whatever the local clock changes", 3600, "2024-03-31 01:30:00",
         "2024-03-31 02:30:00"},
        {"never active", 7200, "0000-00-00 00:00:00", "Nie"},
    };
    // With a Never translation held, an inactive client's date shows the translated text.
    state.translator.AddTranslation("Never", "Nie");
    // A zone whose clocks go forward on 2024-03-31 at 02:00.
    const QByteArray zone = qgetenv("TZ");
    // The previous TZ is saved and put back at the end, so other tests keep their zone.
    qputenv("TZ", "Europe/Berlin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.tzoffset = c.offset;
        ASSERT_TRUE(Handle(Reply("get_clients", Row("client", {"C1", "Ann", "a@b.c", "en", c.received}))));
        EXPECT_EQ(state.clientStack.Value("C1")->date_activity, c.stored);
    }
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
}

TEST_F(ClientListReply, KeepsPendingDeletionsAndUnreadableDates) {
    auto marked = std::make_shared<Client>();
    marked->cuuid = "C1";
    marked->deleted = true;
    marked->date_activity = "2024-05-01 09:00:00";
    marked->AddToStack(state.clientStack);
    // C1 is already marked deleted and its row brings an unreadable date; C2 is new, with a date
    // in another format.
    ASSERT_TRUE(Handle(Reply("get_clients", Row("client", {"C1", "Ann", "a@b.c", "en", "yesterday"}) +
                                                Row("client", {"C2", "Bob", "b@b.c", "en", "31.12.2023"}))));
    // The pending deletion and the earlier date survive the reload, while the new client's
    // unreadable date is stored empty.
    EXPECT_TRUE(state.clientStack.Value("C1")->deleted);
    EXPECT_EQ(state.clientStack.Value("C1")->date_activity, "2024-05-01 09:00:00");
    EXPECT_FALSE(state.clientStack.Value("C2")->deleted);
    EXPECT_EQ(state.clientStack.Value("C2")->date_activity, "");
}

TEST_F(ClientListReply, EmptyListEmptiesTheStackAndStillSetsTheFlag) {
    auto old = std::make_shared<Client>();
    old->cuuid = "C1";
    old->AddToStack(state.clientStack);
    // An empty list still counts as the first client load.
    ASSERT_TRUE(Handle(Reply("get_clients", "")));
    EXPECT_TRUE(state.clientStack.IsEmpty());
    EXPECT_TRUE(state.firstGetClientsRan);
}

class JobListReply : public ReplyHandlers {};

TEST_F(JobListReply, AddsOnlyJobsTheStackLacks) {
    auto sending = std::make_shared<Job>();
    sending->juuid = "J1";
    sending->status = "sending";
    sending->AddToStack(state.jobStack);
    // J1 is already in the stack as sending. j2 repeats J2 in another case, and the row without a
    // juuid is skipped.
    ASSERT_TRUE(Handle(Reply("get_jobs", JobRow("J1", "0001") +
                                             JobRow("J2", "0002", "2024-05-01 10:00:00", "sending") +
                                             JobRow("j2", "9999") + JobRow("", "0003") + "<other/>")));
    EXPECT_EQ(state.jobStack.Keys(), QList<QString>({"J1", "J2"}));
    // The existing job object is kept rather than replaced, and its status is left alone.
    EXPECT_EQ(state.jobStack.Value("J1"), sending);
    EXPECT_EQ(sending->status, "sending");
    const JobPtr job = state.jobStack.Value("J2");
    EXPECT_EQ(job->jobnumber, "0002");
    EXPECT_EQ(job->progress, 100);
    EXPECT_EQ(job->bytes, 2048);
    EXPECT_EQ(job->clientname, "Ann");
    EXPECT_EQ(job->status, "sending");
    // server_complete follows the row's status, so a sending row leaves it false.
    EXPECT_FALSE(job->server_complete);
    EXPECT_TRUE(state.historyStack.IsEmpty());
    EXPECT_TRUE(state.firstGetJobsRan);
    EXPECT_FALSE(state.firstGetHistoryRan);
    EXPECT_TRUE(state.messageStack.isEmpty());
}

TEST_F(JobListReply, ListAndHistoryDifferInClockNumberWidthAndCompletion) {
    state.tzoffset = 3600;
    state.jobnumberLength = 5;
    // In the job list, the time is shifted by tzoffset, a completed status sets server_complete,
    // and jobnumberLength grows to the longest number seen.
    ASSERT_TRUE(
        Handle(Reply("get_jobs", JobRow("J1", "1234", "2024-01-31 23:30:00") + JobRow("J2", "123456"))));
    EXPECT_EQ(state.jobStack.Value("J1")->lastupdate, "2024-02-01 00:30:00");
    EXPECT_TRUE(state.jobStack.Value("J1")->server_complete);
    EXPECT_EQ(state.jobnumberLength, 6);

    ASSERT_TRUE(
        Handle(Reply("get_jobs", JobRow("J1", "123456789", "2024-01-31 23:30:00"), " history=\"30\"")));
    const JobPtr history = state.historyStack.Value("J1");
    ASSERT_TRUE(history);
    // History rows go into their own stack as separate objects. Their time is not shifted,
    // server_complete stays false even for completed jobs, and jobnumberLength is untouched by the
    // nine-digit number.
    EXPECT_NE(history, state.jobStack.Value("J1"));
    EXPECT_EQ(history->lastupdate, "2024-01-31 23:30:00");
    EXPECT_EQ(history->status, "completed");
    EXPECT_FALSE(history->server_complete);
    EXPECT_EQ(state.jobnumberLength, 6);
    EXPECT_TRUE(state.firstGetHistoryRan);
}

TEST_F(JobListReply, CountsAndPeriodInEitherReply) {
    // job_count and job_count_interval are read by both the job list and the history reply.
    for (const QString &history : QStringList{"", " history=\"7\""}) {
        SCOPED_TRACE(history.toStdString());
        state.receivedJobs = 0;
        state.jobHistoryPeriod = 30;
        ASSERT_TRUE(Handle(Reply(
            "get_jobs", "<job_count>12</job_count><job_count_interval>7</job_count_interval>", history)));
        EXPECT_EQ(state.receivedJobs, 12);
        EXPECT_EQ(state.jobHistoryPeriod, 7);
        // What is not a number leaves the old value.
        ASSERT_TRUE(Handle(Reply("get_jobs", "<job_count>many</job_count><job_count_interval/>", history)));
        EXPECT_EQ(state.receivedJobs, 12);
        EXPECT_EQ(state.jobHistoryPeriod, 7);
    }
}

TEST_F(JobListReply, UnreadableValuesGiveDefaults) {
    ASSERT_TRUE(
        Handle(Reply("get_jobs", Row("job", {"J1", "77", "half", "lots", "Ann", "tomorrow", "sending"}) +
                                     Row("job", {"J2"}))));
    const JobPtr job = state.jobStack.Value("J1");
    // Text where a number or date belongs gives 0 or an empty date, and a row with only a juuid
    // gives an empty status.
    EXPECT_EQ(job->progress, 0);
    EXPECT_EQ(job->bytes, 0);
    EXPECT_EQ(job->lastupdate, "");
    EXPECT_EQ(state.jobStack.Value("J2")->status, "");
    EXPECT_TRUE(state.firstGetJobsRan);
}

TEST_F(JobListReply, BytesBeyond32BitsAreKept) {
    ASSERT_TRUE(Handle(Reply("get_jobs", Row("job", {"J1", "1", "0", "4294967296"}))));
    // The byte count is kept past 2^32, so it is not held in 32 bits.
    EXPECT_EQ(state.jobStack.Value("J1")->bytes, 4294967296LL);
}

TEST_F(JobListReply, HistoryEndsWithOneMessageForItsStatusLine) {
    // Two rows and no rows both end in one empty message addressed to history::bottom, at priority
    // 0, not clear.
    for (const QString &jobs : {JobRow("J1", "1") + JobRow("J2", "2"), QString()}) {
        // Both stacks are cleared each round, so the counts check only this reply.
        state.messageStack.clear();
        state.historyStack.Clear();
        ASSERT_TRUE(Handle(Reply("get_jobs", jobs, " history=\"30\"")));
        ASSERT_EQ(state.messageStack.size(), 1);
        const Message &message = state.messageStack.first();
        EXPECT_EQ(message.message, "");
        EXPECT_EQ(message.destination, "history::bottom");
        EXPECT_EQ(message.priority, 0);
        EXPECT_FALSE(message.clear);
        EXPECT_EQ(state.historyStack.Count(), jobs.isEmpty() ? 0 : 2);
    }
}
} // namespace
