#include "service/PeriodicThreads.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/LegacyState.h"
#include "service/AuthServerThread.h"
#include "service/CheckPortThread.h"
#include "service/LanAddress.h"
#include "service/QVAPIServerThread.h"
#include "support/SharedState.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

namespace {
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
    qvtest::ResetSharedState();
    EXPECT_EQ(PeriodicThreads::Period(), 600000);
    LegacyState().log.DEBUGMODE = true;
    EXPECT_EQ(PeriodicThreads::Period(), 30000);
    EXPECT_EQ(CheckPortThread().SleepPeriod, 600000);
}

// The threads only queue their commands; the central-service thread is not running here.
class PeriodicThreadsQueue : public testing::Test {
protected:
    void SetUp() override {
        qvtest::ResetSharedState();
        LegacyState().theAPIThread = &api;
        LegacyState().runToken = "00112233445566778899aabbccddeeff";
        LegacyState().effects.timeScale = 0.001;
    }
    void TearDown() override { LegacyState().effects.timeScale = 1.0; }

    QStringList Queued() const {
        QStringList commands;
        for (const QueuedCommand &entry : api.commandStack)
            commands << entry.command;
        return commands;
    }

    static void RunUntil(QVThread &thread, const std::function<bool()> &condition) {
        thread.Run();
        EXPECT_TRUE(qvtest::WaitUntil(condition));
        thread.Kill();
        EXPECT_TRUE(qvtest::WaitUntil([&] { return !thread.IsRunning(); }));
    }

    QVAPIServerThread api;
};

TEST_F(PeriodicThreadsQueue, PortCheckAtStartAndEachPeriodLoggedAtLevelZero) {
    LegacyState().log.DEBUGMODE = true;
    CheckPortThread check;
    check.SleepPeriod = 30000;
    RunUntil(check, [&] { return api.commandStack.size() >= 2; });
    EXPECT_EQ(Queued().mid(0, 2), QStringList({"check_port", "check_port"}));
    EXPECT_EQ(api.commandStack.first().data.Value("run_token"), LegacyState().runToken);
    EXPECT_TRUE(LegacyState().log.Text().startsWith("0: In CheckPortThread\r"));
}

TEST_F(PeriodicThreadsQueue, LoginPassIsLoggedFromLevelTwo) {
    for (const int level : {1, 2}) {
        SCOPED_TRACE(level);
        LegacyState().log.DEBUGMODE = true;
        LegacyState().log.DEBUGLEVEL = level;
        LegacyState().log.Clear();
        api.commandStack.clear();
        AuthServerThread login;
        login.AUTHSERVERSLEEP = 30000;
        login.interfaces = [] { return QStringList{}; };
        RunUntil(login, [&] { return !api.commandStack.isEmpty(); });
        EXPECT_EQ(LegacyState().log.Text().contains("2: In AuthServerThread\r"), level >= 2);
        EXPECT_EQ(api.commandStack.last().data.Value("lanip"), "0.0.0.0");
        EXPECT_EQ(LegacyState().ipaddress, "0.0.0.0");
    }
}
} // namespace
