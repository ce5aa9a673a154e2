#include "FailCall.h"
#include "core/App.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/InstanceLock.h"
#include "core/Settings.h"
#include "core/StartupError.h"
#include "core/Translator.h"
#include "platform/thread/QVThread.h"
#include "support/QtPrinters.h"
#include "support/TempHome.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <optional>

namespace {

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString &path, const QByteArray &data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QString Mode(const QString &path) {
    return QString::number(int(QFileInfo(path).permissions() & 0x0777), 16) +
           (QFileInfo(path).isDir() ? "/" : "");
}

// Notes, when its body starts, whether start-up had finished.
class ProbeThread : public QVThread {
public:
    ProbeThread(const ServerState &serverState, QStringList &log, QString threadName)
        : QVThread(1.0), state(serverState), events(log), name(std::move(threadName)) {}

protected:
    QCoro::Task<> Event_Run() override {
        events.append(name + (QFile::exists(state.tempfolder + "/qv.crt") ? " ran after" : " ran early"));
        co_return;
    }

private:
    const ServerState &state;
    QStringList &events;
    QString name;
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { home.WriteDefaultSettings(); }
    void TearDown() override { qDeleteAll(threads); }

    StartupWiring Wiring(ServerState &state) {
        auto thread = [this, &state](const char *name, std::function<void()> check = {}) {
            return [this, &state, name, check]() -> QVThread * {
                events.append(QString::fromLatin1(name));
                if (check)
                    check();
                threads.append(new ProbeThread(state, events, QString::fromLatin1(name)));
                return threads.last();
            };
        };
        StartupWiring wiring;
        wiring.makeAPIThread = thread("api");
        wiring.makeAuthServerThread = thread(
            "auth", [this, &state] { events.append(state.isAuthorised ? "authorised" : "not authorised"); });
        wiring.makeUIThread = thread("ui", [this, &state] {
            events.append(state.translator.haveTranslations ? "translations" : "no translations");
        });
        wiring.makeUnzipThread = thread("unzip");
        wiring.makeListener = [this] { events.append("listener"); };
        wiring.revealDebugPage = [this] { events.append("debug page"); };
        wiring.showWindow = [this] { events.append("window"); };
        return wiring;
    }

    QString TokenFolder() const { return home.DataHome() + "/Quorvanta/" + qvtest::testSuuid; }

    qvtest::TempHome home;
    QStringList events;
    QList<QVThread *> threads;
};

} // namespace

