/*
 * Runs the real server executable, built at QV_SERVER_EXECUTABLE, as a child process inside a
 * TempHome of written settings and debug-override files. It checks the exit status and code,
 * stderr and stdout text, the files the server makes, and whether it listens on TCP. Helpers read
 * /proc to link a process's sockets to listening entries, pick an unused loopback port, and
 * collect stderr until a given text shows up. Some tests preload the QV_FAILCALL library, steered
 * by QV_FAIL_* or QV_DELAY_* variables naming a call and a path pattern, to reach start-up
 * failures and a half-made lock file. A ServiceDouble with a generated certificate plays the
 * service over TLS.
 */
#include "support/QtPrinters.h"
#include "support/TempHome.h"
#include "support/WaitUntil.h"

#include "ServiceDouble.h"
#include "TestCertificate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

// Socket inodes of the process's open files.
QStringList SocketInodes(qint64 pid) {
    // Each entry in /proc/<pid>/fd is a link. For a socket the target reads "socket:[<inode>]",
    // and the expression captures the inode number.
    QStringList inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    static const QRegularExpression socket(QStringLiteral("^socket:\\[(\\d+)\\]$"));
    // QDir::System lists the fd links, whose targets are not regular files.
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const auto match = socket.match(QFile::symLinkTarget(fds.filePath(fd)).section('/', -1));
        if (match.hasMatch())
            inodes.append(match.captured(1));
    }
    return inodes;
}

// Whether any of the process's sockets is a listening TCP socket.
bool Listens(qint64 pid) {
    // In /proc/net/tcp and tcp6, field 3 is the socket state, where 0A means listening, and field
    // 9 is the inode. simplified() collapses the column padding so that the field indexes hold.
    const QStringList inodes = SocketInodes(pid);
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        // A table that cannot be opened is skipped rather than failing the check.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9 && fields[3] == "0A" && inodes.contains(QString::fromLatin1(fields[9])))
                return true;
        }
    }
    return false;
}

// A loopback port that nothing listens on.
quint16 ClosedPort() {
    // Listening on port 0 lets the system choose a free port. The probe closes when it goes out of
    // scope, leaving that port unused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// What a web server answers when the service's script fails: a well-formed HTML page.
ScriptedReply ServerErrorPage() {
    ScriptedReply page = ScriptedReply::Xml("<html><body><h1>Internal Server Error</h1></body></html>");
    // Keeps the well-formed HTML body but replaces the head with a 500 status line.
    page.head = "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n";
    return page;
}

void StartServer(QProcess &process, const QStringList &arguments = {}) {
    process.setProgram(QStringLiteral(QV_SERVER_EXECUTABLE));
    process.setArguments(arguments);
    process.start();
    // A failed ASSERT here returns only from this helper, and the calling test goes on.
    ASSERT_TRUE(process.waitForStarted());
}

// Waits until the running process has written text to stderr; collects what it wrote.
bool WaitForStderr(QProcess &process, QString &collected, const QString &text) {
    // Appends each poll's new stderr, so that a text split across reads is still found. The caller
    // keeps the whole output for its failure message. The limit is 60 s.
    return qvtest::WaitUntil(
        [&] {
            collected += QString::fromLocal8Bit(process.readAllStandardError());
            return collected.contains(text);
        },
        60000);
}

class ServerProcessTest : public ::testing::Test {
protected:
    void Start(const QStringList &arguments = {}) { StartServer(server, arguments); }

    // Settings and a debug-override file that point the server at a loopback port with no service.
    void WriteSettingsForAnUnreachableService() {
        home.WriteDefaultSettings();
        // Default tokens, level 0, the loopback host and a closed port, so each post to the
        // service fails and logs a " failed: " line.
        home.WriteDebugOverride("::0:127.0.0.1:" + QByteArray::number(ClosedPort()));
    }

    qvtest::TempHome home;
    QProcess server;
};

} // namespace

TEST_F(ServerProcessTest, WithoutIdentityTokenExitsOneNamingTheSetting) {
    // No identity section, so start-up stops at the first token.
    home.WriteSettings("[service]\nhost=127.0.0.1\n[paths]\napp_dir=" + QFile::encodeName(home.AppDir()) +
                       "\n");
    Start();
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(server.readAllStandardError());
    EXPECT_TRUE(error.contains("Missing setting identity/suuid in " + home.SettingsFile()))
        << error.toStdString();
    // Nothing was started.
    EXPECT_FALSE(error.contains("stopping")) << error.toStdString();
}

