/*
 * Runs two servers in one process against one scripted central service and checks that their
 * states stay apart. Each Server owns a ServerState, plus a central-service thread and a login
 * thread that are both built on that state. The threads run until both states are authorised and
 * have read their clients. They are then stopped before any result is read. The checks cover
 * client lists, translations, time offsets, LAN addresses and the identity sent in every recorded
 * request.
 */
#include "core/ServerState.h"
#include "service/AuthServerThread.h"
#include "service/QVAPIServerThread.h"
#include "support/QtPrinters.h"
#include "support/ScaledEffects.h"
#include "support/WaitUntil.h"

#include "LoopbackService.h"
#include "ServiceDouble.h"
#include "ServiceIdentity.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Every wait in this test is expected to end within this many milliseconds.
constexpr int kPatienceMs = 30000;
// The time the service reports in its login reply; the two servers' clocks are set an hour either
// side of it.
const QByteArray kServiceNow = "2024-01-31 22:00:00";

// One server in the process: its own state with its own identity, clock and time scale, its
// central-service thread and its login thread.
struct Server {
    // The token fills both identity fields, the second with "-secret" appended; now fixes the
    // state's clock, and lanAddress is the only interface the login thread sees.
    Server(const QString &token, const QDateTime &now, const QString &lanAddress, double timeScale)
        : state(qvtest::ScaledEffects(timeScale)) {
        state.effects.clock = [now] { return now; };
        state.REALSUUID = token;
        state.REALSUUID2 = token + "-secret";
        // Binds the service link that login was built with to this server's own central-service
        // thread.
        service.Attach(&thread);
        login.AUTHSERVERSLEEP = 30000;
        login.interfaces = [lanAddress] { return QStringList{lanAddress}; };
    }

    // Kills the login thread, then the service thread, waiting for each to stop before moving on;
    // a thread still running after kPatienceMs fails the test, but Stop carries on.
    void Stop() {
        for (QVThread *running : std::initializer_list<QVThread *>{&login, &thread}) {
            running->Kill();
            EXPECT_TRUE(qvtest::WaitUntil([&] { return !running->IsRunning(); }, kPatienceMs));
        }
    }

    // Declared first because both threads are built holding it, and members are built in
    // declaration order.
    ServerState state;
    PartLink<CentralService> service;
    // Left unattached, so the service thread has no port listener here.
    PartLink<PortListener> noListener;
    QVAPIServerThread thread{state, noListener};
    AuthServerThread login{state, service};
};

// The service answers each server by its identity token: a login with the service's clock, and a
// client list holding one client named after the token.
ScriptedReply Answer(const RecordedRequest &request) {
    // Both servers talk to the same service, so the reply is chosen by the request's suuid field.
    const QByteArray token = request.Field("suuid").toUtf8();
    if (request.command == "auth_server")
        return ScriptedReply::Xml("<reply status=\"successful\" name=\"auth_server\"><now>" + kServiceNow +
                                  "</now></reply>");
    if (request.command == "get_clients")
        return ScriptedReply::Xml("<reply status=\"successful\" name=\"get_clients\"><client><v>client-of-" +
                                  token +
                                  "</v><v>Ann</v><v>ann@example.com</v><v>en</v>"
                                  "<v>0000-00-00 00:00:00</v></client></reply>");
    // Any other command gets a plain successful reply.
    return ScriptedReply::Xml(ServiceDouble::SuccessfulReply(request.command));
}

TEST(TwoServerStates, EachLogsInAndReadsItsOwnClientsUnseenByTheOther) {
    ServiceDouble service{ServiceIdentity::Loopback().certificate, ServiceIdentity::Loopback().key};
    ASSERT_TRUE(service.Listen());
    service.SetResponder(Answer);
    QTemporaryDir caFolder;
    const QDate day(2024, 1, 31);
    // first's clock reads 23:00 against the service's 22:00 and second's reads 21:00, so their
    // offsets must come out with opposite signs.
    Server first("aaaa", QDateTime(day, QTime(23, 0, 0)), "192.0.2.1", 0.01);
    Server second("bbbb", QDateTime(day, QTime(21, 0, 0)), "192.0.2.2", 0.02);
    // Only first's translator knows this word, so the same reply has to read differently in each
    // state.
    first.state.translator.AddTranslation("Never", "Nie");
    for (Server *server : {&first, &second}) {
        ASSERT_TRUE(UseLoopbackService(server->state, service.Port(), caFolder.filePath("ca.pem")));
        server->thread.GetClients();
        server->thread.Run();
        server->login.Run();
    }
    // Waits until both states have logged in and both have finished a first client read.
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] {
            return first.state.isAuthorised && second.state.isAuthorised && first.state.firstGetClientsRan &&
                   second.state.firstGetClientsRan;
        },
        kPatienceMs));
    // Stopped before the states are read, so no thread writes to them during the checks.
    first.Stop();
    second.Stop();

    EXPECT_EQ(first.state.clientStack.Keys(), QList<QString>({"client-of-aaaa"}));
    EXPECT_EQ(second.state.clientStack.Keys(), QList<QString>({"client-of-bbbb"}));
    // The all-zero activity date shows as the word "Never", passed through each state's own
    // translator.
    EXPECT_EQ(first.state.clientStack.Value("client-of-aaaa")->date_activity, "Nie");
    EXPECT_EQ(second.state.clientStack.Value("client-of-bbbb")->date_activity, "Never");
    // Each offset is measured against its own server's clock.
    EXPECT_EQ(first.state.tzoffset, 3600);
    // For second, 21:00 against 22:00 gives -3600.
    EXPECT_EQ(second.state.tzoffset, -3600);
    EXPECT_EQ(first.state.ipaddress, "192.0.2.1");
    EXPECT_EQ(second.state.ipaddress, "192.0.2.2");
    // Every request carried the identity and the LAN address of the server that sent it.
    for (const RecordedRequest &request : service.Requests()) {
        SCOPED_TRACE(request.command.toStdString());
        const QString token = request.Field("suuid");
        // A token from neither server ends the test here.
        ASSERT_TRUE(token == "aaaa" || token == "bbbb");
        EXPECT_EQ(request.Field("suuid2"), token + "-secret");
        if (request.command == "auth_server") {
            // Only the login request is checked for the LAN address.
            EXPECT_EQ(request.Field("lanip"), token == "aaaa" ? "192.0.2.1" : "192.0.2.2");
        }
    }
}
} // namespace