TEST_F(StartupTest, FreshHomeGetsFoldersCertificateAndFirstLogLine) {
    home.WriteDebugOverride("::3");
    App app;
    app.State().isAuthorised = true;
    app.State().translator.haveTranslations = true;
    app.wiring = Wiring(app.State());
    app.Event_Open();

    EXPECT_EQ(events.join(", "),
              "debug page, api, auth, not authorised, ui, no translations, unzip, listener, window");
    ASSERT_TRUE(qvtest::WaitUntil([&] { return events.size() == 13; }));
    EXPECT_EQ(events.mid(9).join(", "), "api ran after, auth ran after, ui ran after, unzip ran after");

    EXPECT_EQ(app.State().tempfolder, TokenFolder());
    EXPECT_EQ(app.State().unzipFolder, TokenFolder() + "/ZIP");
    const QString listing = QStringList{Mode(home.DataHome() + "/Quorvanta"),
                                        Mode(TokenFolder()),
                                        Mode(TokenFolder() + "/qv.crt"),
                                        QString::number(QFileInfo::exists(app.State().unzipFolder)),
                                        Mode(home.ConfigHome() + "/Quorvanta/server.pem"),
                                        Mode(home.SettingsFile())}
                                .join(" ");
    EXPECT_EQ(listing, "700/ 700/ 600 1 600 600");

    const QByteArray pem = ReadFile(home.ConfigHome() + "/Quorvanta/server.pem");
    const QByteArray crt = ReadFile(TokenFolder() + "/qv.crt");
    EXPECT_TRUE(pem.startsWith("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_TRUE(pem.contains("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_EQ(crt + "\n", pem);
    EXPECT_FALSE(crt.contains('\r'));

    EXPECT_TRUE(app.State().log.Text().startsWith("3: Temp: " + TokenFolder() + "\r"))
        << app.State().log.Text().toStdString();
    EXPECT_EQ(app.State().runToken.size(), 32);
    EXPECT_EQ(app.State().runToken, app.State().runToken.toLower());
    EXPECT_EQ(app.State().appversion, "3.1");
    EXPECT_EQ(app.State().translator.GetTranslation("error::auth_server::noauth"),
              "This server is not authorised");
}

TEST_F(StartupTest, SecondStartReusesFoldersAndReplacesCertificateFile) {
    { App().Event_Open(); }
    const QByteArray pem = ReadFile(home.ConfigHome() + "/Quorvanta/server.pem");
    WriteFile(TokenFolder() + "/qv.crt", "other content\r\n");
    WriteFile(TokenFolder() + "/j1.zip", "partial");
    WriteFile(TokenFolder() + "/ZIP/j2.zip", "finished");

    App().Event_Open();
    EXPECT_EQ(ReadFile(home.ConfigHome() + "/Quorvanta/server.pem"), pem);
    EXPECT_EQ(ReadFile(TokenFolder() + "/qv.crt") + "\n", pem);
    EXPECT_EQ(ReadFile(TokenFolder() + "/j1.zip"), "partial");
    EXPECT_EQ(ReadFile(TokenFolder() + "/ZIP/j2.zip"), "finished");
    EXPECT_EQ(QDir(TokenFolder()).entryList(QDir::Files | QDir::Hidden).join(","), "j1.zip,qv.crt");
}

TEST_F(StartupTest, ConfiguredCertificateFileIsUsedWithItsLineEndsMadeLF) {
    const QString pemPath = home.Path() + "/listener.pem";
    { App().Event_Open(); }
    QByteArray pem = ReadFile(home.ConfigHome() + "/Quorvanta/server.pem");
    pem.replace("\n", "\r\n");
    WriteFile(pemPath, pem + "\r\n\r\n");
    home.WriteDefaultSettings("[tls]\npem_file=" + QFile::encodeName(pemPath) + "\n");
    App().Event_Open();
    EXPECT_EQ(ReadFile(TokenFolder() + "/qv.crt"), pem.replace("\r\n", "\n").trimmed());
}

// Each error names what is wrong, and says whether the settings file is where to mend it.
TEST_F(StartupTest, StopsWithAClearError) {
    struct Case {
        const char *name;
        QByteArray extraSettings;
        std::function<void()> prepare;
        const char *error;
        bool inSettings;
    };
    const QString pemPath = home.Path() + "/listener.pem";
    const QByteArray pemSetting = "[tls]\npem_file=" + QFile::encodeName(pemPath) + "\n";
    std::optional<InstanceLock> firstServer;
    const Case cases[] = {
        {"configured certificate missing", pemSetting, [] {}, "Cannot read the certificate file", false},
        {"certificate without key", pemSetting,
         [&] {
             const QByteArray pem = ReadFile(home.ConfigHome() + "/Quorvanta/server.pem");
             WriteFile(pemPath, pem.left(pem.indexOf("-----BEGIN RSA")));
         },
         "must hold a certificate followed by an RSA key", false},
        {"no service host in normal mode",
         {},
         [&] { home.WriteSettings("[identity]\nsuuid=a\nsuuid2=b\n"); },
         "Missing setting service/host in ",
         true},
        {"empty app folder", "[paths]\napp_dir=\n", [] {}, "Setting paths/app_dir in ", true},
        {"app folder is a file",
         {},
         [&] {
             WriteFile(home.Path() + "/plain-file", "x");
             home.WriteSettings("[identity]\nsuuid=a\nsuuid2=b\n[service]\nhost=h\n[paths]\napp_dir=" +
                                QFile::encodeName(home.Path()) + "/plain-file\n");
         },
         "Setting paths/app_dir in ",
         true},
        {"another server holds the app folder",
         {},
         [&] { firstServer.emplace(home.AppDir()); },
         "Quorvanta Server is already running",
         false},
    };
    { App().Event_Open(); }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        home.WriteDefaultSettings(c.extraSettings);
        c.prepare();
        try {
            App().Event_Open();
            ADD_FAILURE() << "no error";
        } catch (const StartupError &e) {
            EXPECT_TRUE(e.Message().contains(c.error)) << e.what();
            EXPECT_EQ(e.InSettings(), c.inSettings);
        }
    }
}

// A file or folder that start-up makes and cannot sync stops start-up with the failed step, the
// path and the system's reason, and a folder made is not left behind unsynced.
TEST_F(StartupTest, AFileOrFolderOfStartUpThatCannotBeSyncedStopsItNamingTheStep) {
    struct Case {
        const char *name;
        const char *call;
        QString pathPart;
        QString error;
    };
    const Case cases[] = {
        {"the generated certificate", "fdatasync", home.ConfigHome() + "/Quorvanta/",
         "Syncing " + home.ConfigHome() + "/Quorvanta/server.pem: Input/output error"},
        {"the certificate for senders", "fdatasync", TokenFolder() + '/',
         "Syncing " + TokenFolder() + "/qv.crt: Input/output error"},
        {"the temporary folder", "fsync", '/' + qvtest::testSuuid + '$',
         "Syncing the folder " + TokenFolder() + ": Input/output error"},
    };
    // A new file has no name while it is written: its folder names it.
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.DataHome()).removeRecursively();
        QFile::remove(home.ConfigHome() + "/Quorvanta/server.pem");
        qv_fail_arm(c.call, EIO, 1, 1, QFile::encodeName(c.pathPart).constData());
        try {
            App().Event_Open();
            ADD_FAILURE() << "no error";
        } catch (const StartupError &e) {
            EXPECT_EQ(e.Message(), c.error);
        }
        EXPECT_EQ(qv_fail_count(), 1);
        qv_fail_arm("", 0, 0, 0, nullptr);
        EXPECT_FALSE(QFileInfo::exists(TokenFolder() + "/qv.crt"));
    }
}