// Two app_dir values: an empty one, and the path of a regular file, where no folder can be made.
// Both must exit 1 naming the setting.
TEST_F(ServerProcessTest, AnEmptyOrUnusableAppFolderExitsOneNamingTheSetting) {
    QFile blocker(home.Path() + "/a-file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (const QByteArray &folder : {QByteArray(), QFile::encodeName(blocker.fileName())}) {
        SCOPED_TRACE(folder.toStdString());
        home.WriteSettings("[identity]\nsuuid=" + qvtest::testSuuid.toLatin1() +
                           "\nsuuid2=" + qvtest::testSuuid2.toLatin1() +
                           "\n[service]\nhost=127.0.0.1\n[paths]\napp_dir=" + folder + "\n");
        Start();
        ASSERT_TRUE(server.waitForFinished(20000));
        EXPECT_EQ(server.exitCode(), 1);
        const QString error = QString::fromLocal8Bit(server.readAllStandardError());
        EXPECT_TRUE(error.contains("Setting paths/app_dir in " + home.SettingsFile())) << error.toStdString();
    }
}

TEST_F(ServerProcessTest, StartsWithoutListeningAndQuitsCleanlyOnTerminate) {
    home.WriteDefaultSettings();
    home.WriteDebugOverride("::3");
    Start();
    // The certificate and the ZIP folder in the per-token data folder show that start-up got past
    // making its folders.
    const QString crt = home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/qv.crt";
    const QString zip = home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/ZIP";
    ASSERT_TRUE(qvtest::WaitUntil([&] { return QFile::exists(crt) && QFile::exists(zip); }, 20000))
        << server.readAllStandardError().toStdString();
    EXPECT_EQ(server.state(), QProcess::Running);
    // After start-up, no socket of the process is a listening TCP socket.
    EXPECT_FALSE(Listens(server.processId()));

    ::kill(pid_t(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    const QString error = QString::fromLocal8Bit(server.readAllStandardError());
    // Under LeakSanitizer a leak at exit shows here as status 1 with its report on stderr.
    EXPECT_EQ(server.exitCode(), 0) << error.toStdString();
    // The "stopping" line shows that the server shut down through its own path rather than being
    // cut off.
    EXPECT_TRUE(error.contains("quorvanta-server: stopping\n")) << error.toStdString();
}

TEST_F(ServerProcessTest, HelpAndVersionPrintWithoutStartingAndUnknownArgumentsAreErrors) {
    struct Case {
        QStringList arguments;
        int status;
        const char *out;
        const char *err;
    };
    // Help and version exit 0 with output on stdout only. An unknown option or argument exits 2
    // with stderr only. In "-x --help" the unknown option wins over help.
    const Case cases[] = {
        {{"--help"}, 0, "quorvanta-server [options]\n", ""},
        {{"-h"}, 0, "--version", ""},
        {{"--version"}, 0, "Quorvanta Server 3.1\n", ""},
        {{"-v"}, 0, "Quorvanta Server 3.1\n", ""},
        {{"--bogus"}, 2, "", "quorvanta-server: Unknown option 'bogus'."},
        {{"-x", "--help"}, 2, "", "Unknown option 'x'."},
        {{"jobs"}, 2, "", "quorvanta-server: Unexpected argument 'jobs'."},
    };
    // With complete settings a start would log in and make the data folder.
    home.WriteDefaultSettings();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        Start(c.arguments);
        ASSERT_TRUE(server.waitForFinished(20000));
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), c.status);
        const QString out = QString::fromLocal8Bit(server.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(server.readAllStandardError());
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.out))) << out.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.err))) << err.toStdString();
        // stdout is empty exactly when the status is non-zero.
        EXPECT_EQ(out.isEmpty(), c.status != 0);
        // stderr is empty exactly when the status is 0.
        EXPECT_EQ(err.isEmpty(), c.status == 0) << err.toStdString();
        // Although the settings are complete, no case gets as far as making the data folder.
        EXPECT_FALSE(QFileInfo::exists(home.DataHome() + "/Quorvanta"));
    }
}

TEST_F(ServerProcessTest, WithoutAnyDisplayRunsOffscreenAndSaysSoOnce) {
    // Without these variables no display is reachable, so the server must choose the offscreen
    // platform itself.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    server.setProcessEnvironment(environment);
    // Start-up stops at the missing token, after the platform has been chosen.
    Start();
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(server.readAllStandardError());
    // Counted, so the message appears once and not per window or call.
    EXPECT_EQ(error.count("running on the offscreen platform"), 1) << error.toStdString();
    EXPECT_TRUE(error.contains("Missing setting identity/suuid in " + home.SettingsFile()))
        << error.toStdString();
}

