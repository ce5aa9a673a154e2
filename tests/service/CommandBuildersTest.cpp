/*
 * Checks the command builders of QVAPIServerThread: each call appends one QueuedCommand to
 * commandStack, named for the service call, with its fields in a fixed order. Fields the caller
 * may omit are left out when omitted. Version and os come from the ServerState, and run_token from
 * its runToken. No listener is attached and nothing is sent; the tests read only the queue and the
 * debug log.
 */
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/ServerState.h"
#include "service/QVAPIServerThread.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
// A queued command as "name: field=value, field=value" for readable comparison.
QString Describe(const QueuedCommand &entry) {
    // An empty field list still leaves the space after the colon, which the expected strings
    // include.
    QStringList fields;
    for (const auto &field : entry.data.Fields())
        fields << field.name + "=" + field.value;
    return entry.command + ": " + fields.join(", ");
}

TEST(CommandBuilders, EachQueuesItsCommandWithItsFieldsInOrder) {
    ServerState state;
    state.appversion = "3.1";
    state.OS = "Linux 6.1";
    state.runToken = "00112233445566778899aabbccddeeff";
    // ModClient adds send=1 only when its last argument is 1, and both 0 and 2 leave it out.
    // AddClient always adds send=1 and sends empty values as empty fields.
    struct Case {
        const char *expected;
        std::function<void(QVAPICoreThread &)> build;
    } cases[] = {
        {"auth_client: juuid=J1, bytes=100, progress=50, version=3.1, os=Linux 6.1",
         [](auto &t) { t.AuthClient("J1", "100", "50"); }},
        {"auth_client: version=3.1, os=Linux 6.1", [](auto &t) { t.AuthClient(); }},
        {"get_translations: ", [](auto &t) { t.GetTranslations(); }},
        {"get_jobs: ", [](auto &t) { t.GetJobs(); }},
        {"get_clients: ", [](auto &t) { t.GetClients(); }},
        {"check_port: run_token=00112233445566778899aabbccddeeff", [](auto &t) { t.CheckPort(); }},
        {"ack_job: juuid=J1,J2", [](auto &t) { t.AckJob("J1,J2"); }},
        {"add_job: juuid=J1, bytes=2048, progress=100, status=completed",
         [](auto &t) { t.AddJob("J1", "2048", "100", "completed"); }},
        {"del_client: cuuid=C1,C2", [](auto &t) { t.DelClient("C1,C2"); }},
        {"get_jobs: history=30", [](auto &t) { t.GetJobs(30); }},
        {"add_client: name=Ann, email=ann@example.com, lang=en, send=1",
         [](auto &t) { t.AddClient("Ann", "ann@example.com", "en"); }},
        {"add_client: name=, email=, lang=, send=1", [](auto &t) { t.AddClient("", "", ""); }},
        {"mod_client: cuuid=C1, name=Ann, email=a@b.c, lang=de",
         [](auto &t) { t.ModClient("C1", "Ann", "a@b.c", "de", 0); }},
        {"mod_client: cuuid=C1, name=Ann, email=a@b.c, lang=de, send=1",
         [](auto &t) { t.ModClient("C1", "Ann", "a@b.c", "de", 1); }},
        {"mod_client: cuuid=C1, name=Ann, email=a@b.c, lang=de",
         [](auto &t) { t.ModClient("C1", "Ann", "a@b.c", "de", 2); }},
        {"auth_server: lanip=192.168.1.20, version=3.1, os=Linux 6.1",
         [](auto &t) { t.AuthServer("192.168.1.20"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // A fresh thread for each case, so the queue holds only the command this case built.
        PartLink<PortListener> noListener;
        QVAPIServerThread thread{state, noListener};
        c.build(thread);
        // Stopping on any count other than one keeps first() from running on an empty queue.
        ASSERT_EQ(thread.commandStack.size(), 1);
        EXPECT_EQ(Describe(thread.commandStack.first()), c.expected);
    }
}

TEST(CommandBuilders, CommandsQueueInCallOrderAndAreLogged) {
    ServerState state;
    state.log.DEBUGMODE = true;
    state.log.DEBUGLEVEL = 1;
    PartLink<PortListener> noListener;
    QVAPIServerThread thread{state, noListener};
    thread.GetJobs();
    thread.GetClients();
    thread.GetJobs(7);
    QStringList queued;
    for (const QueuedCommand &entry : thread.commandStack)
        queued << Describe(entry);
    EXPECT_EQ(queued, QStringList({"get_jobs: ", "get_clients: ", "get_jobs: history=7"}));
    // With debug mode on at level 1, each builder logs its command name after the level, in call
    // order, with each entry ended by a carriage return.
    EXPECT_EQ(state.log.Text(), "1: get_jobs\r1: get_clients\r1: get_jobs\r");
}
} // namespace