// A lock file that cannot be made or synced stops start-up with the system's reason, for the
// per-user lock and the app folder's alike; nothing is left behind, and the next start takes the lock.
TEST_F(StartupTest, ALockFileThatCannotBeMadeOrSyncedStopsStartUpWithTheSystemsReason) {
    struct Case {
        const char *name;
        QString folder;
        const char *call;
        int error;
        std::function<void()> start;
        const char *failure;
    };
    const QString userFolder = InstanceLock::UserFolder();
    const char *const cannotCreate = "Cannot create the lock file ";
    const Case cases[] = {
        {"the per-user lock, its write", userFolder, "write", ENOSPC, [&] { InstanceLock lock(userFolder); },
         cannotCreate},
        {"the app folder's lock, its write", home.AppDir(), "write", EIO, [] { App().Event_Open(); },
         cannotCreate},
        {"the app folder's lock, its open", home.AppDir(), "open", EMFILE,
         [&] { InstanceLock lock(home.AppDir()); }, cannotCreate},
        {"the per-user lock, its sync", userFolder, "fdatasync", EIO, [&] { InstanceLock lock(userFolder); },
         "Syncing "},
        {"the app folder's lock, its sync", home.AppDir(), "fdatasync", ENOSPC, [] { App().Event_Open(); },
         "Syncing "},
    };
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(c.folder);
        const QString lockFile = c.folder + "/quorvanta-server.lock";
        qv_fail_arm(c.call, c.error, 1, 1, "/quorvanta-server.lock$");
        try {
            c.start();
            ADD_FAILURE() << "no error";
        } catch (const StartupError &e) {
            EXPECT_EQ(e.Message(), c.failure + lockFile + ": " + std::strerror(c.error));
        }
        EXPECT_EQ(qv_fail_count(), 1);
        qv_fail_arm("", 0, 0, 0, nullptr);
        EXPECT_FALSE(QFileInfo::exists(lockFile));
        EXPECT_NO_THROW(InstanceLock{c.folder});
    }
}