TEST_F(ServerProcessTest, ASecondServerOnTheSameFoldersStopsUntilTheFirstIsGone) {
    WriteSettingsForAnUnreachableService();
    Start();
    const QString crt = home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/qv.crt";
    ASSERT_TRUE(qvtest::WaitUntil([&] { return QFile::exists(crt); }, 20000))
        << server.readAllStandardError().toStdString();

    // A second server with its own data folder would still share the app folder's jobs folder.
    const struct {
        QString dataHome;
        QString lockFile;
    } seconds[] = {
        {home.DataHome(), home.DataHome() + "/Quorvanta/quorvanta-server.lock"},
        {home.Path() + "/other-data", home.AppDir() + "/quorvanta-server.lock"},
    };
    for (const auto &c : seconds) {
        SCOPED_TRACE(c.dataHome.toStdString());
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", c.dataHome);
        second.setProcessEnvironment(environment);
        StartServer(second);
        ASSERT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitCode(), 1);
        const QString error = QString::fromLocal8Bit(second.readAllStandardError());
        // The message names the first server's process number and the lock file that stopped the
        // second.
        EXPECT_TRUE(error.contains(
            QStringLiteral("quorvanta-server: Quorvanta Server is already running (process %1, lock file %2)")
                .arg(server.processId())
                .arg(c.lockFile)))
            << error.toStdString();
    }

    // A server that was killed leaves its lock file behind; the next start takes it over.
    server.kill();
    ASSERT_TRUE(server.waitForFinished(20000));
    QProcess third;
    StartServer(third);
    QString thirdError;
    // Reaching a failed post shows the third server got past both lock files.
    EXPECT_TRUE(WaitForStderr(third, thirdError, " failed: ")) << thirdError.toStdString();
    ::kill(pid_t(third.processId()), SIGTERM);
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0);
}

