/*
 * Tests the choice of LAN address and the periodic threads that queue port checks and server
 * logins. The fixture attaches its QVAPIServerThread to the CentralService link the threads are
 * given, so whatever they queue lands in that thread's commandStack without being sent. Each test
 * starts a thread, waits for the queue to fill, then stops it.
 */
#include "service/PeriodicThreads.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/ServerState.h"
#include "service/AuthServerThread.h"
#include "service/CheckPortThread.h"
#include "service/LanAddress.h"
#include "service/QVAPIServerThread.h"
#include "support/ScaledEffects.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

namespace {
// Choose skips empty entries and the unspecified and loopback addresses, then returns the first
// remaining one. It falls back to the unspecified address when none is left.
TEST(LanAddress, FirstUsableInterfaceAddressWins) {
    struct Case {
        const char *name;
        QStringList interfaces;
        QString chosen;
    } cases[] = {
        {"no interface", {}, "0.0.0.0"},
        {"loopback only", {"127.0.0.1"}, "0.0.0.0"},
        {"no addresses", {"", "", "0.0.0.0"}, "0.0.0.0"},
        {"loopback, none, then two", {"127.0.0.1", "", "192.0.2.1", "198.51.100.7"}, "192.0.2.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LanAddress::Choose(c.interfaces), c.chosen);
    }
}

TEST(PeriodicThreads, PeriodIsShorterInDebugMode) {
    ServerState state;
    EXPECT_EQ(PeriodicThreads::Period(state.log.DEBUGMODE), 600000);
    state.log.DEBUGMODE = true;
    EXPECT_EQ(PeriodicThreads::Period(state.log.DEBUGMODE), 30000);
    PartLink<CentralService> noService;
    // A new CheckPortThread keeps the long period even with debug mode already on, so the tests
    // below set SleepPeriod themselves.
    EXPECT_EQ(CheckPortThread(state, noService).SleepPeriod, 600000);
}

// The threads only queue their commands; the central-service thread is not running here.
class PeriodicThreadsQueue : public testing::Test {
protected:
    void SetUp() override {
        service.Attach(&api);
        state.runToken = "00112233445566778899aabbccddeeff";
    }

    QStringList Queued() const {
        QStringList commands;
        for (const QueuedCommand &entry : api.commandStack)
            commands << entry.command;
        return commands;
    }

    // After Kill it waits until the thread reports it has stopped, so the thread is no longer
    // running when the fixture members it refers to are destroyed.
    static void RunUntil(QVThread &thread, const std::function<bool()> &condition) {
        thread.Run();
        EXPECT_TRUE(qvtest::WaitUntil(condition));
        thread.Kill();
        EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }));
    }

    // Members are built in declaration order, so state and both links exist before api takes
    // references to them.
    ServerState state{qvtest::ScaledEffects(0.001)};
    PartLink<CentralService> service;
    PartLink<PortListener> noListener;
    QVAPIServerThread api{state, noListener};
};

TEST_F(PeriodicThreadsQueue, PortCheckAtStartAndEachPeriodLoggedAtLevelZero) {
    state.log.DEBUGMODE = true;
    CheckPortThread check{state, service};
    check.SleepPeriod = 30000;
    // Two commands mean one queued at start and one after a full period.
    RunUntil(check, [&] { return api.commandStack.size() >= 2; });
    EXPECT_EQ(Queued().mid(0, 2), QStringList({"check_port", "check_port"}));
    EXPECT_EQ(api.commandStack.first().data.Value("run_token"), state.runToken);
    EXPECT_TRUE(state.log.Text().startsWith("0: In CheckPortThread\r"));
}

TEST_F(PeriodicThreadsQueue, LoginPassIsLoggedFromLevelTwo) {
    for (const int level : {1, 2}) {
        SCOPED_TRACE(level);
        state.log.DEBUGMODE = true;
        state.log.DEBUGLEVEL = level;
        state.log.Clear();
        api.commandStack.clear();
        AuthServerThread login{state, service};
        login.AUTHSERVERSLEEP = 30000;
        // With no interfaces, the login falls back to the unspecified address, both in the command
        // and in state.ipaddress.
        login.interfaces = [] { return QStringList{}; };
        RunUntil(login, [&] { return !api.commandStack.isEmpty(); });
        // The entry line is logged only from level 2, unlike the port check, which logs at level
        // 0.
        EXPECT_EQ(state.log.Text().contains("2: In AuthServerThread\r"), level >= 2);
        EXPECT_EQ(api.commandStack.last().data.Value("lanip"), "0.0.0.0");
        EXPECT_EQ(state.ipaddress, "0.0.0.0");
    }
}
} // namespace
