/*
 * Checks how Globals::CheckForDebugMode turns the debug-override file in the app folder into a
 * ServerState. The file holds up to five colon-separated fields: two tokens, a level, a host and a
 * port. A missing, linked, folder-shaped, or group- or other-writable file means normal mode
 * instead. Each table case loads the settings TempHome wrote, writes the file, runs the check and
 * compares one Describe line, so a failure shows every field at once. The last two tests cover a
 * missing token setting, first without and then with tokens in the file.
 */
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/ServerState.h"
#include "core/Settings.h"
#include "support/QtPrinters.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// What the settings are after reading the debug-override file; "S1"/"S2" stand for the tokens of
// the settings file.
struct Expected {
    bool debugMode;
    int level;
    QString suuid;
    QString suuid2;
    QString host;
    QString port;
};

const QString S1 = qvtest::testSuuid;
const QString S2 = qvtest::testSuuid2;

// Puts all six fields in one line so that EXPECT_EQ prints every mismatch together. The four
// strings go through one multi-argument arg call, which fills %3 to %6 in a single pass.
QString Describe(const Expected &e) {
    return QStringLiteral("mode=%1 level=%2 suuid=%3 suuid2=%4 host=%5 port=%6")
        .arg(e.debugMode)
        .arg(e.level)
        .arg(e.suuid, e.suuid2, e.host, e.port);
}

// Reads the same six fields from the state, in the order Expected lists them.
QString Actual(const ServerState &state) {
    return Describe({state.log.DEBUGMODE, state.log.DEBUGLEVEL, state.REALSUUID, state.REALSUUID2,
                     state.DEBUGQVSERVER, state.DEBUGQVPORT});
}

class DebugModeTest : public ::testing::Test {
protected:
    // The default settings give every case the values it expects when a field is empty or the file
    // is refused: tokens S1 and S2, no host and port 65000.
    void SetUp() override {
        home.WriteDefaultSettings();
        state.settings.Load();
    }

    QString OverridePath() const { return QDir(home.AppDir()).filePath(Globals::debugOverrideFileName); }

    qvtest::TempHome home;
    ServerState state;
};

} // namespace

TEST_F(DebugModeTest, OverrideFileFields) {
    struct Case {
        const char *name;
        QByteArray text;
        Expected expected;
    };
    // The port every case expects unless a fifth field sets one.
    const QString p = QStringLiteral("65000");
    // Traces: "a:b:1:host.test:8443:extra:more" splits into seven fields and only the first five
    // are used. "::x9" yields level 0 because the level does not start with a digit. "::2.7" stops
    // at the dot and gives 2. In "../evil:a/b:1" both tokens are refused and the defaults stay,
    // but the level 1 still applies.
    const Case cases[] = {
        {"two tokens and a level", "tokA:tokB:2\n", {true, 2, "tokA", "tokB", "", p}},
        {"empty fields keep defaults", "::3::", {true, 3, S1, S2, "", p}},
        {"empty file", "", {true, 0, S1, S2, "", p}},
        {"fields after the fifth ignored",
         "a:b:1:host.test:8443:extra:more",
         {true, 1, "a", "b", "host.test", "8443"}},
        {"line ends removed inside fields", "ab\r\ncd:x\ny:4\r", {true, 4, "abcd", "xy", "", p}},
        {"blanks kept", " a: b:5: h", {true, 5, " a", " b", " h", p}},
        {"level without a leading digit", "::x9", {true, 0, S1, S2, "", p}},
        {"fractional level", "::2.7", {true, 2, S1, S2, "", p}},
        {"negative level", "::-1", {true, -1, S1, S2, "", p}},
        {"token that is not a plain name", "../evil:a/b:1", {true, 1, S1, S2, "", p}},
        {"token that is a dot-dot", "..::1", {true, 1, S1, S2, "", p}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state per case, so that fields set by an earlier case cannot leak into this one.
        // The file itself is overwritten each time.
        ServerState caseState;
        caseState.settings.Load();
        home.WriteDebugOverride(c.text);
        Globals::CheckForDebugMode(caseState);
        EXPECT_EQ(Actual(caseState), Describe(c.expected));
    }
}

TEST_F(DebugModeTest, UntrustedOrMissingFileMeansNormalMode) {
    // Debug mode off, level 0, with the tokens, host and port all from the settings.
    const Expected normal{false, 0, S1, S2, "", "65000"};
    struct Case {
        const char *name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"no file", [] {}},
        {"writable by group",
         [&] {
             home.WriteDebugOverride("::3");
             // Adds only the group-write bit. With that bit missing, the same "::3" content would
             // switch on level 3.
             QFile::setPermissions(OverridePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup);
         }},
        {"writable by others",
         [&] {
             home.WriteDebugOverride("::3");
             QFile::setPermissions(OverridePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther);
         }},
        {"a link to a trusted file",
         [&] {
             home.WriteDebugOverride("::3");
             // The real file moves elsewhere and a symbolic link to it takes its place. The link
             // is refused even though its target would pass.
             QFile::rename(OverridePath(), home.Path() + "/real.txt");
             QFile::link(home.Path() + "/real.txt", OverridePath());
         }},
        {"a folder", [&] { QDir().mkpath(OverridePath()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerState caseState;
        // Clears whichever kind the previous case left behind: a file or link, or a folder.
        QFile::remove(OverridePath());
        QDir(OverridePath()).removeRecursively();
        caseState.settings.Load();
        c.prepare();
        Globals::CheckForDebugMode(caseState);
        EXPECT_EQ(Actual(caseState), Describe(normal));
        // With debug mode off, even a level-0 debug message leaves the log empty.
        caseState.log.Debug(QStringLiteral("x"), 0);
        EXPECT_EQ(caseState.log.Text(), QString());
    }
}

TEST_F(DebugModeTest, MissingTokenSettingNamesSettingAndFile) {
    // Only suuid2 and app_dir are set. With no override file, nothing can supply suuid.
    home.WriteSettings("[identity]\nsuuid2=" + S2.toLatin1() +
                       "\n[paths]\napp_dir=" + QFile::encodeName(home.AppDir()) + "\n");
    state.settings.Load();
    try {
        Globals::CheckForDebugMode(state);
        // Reached only if the check returned without throwing.
        FAIL() << "no error";
    } catch (const std::exception &e) {
        // The message must name both the setting key and the settings file's full path.
        EXPECT_NE(std::string(e.what()).find("identity/suuid in " + home.SettingsFile().toStdString()),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(DebugModeTest, TokensFromTheOverrideFileStandInForMissingSettings) {
    // Neither identity token is in the settings, so only the override file can supply them, and
    // the check must not throw.
    home.WriteSettings("[paths]\napp_dir=" + QFile::encodeName(home.AppDir()) + "\n");
    home.WriteDebugOverride("tokA:tokB");
    state.settings.Load();
    Globals::CheckForDebugMode(state);
    EXPECT_EQ(state.REALSUUID, QStringLiteral("tokA"));
    EXPECT_EQ(state.REALSUUID2, QStringLiteral("tokB"));
}