// A folder that cannot be made, or a lock file that cannot be synced, at start-up: the server stops
// saying which and the system's reason, never that another server runs.
TEST_F(ServerProcessTest, AStartThatCannotMakeItsFoldersOrSyncItsLockSaysWhatFailedAndWhy) {
    const QString dataFolder = home.DataHome() + "/Quorvanta";
    // The per-token temporary folder, under which the ZIP folder is made.
    const QString tempFolder = dataFolder + "/" + qvtest::testSuuid;
    const QString newAppFolder = home.Path() + "/new-app";
    // Each case names the call to fail, a path pattern anchored with $ at its end, and the
    // expected stderr text. The reason is the system's text for the injected error.
    const struct {
        const char *name;
        QByteArray call, path;
        QString error;
    } cases[] = {
        {"app folder", "mkdir", "/new-app$",
         "Setting paths/app_dir in " + home.SettingsFile() + ": making the folder " + newAppFolder +
             ": Input/output error"},
        {"temporary folder", "mkdir", "/" + qvtest::testSuuid.toLatin1() + "$",
         "Making the folder " + tempFolder + ": Input/output error"},
        {"waiting folder", "mkdir", "/" + qvtest::testSuuid.toLatin1() + "/ZIP$",
         "Making the folder " + tempFolder + "/ZIP: Input/output error"},
        {"the per-user lock", "fdatasync", "/data/Quorvanta/quorvanta-server.lock$",
         "Syncing " + dataFolder + "/quorvanta-server.lock: Input/output error"},
        {"the app folder's lock", "fdatasync", "/new-app/quorvanta-server.lock$",
         "Syncing " + newAppFolder + "/quorvanta-server.lock: Input/output error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        home.WriteDefaultSettings();
        // Overrides the defaults with an app_dir of new-app, a folder that does not exist yet.
        home.WriteSettings("[identity]\nsuuid=" + qvtest::testSuuid.toLatin1() + "\nsuuid2=" +
                           qvtest::testSuuid2.toLatin1() + "\n[service]\nhost=127.0.0.1\n[paths]\napp_dir=" +
                           QFile::encodeName(newAppFolder) + "\n");
        // Both folders are removed, so that each case's mkdir and lock sync really run.
        QDir(newAppFolder).removeRecursively();
        QDir(dataFolder).removeRecursively();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", QV_FAILCALL);
        // Lets the preloaded library load ahead of the AddressSanitizer runtime in sanitizer
        // builds.
        environment.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        environment.insert("QV_FAIL_CALL", c.call);
        environment.insert("QV_FAIL_PATH", c.path);
        environment.insert("QV_FAIL_TIMES", "-1");
        server.setProcessEnvironment(environment);
        Start();
        ASSERT_TRUE(server.waitForFinished(20000));
        EXPECT_EQ(server.exitCode(), 1);
        const QString error = QString::fromLocal8Bit(server.readAllStandardError());
        EXPECT_TRUE(error.contains("quorvanta-server: " + c.error)) << error.toStdString();
        // A failed start must not read as a lock held by another server.
        EXPECT_FALSE(error.contains("already running")) << error.toStdString();
        // Nothing started, so there is nothing to stop.
        EXPECT_FALSE(error.contains("stopping")) << error.toStdString();
    }
}

// A lock file that no running server holds never stops a start, whatever it holds: one left empty by
// a start killed between making it and writing its process number, one made by hand empty or with
// something other than a process number, one a killed server left. For the per-user lock and the
// app folder's alike.
TEST_F(ServerProcessTest, ALockFileNoRunningServerHoldsNeverStopsAStart) {
    // Four ways to leave a lock file, each tried for both lock files, so eight starts in all.
    WriteSettingsForAnUnreachableService();
    const QString lockFiles[] = {home.DataHome() + "/Quorvanta/quorvanta-server.lock",
                                 home.AppDir() + "/quorvanta-server.lock"};
    const auto killedInTheLockWindow = [&](const QString &lockFile) {
        // The open that makes the lock file is held for good, before the process number is written.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", QV_FAILCALL);
        environment.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        environment.insert("QV_DELAY_CALL", "open");
        // Together with QV_DELAY_CALL and the path, holds the open that creates the lock file, so
        // the file exists before the process number is written.
        environment.insert("QV_DELAY_MS", "-1");
        environment.insert("QV_DELAY_PATH", lockFile + '$');
        QProcess killed;
        killed.setProcessEnvironment(environment);
        StartServer(killed);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return QFileInfo::exists(lockFile); }, 60000))
            << killed.readAllStandardError().toStdString();
        killed.kill();
        ASSERT_TRUE(killed.waitForFinished(20000));
        // An empty file confirms that the kill landed inside that window.
        ASSERT_EQ(QFileInfo(lockFile).size(), 0);
    };
    const auto writeByHand = [](const QString &lockFile, const QByteArray &bytes) {
        // The parent folder may not exist yet when no server has run.
        QDir().mkpath(QFileInfo(lockFile).absolutePath());
        QFile file(lockFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    const auto leftByAKilledServer = [&](const QString &lockFile) {
        StartServer(server);
        // A non-empty lock shows the process number is written.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return QFileInfo(lockFile).size() > 0; }, 60000));
        // Past the lock files, once the service has been tried.
        QString error;
        // The lambda's ASSERTs end only the lambda. ASSERT_NO_FATAL_FAILURE below turns them into
        // the end of the case.
        ASSERT_TRUE(WaitForStderr(server, error, " failed: ")) << error.toStdString();
        server.kill();
        ASSERT_TRUE(server.waitForFinished(20000));
        ASSERT_TRUE(QFileInfo::exists(lockFile));
    };
    const struct {
        const char *name;
        std::function<void(const QString &)> leave;
    } cases[] = {
        {"killed before writing its process number", killedInTheLockWindow},
        {"empty, made by hand", [&](const QString &lockFile) { writeByHand(lockFile, {}); }},
        {"holding no process number", [&](const QString &lockFile) { writeByHand(lockFile, "\x01zz\n"); }},
        {"left by a killed server", leftByAKilledServer},
    };
    for (const QString &lockFile : lockFiles) {
        for (const auto &c : cases) {
            // Traces both the case name and the lock file path.
            SCOPED_TRACE(c.name + (' ' + lockFile).toStdString());
            ASSERT_NO_FATAL_FAILURE(c.leave(lockFile));
            QProcess next;
            StartServer(next);
            QString error;
            EXPECT_TRUE(WaitForStderr(next, error, " failed: ")) << error.toStdString();
            EXPECT_EQ(next.state(), QProcess::Running);
            ::kill(pid_t(next.processId()), SIGTERM);
            ASSERT_TRUE(next.waitForFinished(20000));
            EXPECT_EQ(next.exitCode(), 0) << error.toStdString();
            // A clean exit removes the lock file it took over.
            EXPECT_FALSE(QFileInfo::exists(lockFile));
        }
    }
}

TEST_F(ServerProcessTest, AnUnreachableServiceIsReportedOnStderrWithoutSecrets) {
    WriteSettingsForAnUnreachableService();
    Start();
    QString error;
    EXPECT_TRUE(WaitForStderr(server, error, " failed: ")) << error.toStdString();
    // At the start of a line: "1: ", a call name, " failed: " and the service's address, showing
    // where the post went.
    EXPECT_TRUE(error.contains(QRegularExpression("^1: \\w+ failed: https://127\\.0\\.0\\.1:\\d+/",
                                                  QRegularExpression::MultilineOption)))
        << error.toStdString();
    // The second token must never reach stderr.
    EXPECT_FALSE(error.contains(qvtest::testSuuid2)) << error.toStdString();
    ::kill(pid_t(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitCode(), 0);
}

// What an administrator reads in the journal of a server without a display: a failed post says
// where it went and why, and the offscreen platform's warning that it cannot pass on a fixed
// window size is kept out, while Qt's other warnings still get through.
TEST_F(ServerProcessTest, TheJournalSaysWhereAPostFailedAndWhyWithoutThePlatformsNoise) {
    struct Case {
        const char *name;
        ScriptedReply reply;
        const char *reason;
    };
    // Three broken replies, each with the reason the journal must give: a closed connection, XML
    // cut short, and an HTML error page with status 500.
    const Case cases[] = {
        {"closed without a reply", ScriptedReply::CloseWithoutAnswer(),
         "the service closed the connection without a reply"},
        {"cut short", ScriptedReply::Xml("<reply status=\"successful\"><now>"),
         "the reply is not well-formed XML, "},
        {"an error page", ServerErrorPage(),
         "the service answered with the HTTP status 500 Internal Server Error"},
    };
    // Generates a certificate for 127.0.0.1. The file written from it below becomes the settings'
    // ca_file, so TLS to the double succeeds and each failure comes from the reply.
    const TestCertificate certificate = TestCertificate::Generate({"127.0.0.1"});
    const QString caFile = home.Path() + "/service-ca.pem";
    QFile ca(caFile);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(certificate.certificatePem);
    ca.close();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new double each case, on its own port, which the override file passes to the server.
        ServiceDouble service(QSslCertificate(certificate.certificatePem),
                              QSslKey(certificate.keyPem, QSsl::Rsa));
        ASSERT_TRUE(service.Listen());
        // Returns the same scripted reply to every request.
        service.SetResponder([&](const RecordedRequest &) { return c.reply; });
        home.WriteSettings("[identity]\nsuuid=" + qvtest::testSuuid.toLatin1() +
                           "\nsuuid2=" + qvtest::testSuuid2.toLatin1() +
                           "\n[service]\nhost=127.0.0.1\nca_file=" + QFile::encodeName(caFile) +
                           "\n[paths]\napp_dir=" + QFile::encodeName(home.AppDir()) + "\n");
        // A first token that is no plain name makes Qt warn.
        home.WriteDebugOverride("../x::0:127.0.0.1:" + QByteArray::number(service.Port()));
        Start();
        QString error;
        EXPECT_TRUE(WaitForStderr(server, error, " failed: ")) << error.toStdString();
        ::kill(pid_t(server.processId()), SIGTERM);
        ASSERT_TRUE(server.waitForFinished(20000));
        // Adds what the server wrote up to its exit, so the whole output is checked below.
        error += QString::fromLocal8Bit(server.readAllStandardError());

        // The back-reference \1 requires the call named before "failed" to match the script in the
        // path: a call X must have failed at /3.1/X.php. The reason is escaped because it may hold
        // expression characters.
        const QString failed =
            QStringLiteral("^1: (\\w+) failed: https://127\\.0\\.0\\.1:%1/3\\.1/\\1\\.php: %2")
                .arg(service.Port())
                .arg(QRegularExpression::escape(QString::fromLatin1(c.reason)));
        EXPECT_TRUE(error.contains(QRegularExpression(failed, QRegularExpression::MultilineOption)))
            << error.toStdString();
        // This warning comes through while the size-hint warning is filtered out.
        EXPECT_TRUE(error.contains("Ignoring the first token of the debug-override file"))
            << error.toStdString();
        EXPECT_FALSE(error.contains("propagateSizeHints")) << error.toStdString();
    }
}