// A start that finds its folders there (an earlier start made them, maybe one killed before it
// synced them) syncs each, and the folder that holds its name, before anything in them counts: a
// sync that fails stops it, naming the folder.
TEST_F(StartupTest, AStartThatFindsItsFoldersSyncsEachWithTheFolderAboveIt) {
    { App().Event_Open(); }
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    for (const QString &folder :
         {home.DataHome(), home.DataHome() + "/Quorvanta", TokenFolder(), TokenFolder() + "/ZIP"}) {
        SCOPED_TRACE(folder.toStdString());
        qv_fail_arm("fsync", EIO, 1, 1, QFile::encodeName(folder + '$').constData());
        try {
            App().Event_Open();
            ADD_FAILURE() << "no error";
        } catch (const StartupError &e) {
            EXPECT_EQ(e.Message(), "Syncing the folder " + folder + ": Input/output error");
        }
        EXPECT_EQ(qv_fail_count(), 1);
        qv_fail_arm("", 0, 0, 0, nullptr);
    }
}

// A start-up error is shown in a box that runs the event loop: the threads made before it must
// not run meanwhile, and no window shows behind the box.
TEST_F(StartupTest, AFailedStartRunsNoThreadAndShowsNoWindow) {
    home.WriteDefaultSettings("[tls]\npem_file=" + QFile::encodeName(home.Path() + "/missing.pem") + "\n");
    App app;
    app.wiring = Wiring(app.State());
    EXPECT_THROW(app.Event_Open(), StartupError);
    QCoreApplication::processEvents();
    EXPECT_EQ(events.join(", "), "api, auth, not authorised, ui, no translations, unzip");
    for (const QVThread *thread : threads)
        EXPECT_FALSE(thread->IsRunning());
}

TEST_F(StartupTest, WithoutTheAppFolderSettingJobDataGoesToTheDataFolder) {
    home.WriteSettings("[identity]\nsuuid=a\nsuuid2=b\n[service]\nhost=h\n");
    const QString dataFolder = home.DataHome() + "/Quorvanta";
    QDir().mkpath(dataFolder);
    WriteFile(dataFolder + "/" + Globals::debugOverrideFileName, "::2");
    QFile::setPermissions(dataFolder + "/" + Globals::debugOverrideFileName,
                          QFile::ReadOwner | QFile::WriteOwner);
    App app;
    app.Event_Open();
    EXPECT_EQ(app.State().settings.appDir, dataFolder);
    EXPECT_EQ(app.State().settings.BesideApp("Jobs"), dataFolder + "/Jobs");
    EXPECT_EQ(app.State().log.DEBUGLEVEL, 2);
}

TEST_F(StartupTest, AnAppFolderWithCommasIsTakenAsWritten) {
    struct Case {
        const char *name;
        QString folder;
        QByteArray written;
    };
    const QString commas = home.Path() + "/Studio, Print,Proof";
    const Case cases[] = {
        {"plain", commas, QFile::encodeName(commas)},
        {"quoted", commas, "\"" + QFile::encodeName(commas) + "\""},
        {"blanks around it", commas, "  " + QFile::encodeName(commas) + "  "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        home.WriteSettings(
            "[identity]\nsuuid=a\nsuuid2=b\n[service]\nhost=h\n[paths]\napp_dir = " + c.written + "\n");
        QDir().mkpath(c.folder);
        WriteFile(c.folder + "/" + Globals::debugOverrideFileName, "::1");
        QFile::setPermissions(c.folder + "/" + Globals::debugOverrideFileName,
                              QFile::ReadOwner | QFile::WriteOwner);
        App app;
        app.Event_Open();
        EXPECT_EQ(app.State().settings.appDir, c.folder);
        EXPECT_TRUE(app.State().log.DEBUGMODE);
        EXPECT_EQ(app.State().log.DEBUGLEVEL, 1);
    }
}
