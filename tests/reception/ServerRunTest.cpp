// The real server process against the central-service double, with uploads over loopback TLS.
#include "ArchiveTools.h"
#include "DirectUpload.h"
#include "ReceptionFixture.h"
#include "UploadSender.h"
#include "reception/upload/ConnectionAcceptor.h"
#include "reception/upload/UploadProtocol.h"
#include "support/QtPrinters.h"
#include "support/TaskLimit.h"
#include "support/TempHome.h"
#include "support/WaitUntil.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>

using namespace archivetools;
using namespace std::chrono_literals;

namespace {

const QString kCuuid = QStringLiteral("c-0001");

// Whether a thread of process pid is in the system call number.
bool InSystemCall(qint64 pid, long number) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return std::any_of(threads.begin(), threads.end(), [&](const QString &thread) {
        QFile call(tasks + '/' + thread + "/syscall");
        return call.open(QIODevice::ReadOnly) &&
               call.readAll().split(' ').first() == QByteArray::number(number);
    });
}

// Whether every thread of process pid has a tracer.
bool AllThreadsTraced(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return !threads.isEmpty() && std::all_of(threads.begin(), threads.end(), [&](const QString &thread) {
        QFile status(tasks + '/' + thread + "/status");
        return status.open(QIODevice::ReadOnly) && !status.readAll().contains("\nTracerPid:\t0\n");
    });
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray Reply(const QByteArray &name, const QByteArray &children, const QByteArray &extra = {}) {
    return "<reply status=\"successful\" name=\"" + name + "\"" + extra + ">" + children + "</reply>";
}

QByteArray JobListReply(const QByteArray &jobs) {
    return Reply("get_jobs", jobs + "<job_count>0</job_count><job_count_interval>30</job_count_interval>");
}

bool HasThreadNamed(qint64 process, const QByteArray &name) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(process);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (ReadFile(tasks + '/' + task + "/comm").trimmed() == name)
            return true;
    return false;
}

// Whether the process's number of tasks stays the same for settledMs, within a generous while.
bool TasksSettle(qint64 process, int settledMs) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(process);
    qsizetype last = -1;
    QElapsedTimer unchanged;
    return qvtest::WaitUntil(
        [&] {
            const qsizetype now = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
            if (now != last) {
                last = now;
                unchanged.start();
            }
            return unchanged.elapsed() >= settledMs;
        },
        120000);
}

quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// An X server of its own, on a display number it chooses.
class VirtualDisplay {
public:
    VirtualDisplay() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return;
        process.start(program, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
        if (process.waitForStarted() && qvtest::WaitUntil([&] { return process.canReadLine(); }, 60000))
            name = ':' + QString::fromLatin1(process.readLine().trimmed());
    }
    ~VirtualDisplay() {
        process.terminate();
        if (!process.waitForFinished(20000))
            process.kill();
        process.waitForFinished();
    }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Empty when no X server could start.
    QString name;

    // What shows a server's window on this display, with no session bus (at the path noBus, where
    // none listens): libdbus would otherwise look for one through the display, and leak doing so.
    QProcessEnvironment Platform(const QString &noBus) const {
        QProcessEnvironment platform;
        platform.insert("QT_QPA_PLATFORM", "xcb");
        platform.insert("DISPLAY", name);
        platform.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + noBus);
        return platform;
    }

private:
    QProcess process;
};

class ServerRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        uploadPort = FreePort();
        WriteReply("auth_server",
                   Reply("auth_server", "<now>%now%</now><port>" + QByteArray::number(uploadPort) +
                                            "</port><update_url></update_url>"));
        WriteReply("get_clients",
                   Reply("get_clients", "<client><cuuid>" + kCuuid.toUtf8() +
                                            "</cuuid><name>Client One</name><email>one@example.com"
                                            "</email><lang>en</lang><activity>0000-00-00 00:00:00"
                                            "</activity></client>"));
        WriteReply("get_jobs", JobListReply({}));
        WriteReply("get_jobs-history", Reply("get_jobs", "<job_count>0</job_count>", " history=\"30\""));
        WriteReply(
            "get_translations",
            Reply("get_translations",
                  "<langs "
                  "selected=\"en\">en</langs><translation><key>en</key><text>English</text></translation>"));
        service.start(QStringLiteral(QV_SERVICE_DOUBLE_EXECUTABLE),
                      {"--replies", scratch.filePath("replies"), "--ca-out", scratch.filePath("ca.pem"),
                       "--log", scratch.filePath("service.log")});
        ASSERT_TRUE(service.waitForStarted());
        ASSERT_TRUE(service.waitForReadyRead(30000));
        const auto match =
            QRegularExpression("listening on (\\d+)").match(QString::fromUtf8(service.readLine()));
        ASSERT_TRUE(match.hasMatch());
        home.WriteSettings("[identity]\nsuuid=" + qvtest::testSuuid.toLatin1() + "\nsuuid2=" +
                           qvtest::testSuuid2.toLatin1() + "\n[service]\nhost=127.0.0.1\nca_file=" +
                           QFile::encodeName(scratch.filePath("ca.pem")) +
                           "\n[paths]\napp_dir=" + QFile::encodeName(home.AppDir()) + "\n");
        home.WriteDebugOverride("::2:127.0.0.1:" + match.captured(1).toLatin1());
    }

    void TearDown() override {
        for (QProcess *process : {&server, &service}) {
            process->terminate();
            if (!process->waitForFinished(20000))
                process->kill();
            process->waitForFinished();
        }
    }

    void WriteReply(const QString &name, const QByteArray &xml) {
        ASSERT_TRUE(WriteFile(scratch.filePath("replies/" + name + ".xml"), xml));
    }

    // Starts the server under the offscreen platform, with extraPath first on PATH when given.
    void StartServer(const QString &extraPath = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        if (!extraPath.isEmpty())
            environment.insert("PATH", extraPath + ':' + environment.value("PATH"));
        server.setProcessEnvironment(environment);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QStringLiteral(QV_SERVER_EXECUTABLE), QStringList());
        ASSERT_TRUE(server.waitForStarted());
    }

    // Starts the server under the offscreen platform, or as extra says, keeping its stderr for
    // ReadErrors.
    void StartServerKeepingErrors(const QProcessEnvironment &extra = {}) {
        errors.clear();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert(extra);
        server.setProcessEnvironment(environment);
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(QStringLiteral(QV_SERVER_EXECUTABLE), QStringList());
        ASSERT_TRUE(server.waitForStarted());
    }

    // What the server has written on stderr since StartServerKeepingErrors.
    const QString &ReadErrors() {
        errors += QString::fromLocal8Bit(server.readAllStandardError());
        return errors;
    }

    // Uploads the file, trying again while the server is not yet ready for it: a busy machine may
    // take a minute to start it, log it in and load its clients.
    bool Upload(const QString &juuid, const QString &jobnumber, const QString &file) {
        const SenderEndpoint endpoint{QStringLiteral("127.0.0.1"), uploadPort,
                                      home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/qv.crt"};
        const UploadJob job{qvtest::testSuuid, juuid, jobnumber, kCuuid, file, -1};
        UploadOptions options;
        options.answerTimeout = 5s;
        for (QDeadlineTimer patience(120000); !patience.hasExpired();) {
            if (QCoro::waitFor(UploadSender::Upload(endpoint, job, options)).complete)
                return true;
            qvtest::WaitUntil([] { return false; }, 1000);
        }
        return false;
    }

    // Sends the whole of file as upload juuid and leaves as end says, right after its last byte,
    // trying again while the server does not yet answer the header.
    bool UploadAndLeave(const QString &juuid, const QString &jobnumber, const QString &file,
                        UploadSender::DirectEnd end) {
        const UploadJob job{qvtest::testSuuid, juuid, jobnumber, kCuuid, file, -1};
        for (QDeadlineTimer patience(120000); !patience.hasExpired();) {
            if (UploadSender::UploadDirect(Endpoint(), job, 5s, end).cut)
                return true;
            qvtest::WaitUntil([] { return false; }, 1000);
        }
        return false;
    }

    // The lines of the service's request log that name command and hold text.
    QList<QByteArray> ServiceRequests(const QByteArray &command, const QByteArray &text) const {
        QList<QByteArray> found;
        for (const QByteArray &line : ReadFile(scratch.filePath("service.log")).split('\n'))
            if (line.contains("\"command\":\"" + command + '"') && line.contains(text))
                found << line;
        return found;
    }

    // How many requests of command the service has had that name juuid.
    int Posted(const QByteArray &command, const QString &juuid) const {
        return int(ServiceRequests(command, "[\"juuid\",\"" + juuid.toUtf8() + "\"]").size());
    }

    // Qt's D-Bus thread starts first of all; the window is up, and its threads made, when the
    // server's tasks then stay as many for a few refreshes of the window.
    bool QtThreadsMade() {
        return qvtest::WaitUntil([&] { return HasThreadNamed(server.processId(), "QDBusConnection"); },
                                 90000) &&
               TasksSettle(server.processId(), 3000);
    }

    // Sends the whole of file as upload juuid on connection, with the server's syncs of its partial
    // file held by tracer (for an hour, as on a stalled disk, or until tracer ends), and waits until
    // that sync is under way.
    void SendWithItsSyncHeld(QProcess &tracer, SenderConnection &connection, const QString &juuid,
                             const QString &file) {
        const qint64 pid = server.processId();
        const QString partial = home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + '/' + juuid + ".zip";
        tracer.start("strace", {"-f", "-I1", "-qq", "-o", "/dev/null", "-e", "trace=fdatasync", "-e",
                                "signal=none", "-P", partial, "-e", "inject=fdatasync:delay_enter=3600000000",
                                "-p", QString::number(pid)});
        ASSERT_TRUE(tracer.waitForStarted());
        ASSERT_TRUE(qvtest::WaitUntil([&] { return AllThreadsTraced(pid); }, 60000));
        ASSERT_TRUE(QCoro::waitFor(connection.Open(Endpoint(), 10000ms)));
        connection.Send(UploadSender::HeaderFor({qvtest::testSuuid, juuid, "61", kCuuid, file, -1}));
        const auto offset = QCoro::waitFor(connection.NextLine(10000ms));
        ASSERT_TRUE(offset);
        ASSERT_EQ(offset->text, "offset:0");
        ASSERT_TRUE(QCoro::waitFor(connection.SendFile(file, 0, QFileInfo(file).size(), 10000ms)));
        ASSERT_TRUE(qvtest::WaitUntil([&] { return InSystemCall(pid, SYS_fdatasync); }, 60000));
    }

    SenderEndpoint Endpoint() const {
        return {QStringLiteral("127.0.0.1"), uploadPort,
                home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/qv.crt"};
    }
    QString JobsFolder() const { return home.AppDir() + "/Jobs"; }
    QStringList JobFolders() const {
        return QDir(JobsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    qvtest::TempHome home;
    QTemporaryDir scratch;
    QProcess service;
    QProcess server;
    QString errors;
    quint16 uploadPort = 0;
};

} // namespace

TEST_F(ServerRunTest, WithoutADisplayABadArchiveDoesNotHoldBackTheNextJob) {
    const QString bogus = scratch.filePath("bogus.zip");
    const QString good = scratch.filePath("good.zip");
    ASSERT_TRUE(WriteFile(bogus, "this is not an archive at all"));
    ASSERT_TRUE(MakeZip(good, {{"readme.txt", "Read me first.\n"}, {"art/cover.txt", "cover"}}));
    StartServer();
    ASSERT_TRUE(Upload("j-bogus", "41", bogus));
    ASSERT_TRUE(Upload("j-good", "42", good));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return QFileInfo::exists(home.AppDir() + "/ZIP/42.zip"); }, 90000))
        << JobFolders().join(' ').toStdString();
    EXPECT_EQ(Listing(JobsFolder() + "/42"), UnzipListing(good));
}

TEST_F(ServerRunTest, AfterAKillWhileUnpackingTheJobLandsWholeInItsOwnNumber) {
    Files files;
    for (int i = 0; i < 200; ++i)
        files.append({QStringLiteral("pages/page-%1.txt").arg(i), QByteArray(5000, char('a' + i % 26))});
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, files));
    // A system archive tool that unpacks, notes its process id and hangs until it is killed.
    const QString bin = scratch.filePath("bin");
    const QString pidFile = scratch.filePath("ditto.pid");
    ASSERT_TRUE(WriteFile(bin + "/ditto", "#!/bin/sh\nunzip -q \"$3\" && touch unpacked && echo $$ > '" +
                                              QFile::encodeName(pidFile) + "' && exec sleep 120\n"));
    QFile::setPermissions(bin + "/ditto", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    StartServer(bin);
    ASSERT_TRUE(Upload("j-777", "777", archive));
    auto unpackedSoFar = [&] {
        const QStringList found =
            QDir(JobsFolder()).entryList({"*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        return std::any_of(found.begin(), found.end(), [&](const QString &name) {
            return QFile::exists(JobsFolder() + '/' + name + "/unpacked");
        });
    };
    ASSERT_TRUE(qvtest::WaitUntil(unpackedSoFar, 60000)) << JobFolders().join(' ').toStdString();
    server.kill();
    ASSERT_TRUE(server.waitForFinished(20000));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return QFileInfo(pidFile).size() > 0; }, 20000));
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    ::kill(pid_t(pid.readAll().trimmed().toLongLong()), SIGKILL);

    // The service lists the job at its next start; the server now unpacks with its own library.
    WriteReply("get_jobs", JobListReply("<job><v>j-777</v><v>777</v><v>100</v><v>0</v><v>Client One</v>"
                                        "<v>2024-05-01 10:00:00</v><v>unzipping</v></job>"));
    StartServer();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return QFileInfo::exists(home.AppDir() + "/ZIP/777.zip"); }, 90000))
        << JobFolders().join(' ').toStdString();
    EXPECT_EQ(JobFolders(), QStringList({"777"}));
    EXPECT_EQ(Listing(JobsFolder() + "/777"), UnzipListing(archive));
}

// A job folder in place whose archive cannot be kept yet (a file stands where the kept-archive
// folder goes) when the server is killed, or quits: the next start keeps the archive and does not
// unpack the job a second time.
TEST_F(ServerRunTest, AJobPlacedButNotKeptWhenTheServerStopsIsNotUnpackedAgain) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}, {"art/cover.txt", "cover"}}));
    const QString keptFolder = home.AppDir() + "/ZIP";
    ASSERT_TRUE(WriteFile(keptFolder, "in the way"));
    const struct {
        const char *juuid;
        const char *number;
        bool kill;
    } stops[] = {{"j-6900", "6900", true}, {"j-6901", "6901", false}};
    QByteArray listed;
    for (const auto &stop : stops) {
        StartServer();
        ASSERT_TRUE(Upload(stop.juuid, stop.number, archive));
        ASSERT_TRUE(
            qvtest::WaitUntil([&] { return QFileInfo(JobsFolder() + '/' + stop.number).isDir(); }, 90000))
            << JobFolders().join(' ').toStdString();
        if (stop.kill)
            server.kill();
        else
            server.terminate();
        ASSERT_TRUE(server.waitForFinished(120000)) << stop.juuid;
        listed += "<job><v>" + QByteArray(stop.juuid) + "</v><v>" + stop.number +
                  "</v><v>100</v><v>0</v><v>Client One</v><v>2024-05-01 10:00:00</v><v>unzipping</v></job>";
        WriteReply("get_jobs", JobListReply(listed));
    }
    ASSERT_TRUE(QFile::remove(keptFolder));
    StartServer();
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] {
            return QFileInfo::exists(keptFolder + "/6900.zip") && QFileInfo::exists(keptFolder + "/6901.zip");
        },
        90000));
    EXPECT_EQ(JobFolders(), QStringList({"6900", "6901"}));
    for (const QString number : {"6900", "6901"}) {
        EXPECT_EQ(Listing(JobsFolder() + '/' + number), UnzipListing(archive)) << number.toStdString();
        EXPECT_EQ(ReadFile(keptFolder + '/' + number + ".zip"), ReadFile(archive)) << number.toStdString();
    }
}

// The server killed mid-upload, and the page cache lost with it: the bytes no sync covered read as
// zeros at the file's length. The sender's retry is told only the length a sync made safe, sends
// the rest, and the job is unpacked whole.
TEST_F(ServerRunTest, AfterAKillMidUploadTheRetryResumesFromWhatASyncCoveredAndTheJobLandsWhole) {
    Files files;
    for (int i = 0; i < 150; ++i) {
        QByteArray bytes(4000, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(QRandomGenerator::global()->generate());
        files.append({QStringLiteral("pages/page-%1.bin").arg(i), bytes});
    }
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, files));
    const qint64 size = QFileInfo(archive).size();
    const qint64 first = size / 3;
    const qint64 second = size / 3;
    const UploadJob job{qvtest::testSuuid, "j-killed", "8800", kCuuid, archive, -1};
    const QString temp = home.DataHome() + "/Quorvanta/" + qvtest::testSuuid;
    const QString partial = temp + "/j-killed.zip";
    StartServer();
    UploadOptions cut;
    cut.cutAfter = first;
    cut.answerTimeout = 5s;
    bool wasCut = false;
    for (QDeadlineTimer patience(120000); !wasCut && !patience.hasExpired();) {
        wasCut = QCoro::waitFor(UploadSender::Upload(Endpoint(), job, cut)).cut;
        if (!wasCut)
            qvtest::WaitUntil([] { return false; }, 1000);
    }
    ASSERT_TRUE(wasCut);
    // The cut connection's end syncs what it stored and records its length.
    ASSERT_TRUE(qvtest::WaitUntil(
        [&] { return ReadFile(temp + "/Synced/j-killed") == QByteArray::number(first); }, 60000));

    SenderConnection connection;
    ASSERT_TRUE(QCoro::waitFor(connection.Open(Endpoint(), 10000ms)));
    connection.Send(UploadSender::HeaderFor(job));
    const auto offset = QCoro::waitFor(connection.NextLine(10000ms));
    ASSERT_TRUE(offset);
    ASSERT_EQ(offset->text, "offset:" + QByteArray::number(first));
    ASSERT_TRUE(QCoro::waitFor(connection.SendFile(archive, first, second, 10000ms)));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return QFileInfo(partial).size() == first + second; }, 60000));
    ::kill(pid_t(server.processId()), SIGKILL);
    ASSERT_TRUE(server.waitForFinished(20000));
    connection.Abort();

    const qint64 synced = ReadFile(temp + "/Synced/j-killed").toLongLong();
    EXPECT_EQ(synced, first);
    {
        QFile lost(partial);
        ASSERT_TRUE(lost.open(QIODevice::ReadWrite));
        ASSERT_TRUE(lost.seek(synced));
        ASSERT_EQ(lost.write(QByteArray(first + second - synced, '\0')), first + second - synced);
    }

    StartServer();
    UploadOptions patient;
    patient.answerTimeout = 5s;
    UploadOutcome retry;
    for (QDeadlineTimer patience(120000); !retry.complete && !patience.hasExpired();) {
        retry = QCoro::waitFor(UploadSender::Upload(Endpoint(), job, patient));
        if (!retry.complete)
            qvtest::WaitUntil([] { return false; }, 1000);
    }
    ASSERT_TRUE(retry.complete) << retry.error.toStdString();
    EXPECT_EQ(retry.offset, first);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return QFileInfo::exists(home.AppDir() + "/ZIP/8800.zip"); }, 90000))
        << JobFolders().join(' ').toStdString();
    EXPECT_EQ(JobFolders(), QStringList({"8800"}));
    EXPECT_EQ(Listing(JobsFolder() + "/8800"), UnzipListing(archive));
}

// A power cut undid only the removal of a finished upload's partial name, after its job was placed
// and its archive kept: the next start reports the job once and removes the leftover, which is never
// resumed.
TEST_F(ServerRunTest, ALeftoverPartialOfAKeptJobIsRemovedAndTheJobReportedOnce) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    const QString leftover = home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/j-left.zip";
    ASSERT_TRUE(WriteFile(leftover, ReadFile(archive)));
    ASSERT_TRUE(WriteFile(home.AppDir() + "/ZIP/6950.zip", ReadFile(archive)));
    ASSERT_TRUE(WriteFile(home.AppDir() + "/Kept/j-left", "6950"));
    ASSERT_TRUE(WriteFile(JobsFolder() + "/6950/readme.txt", "Read me first.\n"));
    WriteReply("get_jobs", JobListReply("<job><v>j-left</v><v>6950</v><v>100</v><v>0</v><v>Client One</v>"
                                        "<v>2024-05-01 10:00:00</v><v>unzipping</v></job>"));
    StartServer();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Posted("add_job", "j-left") > 0; }, 90000));
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(120000));
    EXPECT_EQ(Posted("add_job", "j-left"), 1);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_EQ(JobFolders(), QStringList({"6950"}));
    EXPECT_EQ(ReadFile(home.AppDir() + "/ZIP/6950.zip"), ReadFile(archive));
}

// A quit while the service holds its reply to add_job ends that post without journalling it as a
// failure; the job is reported again at the next start.
TEST_F(ServerRunTest, AQuitWhileAReplyIsHeldJournalsNoFailureAndTheJobIsReportedAgainAtTheNextStart) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    ASSERT_TRUE(WriteFile(home.AppDir() + "/ZIP/6960.zip", ReadFile(archive)));
    ASSERT_TRUE(WriteFile(home.AppDir() + "/Kept/j-held", "6960"));
    ASSERT_TRUE(WriteFile(JobsFolder() + "/6960/readme.txt", "Read me first.\n"));
    WriteReply("get_jobs", JobListReply("<job><v>j-held</v><v>6960</v><v>100</v><v>0</v><v>Client One</v>"
                                        "<v>2024-05-01 10:00:00</v><v>unzipping</v></job>"));
    ASSERT_TRUE(WriteFile(scratch.filePath("replies/add_job.hold"), {}));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        StartServerKeepingErrors();
        ASSERT_TRUE(qvtest::WaitUntil([&] { return Posted("add_job", "j-held") == run; }, 90000));
        ::kill(pid_t(server.processId()), SIGTERM);
        ASSERT_TRUE(server.waitForFinished(120000));
        EXPECT_EQ(server.exitCode(), 0);
        const QString journal = ReadErrors();
        EXPECT_FALSE(journal.contains("aborted")) << journal.toStdString();
    }
}

// An error reply to the first client list leaves no upload waiting for good: the list is asked for
// again, and an upload from a listed client completes.
TEST_F(ServerRunTest, AnErrorReplyToTheFirstClientListLeavesNoUploadWaiting) {
    ASSERT_TRUE(WriteFile(scratch.filePath("replies/get_clients.once.xml"),
                          "<reply status=\"error\" name=\"get_clients\" code=\"busy\"/>"));
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    StartServerKeepingErrors();
    ASSERT_TRUE(Upload("j-6970", "6970", archive));
    EXPECT_EQ(ServiceRequests("get_clients", {}).size(), 2);
    const QString journal = ReadErrors();
    EXPECT_EQ(journal.count("get_clients answered with an error: "), 1) << journal.toStdString();
}

// What a power cut during the keep move can leave: the archive under both its waiting and its
// kept name, with the records of the placed job still there. The next start takes the kept copy as
// the move done: the job is reported once, keeps its one folder, and the waiting archive goes.
TEST_F(ServerRunTest, AnArchiveBothWaitingAndKeptIsTheJobDoneOnTheNextStart) {
    const Files files = {{"readme.txt", "Read me first.\n"}, {"art/cover.txt", "cover"}};
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, files));
    const QString temp = home.DataHome() + "/Quorvanta/" + qvtest::testSuuid;
    const QString waiting = temp + "/ZIP/j-both.zip";
    const QString kept = home.AppDir() + "/ZIP/7001.zip";
    for (const QString &copy : {waiting, kept})
        ASSERT_TRUE(WriteFile(copy, ReadFile(archive)));
    for (const auto &[name, bytes] : files)
        ASSERT_TRUE(WriteFile(JobsFolder() + "/7001/" + name, bytes));
    ASSERT_TRUE(WriteFile(home.AppDir() + "/Placing/j-both", "7001/.unpacking-5eed0004"));
    ASSERT_TRUE(WriteFile(home.AppDir() + "/Kept/j-both", "7001"));
    ASSERT_TRUE(WriteFile(temp + "/Clients/j-both", kCuuid.toUtf8()));
    WriteReply("get_jobs", JobListReply("<job><v>j-both</v><v>7001</v><v>100</v><v>0</v><v>Client One</v>"
                                        "<v>2024-05-01 10:00:00</v><v>unzipping</v></job>"));
    StartServer();
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] { return !QFileInfo::exists(waiting) && !ServiceRequests("add_job", "j-both").isEmpty(); },
        90000));
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(120000));
    EXPECT_EQ(ServiceRequests("add_job", "j-both").size(), 1);
    EXPECT_EQ(ServiceRequests("add_job", "\"completed\"").size(), 1);
    EXPECT_EQ(JobFolders(), QStringList({"7001"}));
    EXPECT_EQ(Listing(JobsFolder() + "/7001"), UnzipListing(archive));
    EXPECT_EQ(QDir(home.AppDir() + "/ZIP").entryList(QDir::Files | QDir::Hidden), QStringList({"7001.zip"}));
    EXPECT_EQ(ReadFile(kept), ReadFile(archive));
    EXPECT_FALSE(QFileInfo::exists(waiting));
}

// Senders that leave as their last byte leaves, each in its own way, never hear "complete": their
// jobs land all the same, unpacked and reported once, without the senders coming back.
TEST_F(ServerRunTest, JobsWhoseSendersLeftRightAfterTheirLastByteAreUnpackedAndReported) {
    using UploadSender::DirectEnd;
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(
        archive, {{"readme.txt", "Read me first.\n"}, {"art/cover.txt", QByteArray(300000, 'c')}}, {"-0"}));
    const struct {
        const char *juuid;
        const char *jobnumber;
        DirectEnd end;
    } senders[] = {{"j-notify", "91", DirectEnd::CloseNotifyAtLastByte},
                   {"j-fin", "92", DirectEnd::FinAtLastByte},
                   {"j-reset", "93", DirectEnd::ResetAtLastByte}};
    StartServer();
    for (const auto &sender : senders)
        ASSERT_TRUE(UploadAndLeave(sender.juuid, sender.jobnumber, archive, sender.end)) << sender.juuid;
    for (const auto &sender : senders) {
        EXPECT_TRUE(qvtest::WaitUntil(
            [&] {
                return Posted("add_job", sender.juuid) > 0 &&
                       QFileInfo::exists(home.AppDir() + "/ZIP/" + sender.jobnumber + ".zip");
            },
            90000))
            << sender.juuid;
        EXPECT_EQ(Listing(JobsFolder() + '/' + sender.jobnumber), UnzipListing(archive)) << sender.juuid;
    }
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(120000));
    for (const auto &sender : senders)
        EXPECT_EQ(Posted("add_job", sender.juuid), 1) << sender.juuid;
}

// The system archive tool never ends: quitting kills it, and the server exits, leaving the staging
// folder to the next start.
TEST_F(ServerRunTest, QuittingEndsASystemArchiveToolThatNeverEnds) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    const QString bin = scratch.filePath("bin");
    const QString pidFile = scratch.filePath("ditto.pid");
    ASSERT_TRUE(WriteFile(bin + "/ditto",
                          "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 1000000\n"));
    QFile::setPermissions(bin + "/ditto", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    StartServer(bin);
    ASSERT_TRUE(Upload("j-quit", "45", archive));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return ReadFile(pidFile).endsWith('\n'); }, 90000));
    const pid_t tool = pid_t(ReadFile(pidFile).trimmed().toLongLong());

    server.terminate();
    ASSERT_TRUE(server.waitForFinished(120000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return ::kill(tool, 0) != 0; }));
    const QStringList left = JobFolders();
    ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
    EXPECT_TRUE(left[0].startsWith(".unpacking-"));
}

// stderr goes to the journal under the service: it carries start-up, shutdown, errors and one line
// per job, not the trace of each connection and post.
TEST_F(ServerRunTest, StderrCarriesStartUpShutdownAndOneLinePerJob) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    server.setProcessEnvironment(environment);
    server.start(QStringLiteral(QV_SERVER_EXECUTABLE), QStringList());
    ASSERT_TRUE(server.waitForStarted());
    const QStringList numbers = {"51", "52", "53"};
    for (const QString &number : numbers)
        ASSERT_TRUE(Upload("j-" + number, number, archive));
    // The last job's line comes once it is placed and its archive kept; the server is stopped then.
    QString error;
    const auto readError = [&] {
        error += QString::fromLocal8Bit(server.readAllStandardError());
        return error;
    };
    ASSERT_TRUE(qvtest::WaitUntil([&] { return readError().contains(" (j-53) unpacked into "); }, 90000))
        << JobFolders().join(' ').toStdString();
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(120000));
    EXPECT_EQ(server.exitCode(), 0);
    readError();

    // The server's own lines, less Qt's warnings and any post that a loaded machine let fail.
    static const QRegularExpression ours(QStringLiteral("^(\\d+|quorvanta-server): "));
    QStringList lines;
    for (const QString &line : error.split('\n'))
        if (line.contains(ours) && !line.contains(" failed: "))
            lines << line;
    QStringList expected = {"3: Temp: " + home.DataHome() + "/Quorvanta/" + qvtest::testSuuid,
                            QStringLiteral("1: listening for uploads on port %1").arg(uploadPort)};
    for (const QString &number : numbers)
        expected << QStringLiteral("1: job %1 (j-%1) unpacked into %2/%1").arg(number, JobsFolder());
    expected << "quorvanta-server: stopping";
    EXPECT_EQ(lines, expected) << error.toStdString();
}

// Work off the event loop that outlasts the threads' stop at quitting (here, opening the archive
// hangs, as on a stalled disk, until the tracer that holds it goes) keeps the server's locks until
// it ends: a second server must not start on the same folders meanwhile.
TEST_F(ServerRunTest, QuittingKeepsTheLocksUntilWorkStillRunningHasEnded) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    const QString waiting = home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/ZIP/j-stall.zip";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // LeakSanitizer cannot run under a tracer.
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    QProcess tracer;
    tracer.setProcessEnvironment(environment);
    tracer.start("strace", {"-f", "-qq", "-o", "/dev/null", "-e", "trace=open,openat", "-e", "signal=none",
                            "-P", waiting, "-e", "inject=open,openat:delay_enter=3600000000",
                            QStringLiteral(QV_SERVER_EXECUTABLE)});
    ASSERT_TRUE(tracer.waitForStarted());
    ASSERT_TRUE(Upload("j-stall", "46", archive));
    // The staging folder is made just before the archive is opened.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return JobFolders().size() == 1; }, 90000));
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(tracer.processId()));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const pid_t first = pid_t(children.readAll().trimmed().toLongLong());
    ASSERT_GT(first, 0);
    ::kill(first, SIGTERM);
    QString error;
    ASSERT_TRUE(qvtest::WaitUntil(
        [&] {
            error += QString::fromLocal8Bit(tracer.readAllStandardError());
            return error.contains("a thread was still running");
        },
        120000))
        << error.toStdString();

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(QV_SERVER_EXECUTABLE), QStringList());
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError())
                    .contains(QStringLiteral("already running (process %1").arg(first)));

    // Without its tracer the open goes through; the server then ends and lets go of its locks.
    tracer.kill();
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] { return !QFileInfo::exists(home.DataHome() + "/Quorvanta/quorvanta-server.lock"); }, 120000));
}

TEST_F(ServerRunTest, ALongJobNumberGetsACutFolderAndTheNextJobItsOwnNumber) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    const QString longNumber = QString(300, QLatin1Char('9'));
    StartServer();
    ASSERT_TRUE(Upload("j-long", longNumber, archive));
    ASSERT_TRUE(Upload("j-short", "12", archive));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return QFileInfo::exists(home.AppDir() + "/ZIP/12.zip"); }, 90000))
        << JobFolders().join(' ').toStdString();
    const QStringList folders = JobFolders();
    ASSERT_EQ(folders.size(), 2) << folders.join(' ').toStdString();
    EXPECT_EQ(folders[0], "12");
    EXPECT_TRUE(longNumber.startsWith(folders[1]));
    EXPECT_LE(folders[1].size(), 240);
    for (const QString &folder : folders)
        EXPECT_EQ(Listing(JobsFolder() + '/' + folder), UnzipListing(archive)) << folder.toStdString();
}

// The connections' threads end with the server: it exits normally, and the partial file holds the
// start of what was sent.
TEST_F(ServerRunTest, QuittingWhileUploadsStreamExitsCleanlyAndKeepsTheStartOfEachArchive) {
    const QString small = scratch.filePath("small.zip");
    ASSERT_TRUE(MakeZip(small, {{"readme.txt", "Read me first.\n"}}));
    QByteArray bytes(8 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 5);
    const QString big = scratch.filePath("big.zip");
    ASSERT_TRUE(WriteFile(big, bytes));
    StartServer();
    // Once one upload has gone through, the server takes uploads at once.
    ASSERT_TRUE(Upload("j-first", "40", small));

    const SenderEndpoint endpoint{QStringLiteral("127.0.0.1"), uploadPort,
                                  home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/qv.crt"};
    std::vector<std::unique_ptr<SenderConnection>> uploads;
    for (int i = 0; i < 4; ++i) {
        uploads.push_back(std::make_unique<SenderConnection>());
        SenderConnection &connection = *uploads.back();
        ASSERT_TRUE(QCoro::waitFor(connection.Open(endpoint, 10000ms)));
        connection.Send(UploadSender::HeaderFor(
            {qvtest::testSuuid, QStringLiteral("j-quit%1").arg(i), "41", kCuuid, big, -1}));
        const auto offset = QCoro::waitFor(connection.NextLine(10000ms));
        ASSERT_TRUE(offset);
        ASSERT_EQ(offset->text, "offset:0");
    }
    for (auto &connection : uploads)
        ASSERT_TRUE(QCoro::waitFor(connection->SendFile(big, 0, bytes.size() / 2, 10000ms)));

    server.terminate();
    ASSERT_TRUE(server.waitForFinished(30000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    for (int i = 0; i < 4; ++i) {
        QFile partial(home.DataHome() + "/Quorvanta/" + qvtest::testSuuid +
                      QStringLiteral("/j-quit%1.zip").arg(i));
        ASSERT_TRUE(partial.open(QIODevice::ReadOnly)) << i;
        const QByteArray held = partial.readAll();
        EXPECT_EQ(held, bytes.left(held.size())) << i;
    }
}

// A connection thread that cannot start (the server's tasks at their limit) holds the connection
// and says so once, on stderr; quitting works meanwhile, and uploads are received once threads can
// start again.
TEST_F(ServerRunTest, AConnectionThreadThatCannotStartDoesNotWedgeTheServer) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    const QString lacking = QStringLiteral("cannot start a connection thread: ");
    for (const bool quitWhileLacking : {true, false}) {
        SCOPED_TRACE(quitWhileLacking ? "quit while lacking" : "threads start again");
        ASSERT_NO_FATAL_FAILURE(StartServerKeepingErrors());
        ASSERT_TRUE(qvtest::WaitUntil([&] { return ReadErrors().contains("listening for uploads"); }, 90000));
        ASSERT_TRUE(QtThreadsMade());

        // The first connection starts the threads; none can start.
        qvtest::TaskLimit tasks(pid_t(server.processId()));
        ASSERT_TRUE(tasks.Held()) << "no pids cgroup to hold the server in";
        ASSERT_TRUE(tasks.Freeze());
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, uploadPort);
        // The first byte of a TLS record, so that the system lets the connection through at once.
        first.write(QByteArray::fromHex("16"));
        ASSERT_TRUE(qvtest::WaitUntil([&] { return ReadErrors().contains(lacking); }, 60000))
            << errors.toStdString();
        // Time for a few more attempts, which fail as well.
        qvtest::WaitUntil([] { return false; }, 1000);

        if (quitWhileLacking) {
            server.terminate();
            ASSERT_TRUE(server.waitForFinished(120000));
            EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(server.exitCode(), 0);
        } else {
            ASSERT_TRUE(tasks.Lift());
            EXPECT_TRUE(Upload("j-threads", "47", archive));
        }
        EXPECT_EQ(ReadErrors().count(lacking), 1) << errors.toStdString();
    }
}

// Started with a low soft limit on open files, the server raises it to the hard one. More silent
// peers than it has descriptors for take none of them: the system holds them back, and the server
// closes each as the hold runs out, so accepting never pauses; the probe is answered and uploads are
// received and unpacked meanwhile, and the server keeps a reserve for its own work (thread
// wake-ups, records, unpacking, posts).
TEST_F(ServerRunTest, WithFewDescriptorsSilentPeersLeaveRoomForTheProbeAndUploads) {
    constexpr int kSoftLimit = 64;
    constexpr int kHardLimit = 160;
    server.setChildProcessModifier([] {
        const rlimit limit{kSoftLimit, kHardLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    ASSERT_NO_FATAL_FAILURE(StartServerKeepingErrors());
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    ASSERT_TRUE(Upload("j-first", "60", archive));
    const QString limits =
        QString::fromLatin1(ReadFile(QStringLiteral("/proc/%1/limits").arg(server.processId())));
    const QRegularExpressionMatch openFiles =
        QRegularExpression(QStringLiteral("Max open files +(\\d+) +(\\d+) ")).match(limits);
    ASSERT_TRUE(openFiles.hasMatch()) << limits.toStdString();
    const int softLimit = openFiles.captured(1).toInt();
    EXPECT_EQ(softLimit, kHardLimit);
    EXPECT_EQ(openFiles.captured(2).toInt(), kHardLimit);

    // More silent peers than the server has room for.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < kHardLimit; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, uploadPort);
    }
    ASSERT_TRUE(qvtest::WaitUntil(
        [&] { return silent.front()->state() == QAbstractSocket::UnconnectedState; }, 60000));
    EXPECT_EQ(QCoro::waitFor(UploadSender::Probe(Endpoint(), qvtest::testSuuid)),
              UploadProtocol::ProbeReply());
    const qsizetype open = QDir(QStringLiteral("/proc/%1/fd").arg(server.processId()))
                               .entryList(QDir::System | QDir::NoDotAndDotDot)
                               .size();
    EXPECT_GE(softLimit - open, ConnectionAcceptor::ReservedDescriptors(softLimit, 0));

    std::vector<QCoro::Task<UploadOutcome>> uploads;
    for (int i = 0; i < 4; ++i)
        uploads.push_back(
            UploadSender::Upload(Endpoint(), {qvtest::testSuuid, QStringLiteral("j-%1").arg(61 + i),
                                              QString::number(61 + i), kCuuid, archive, -1}));
    // A busy machine may drop a connection the system could not queue: the sender tries again.
    for (int i = 0; i < 4; ++i) {
        const bool complete = QCoro::waitFor(std::move(uploads[i])).complete ||
                              Upload(QStringLiteral("j-%1").arg(61 + i), QString::number(61 + i), archive);
        EXPECT_TRUE(complete) << i;
    }
    for (int i = 60; i < 65; ++i)
        EXPECT_TRUE(qvtest::WaitUntil(
            [&] { return QFileInfo::exists(home.AppDir() + QStringLiteral("/ZIP/%1.zip").arg(i)); }, 90000))
            << i;
    EXPECT_FALSE(ReadErrors().contains("accepting paused: ")) << errors.toStdString();
    EXPECT_EQ(server.state(), QProcess::Running);
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(120000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0) << ReadErrors().toStdString();
}

// Under a low limit on open files that the server cannot raise, it still takes connections, fewer
// at once: uploads are received, probe after probe is answered, and a shortage is logged once.
TEST_F(ServerRunTest, UnderALowOpenFilesLimitTheServerServesFewerAtOnceButNeverNone) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    for (const int limit : {40, 64}) {
        SCOPED_TRACE(limit);
        server.setChildProcessModifier([limit] {
            const rlimit lowered{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_NOFILE, &lowered);
        });
        ASSERT_NO_FATAL_FAILURE(StartServerKeepingErrors());
        ASSERT_TRUE(Upload(QStringLiteral("j-%1").arg(limit), QString::number(limit), archive));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(QCoro::waitFor(UploadSender::Probe(Endpoint(), qvtest::testSuuid)),
                      UploadProtocol::ProbeReply())
                << i;
        std::vector<QCoro::Task<UploadOutcome>> uploads;
        for (int i = 1; i <= 6; ++i)
            uploads.push_back(UploadSender::Upload(
                Endpoint(), {qvtest::testSuuid, QStringLiteral("j-%1-%2").arg(limit).arg(i),
                             QString::number(limit + i), kCuuid, archive, -1}));
        for (int i = 1; i <= 6; ++i) {
            const QString juuid = QStringLiteral("j-%1-%2").arg(limit).arg(i);
            const bool complete = QCoro::waitFor(std::move(uploads[std::size_t(i - 1)])).complete ||
                                  Upload(juuid, QString::number(limit + i), archive);
            EXPECT_TRUE(complete) << i;
        }
        EXPECT_LE(ReadErrors().count("accepting paused: "), 1) << errors.toStdString();
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(120000));
        EXPECT_EQ(server.exitCode(), 0) << ReadErrors().toStdString();
    }
}

// A limit on open files (soft and hard) that leaves no room for an upload beside what the idle server
// holds and keeps in reserve stops the start with status 1, naming the limit and the least that
// serves, as does every one below that least, however low: never a signal, nor a box on a screen.
// At the least, an upload is received, unpacked and reported, and the probe is answered.
class ServerUnderAnOpenFilesLimitTest : public ServerRunTest {
protected:
    void StartsFromTheLeastItNames(const QProcessEnvironment &platform, int jobNumber) {
        const QString archive = scratch.filePath("job.zip");
        ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
        const auto startAt = [&](int limit) {
            server.setChildProcessModifier([limit] {
                const rlimit lowered{rlim_t(limit), rlim_t(limit)};
                ::setrlimit(RLIMIT_NOFILE, &lowered);
            });
            StartServerKeepingErrors(platform);
        };
        const QRegularExpression tooLow(
            QStringLiteral("^quorvanta-server: The limit on open files \\((\\d+)\\) is too low to receive an "
                           "upload: the server needs at least (\\d+) "),
            QRegularExpression::MultilineOption);
        int least = 0;
        for (const int limit : {24, 6, 8, 10, 12, 16, -1}) {
            const int tried = limit > 0 ? limit : least - 1;
            SCOPED_TRACE(tried);
            ASSERT_NO_FATAL_FAILURE(startAt(tried));
            ASSERT_TRUE(server.waitForFinished(120000)) << ReadErrors().toStdString();
            EXPECT_EQ(server.exitStatus(), QProcess::NormalExit) << ReadErrors().toStdString();
            EXPECT_EQ(server.exitCode(), 1);
            const QRegularExpressionMatch match = tooLow.match(ReadErrors());
            ASSERT_TRUE(match.hasMatch()) << errors.toStdString();
            EXPECT_EQ(match.captured(1).toInt(), tried);
            if (least == 0)
                least = match.captured(2).toInt();
            EXPECT_EQ(match.captured(2).toInt(), least);
            EXPECT_GT(least, tried);
            EXPECT_FALSE(errors.contains("stopping")) << errors.toStdString();
        }

        ASSERT_NO_FATAL_FAILURE(startAt(least));
        const QString juuid = QStringLiteral("j-least-%1").arg(jobNumber);
        ASSERT_TRUE(Upload(juuid, QString::number(jobNumber), archive)) << ReadErrors().toStdString();
        EXPECT_TRUE(qvtest::WaitUntil(
            [&] {
                return Posted("add_job", juuid.toUtf8()) > 0 &&
                       QFileInfo::exists(home.AppDir() + QStringLiteral("/ZIP/%1.zip").arg(jobNumber));
            },
            90000));
        EXPECT_EQ(QCoro::waitFor(UploadSender::Probe(Endpoint(), qvtest::testSuuid)),
                  UploadProtocol::ProbeReply());
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(120000));
        EXPECT_EQ(server.exitCode(), 0) << ReadErrors().toStdString();
    }
};

TEST_F(ServerUnderAnOpenFilesLimitTest, WithoutADisplay) {
    StartsFromTheLeastItNames({}, 80);
}

TEST_F(ServerUnderAnOpenFilesLimitTest, OnAnXDisplay) {
    const VirtualDisplay display;
    if (display.name.isEmpty())
        GTEST_SKIP() << "no Xvfb to show the window on";
    StartsFromTheLeastItNames(display.Platform(scratch.filePath("no-session-bus")), 81);
}

// An upload's sync that hangs (held by a tracer, as on a stalled disk) holds up no other connection:
// probes are answered on every connection thread meanwhile, and the upload completes once the sync
// goes through.
TEST_F(ServerRunTest, AHangingSyncOfOneUploadHoldsUpNoOtherConnection) {
    const QString small = scratch.filePath("small.zip");
    ASSERT_TRUE(MakeZip(small, {{"readme.txt", "Read me first.\n"}}));
    const QString big = scratch.filePath("big.zip");
    ASSERT_TRUE(WriteFile(big, QByteArray(3 << 20, 'q')));
    StartServer();
    // Once one upload has gone through, the server takes uploads at once and its connection
    // threads have started.
    ASSERT_TRUE(Upload("j-first", "60", small));
    QProcess tracer;
    SenderConnection held;
    ASSERT_NO_FATAL_FAILURE(SendWithItsSyncHeld(tracer, held, "j-hold", big));

    // Probes are opened on a thread of their own, apart from the held upload's; one after another,
    // so that no probe's handshake waits behind the others' on a loaded machine.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(QCoro::waitFor(UploadSender::Probe(Endpoint(), qvtest::testSuuid)),
                  UploadProtocol::ProbeReply())
            << i;

    // The tracer lets go of the server as it ends, and the sync goes through.
    tracer.terminate();
    ASSERT_TRUE(tracer.waitForFinished(20000));
    const std::optional<ReceivedLine> complete = NextLineAfterProgress(held, 60000ms);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->text, "complete");
    EXPECT_EQ(ReadFile(home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/ZIP/j-hold.zip"),
              ReadFile(big));
}

// A new connection for an upload whose file another connection is syncing waits for the end of
// that upload, and is answered once the end wakes it.
TEST_F(ServerRunTest, AConnectionWaitingForAnotherSyncIsAnsweredWhenTheSyncEnds) {
    const QString small = scratch.filePath("small.zip");
    ASSERT_TRUE(MakeZip(small, {{"readme.txt", "Read me first.\n"}}));
    const QString big = scratch.filePath("big.zip");
    ASSERT_TRUE(WriteFile(big, QByteArray(3 << 20, 'w')));
    StartServer();
    ASSERT_TRUE(Upload("j-first", "62", small));
    QProcess tracer;
    SenderConnection held;
    ASSERT_NO_FATAL_FAILURE(SendWithItsSyncHeld(tracer, held, "j-wait", big));

    SenderConnection again;
    ASSERT_TRUE(QCoro::waitFor(again.Open(Endpoint(), 10000ms)));
    again.Send(UploadSender::HeaderFor({qvtest::testSuuid, "j-wait", "61", kCuuid, big, -1}));
    tracer.terminate();
    ASSERT_TRUE(tracer.waitForFinished(20000));
    const auto answer = QCoro::waitFor(again.NextLine(60000ms));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->text.startsWith("offset:")) << answer->text.toStdString();
}

// The sync of a whole upload whose thread cannot start (the server's tasks at their limit) is not
// stranded: the upload completes all the same, and quitting works.
TEST_F(ServerRunTest, AnUploadWhoseSyncThreadCannotStartCompletesAndQuittingWorks) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", QByteArray(64 << 10, 'r')}}));
    const qint64 size = QFileInfo(archive).size();
    ASSERT_NO_FATAL_FAILURE(StartServerKeepingErrors());
    // A cut-short upload starts the connection threads; no sync has run yet. A busy machine may
    // take a minute to log the server in and load its clients.
    for (QDeadlineTimer patience(120000);;) {
        ASSERT_FALSE(patience.hasExpired());
        SenderConnection cut;
        if (!QCoro::waitFor(cut.Open(Endpoint(), 10000ms)))
            continue;
        cut.Send(UploadSender::HeaderFor({qvtest::testSuuid, "j-cut", "70", kCuuid, archive, -1}));
        const auto offset = QCoro::waitFor(cut.NextLine(10000ms));
        if (!offset || offset->text != "offset:0") {
            qvtest::WaitUntil([] { return false; }, 1000);
            continue;
        }
        ASSERT_TRUE(QCoro::waitFor(cut.SendFile(archive, 0, size / 2, 10000ms)));
        ASSERT_TRUE(QCoro::waitFor(cut.Drain(10000ms)));
        break;
    }
    ASSERT_TRUE(QtThreadsMade());

    qvtest::TaskLimit tasks(pid_t(server.processId()));
    ASSERT_TRUE(tasks.Held()) << "no pids cgroup to hold the server in";
    ASSERT_TRUE(tasks.Freeze());
    SenderConnection whole;
    ASSERT_TRUE(QCoro::waitFor(whole.Open(Endpoint(), 10000ms)));
    whole.Send(UploadSender::HeaderFor({qvtest::testSuuid, "j-whole", "71", kCuuid, archive, -1}));
    const auto offset = QCoro::waitFor(whole.NextLine(60000ms));
    ASSERT_TRUE(offset);
    ASSERT_EQ(offset->text, "offset:0");
    ASSERT_TRUE(QCoro::waitFor(whole.SendFile(archive, 0, size, 10000ms)));
    const std::optional<ReceivedLine> complete = NextLineAfterProgress(whole, 60000ms);
    ASSERT_TRUE(complete) << errors.toStdString();
    EXPECT_EQ(complete->text, "complete");

    server.terminate();
    ASSERT_TRUE(server.waitForFinished(120000)) << ReadErrors().toStdString();
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0) << ReadErrors().toStdString();
}

// A server that cannot start a thread as it starts (the server's tasks at their limit) waits until
// it can, saying so once, and comes up once threads can start again; quitting works meanwhile.
TEST_F(ServerRunTest, AServerStartedWhenNoThreadCanStartComesUpOnceThreadsCan) {
    const QString archive = scratch.filePath("job.zip");
    ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
    for (const bool quitWhileLacking : {false, true}) {
        SCOPED_TRACE(quitWhileLacking ? "quit while lacking" : "threads start again");
        ASSERT_NO_FATAL_FAILURE(StartServerKeepingErrors());
        qvtest::TaskLimit tasks(pid_t(server.processId()));
        ASSERT_TRUE(tasks.Held()) << "no pids cgroup to hold the server in";
        ASSERT_TRUE(tasks.Freeze());
        ASSERT_TRUE(qvtest::WaitUntil([&] { return tasks.Refusals() > 0; }, 60000));
        if (quitWhileLacking) {
            server.terminate();
            EXPECT_TRUE(server.waitForFinished(120000));
        } else {
            ASSERT_TRUE(tasks.Lift());
            EXPECT_TRUE(Upload("j-late", "72", archive));
            EXPECT_TRUE(qvtest::WaitUntil(
                [&] { return QFileInfo::exists(home.AppDir() + QStringLiteral("/ZIP/72.zip")); }, 90000));
            EXPECT_LE(ReadErrors().count("cannot start a thread"), 1) << errors.toStdString();
            server.terminate();
            ASSERT_TRUE(server.waitForFinished(120000));
            EXPECT_EQ(server.exitCode(), 0) << ReadErrors().toStdString();
        }
    }
}

// Qt waits without end for threads of its own that did not start, and cannot start them again: its
// D-Bus connection's thread, which every use of the bus waits on (the window's first run makes one),
// and, with a display, the X event reader, without which the window stays black. A server held at
// a limit on tasks from its first instruction says once that it waits, and once the limit is lifted
// it comes up with both threads, takes an upload and quits. The limits stop it before Qt's D-Bus
// thread, before the application, and after the pool's threads (where the D-Bus thread started,
// as the window first ran, before these mends).
class ServerHeldAtATaskLimitTest : public ServerRunTest {
protected:
    void ComesUpOnceLifted(int limit, const QProcessEnvironment &platform, const QList<QByteArray> &threads) {
        SCOPED_TRACE(limit);
        qvtest::TaskLimit tasks(0);
        ASSERT_TRUE(tasks.Held()) << "no pids cgroup to hold the server in";
        ASSERT_TRUE(tasks.LimitTo(limit));
        server.setChildProcessModifier(tasks.ChildJoins());
        ASSERT_NO_FATAL_FAILURE(StartServerKeepingErrors(platform));
        ASSERT_TRUE(qvtest::WaitUntil([&] { return tasks.Refusals() > 0; }, 60000))
            << ReadErrors().toStdString();
        ASSERT_TRUE(tasks.Lift());

        const QString archive = scratch.filePath("job.zip");
        ASSERT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
        EXPECT_TRUE(Upload(QStringLiteral("j-held-%1").arg(limit), QString::number(7300 + limit), archive))
            << ReadErrors().toStdString();
        for (const QByteArray &thread : threads)
            EXPECT_TRUE(qvtest::WaitUntil([&] { return HasThreadNamed(server.processId(), thread); }, 90000))
                << thread.toStdString();
        EXPECT_EQ(ReadErrors().count("cannot start a thread"), 1) << errors.toStdString();
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(120000)) << ReadErrors().toStdString();
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), 0) << ReadErrors().toStdString();
        server.setChildProcessModifier({});
    }
};

TEST_F(ServerHeldAtATaskLimitTest, WithoutADisplay) {
    // The main thread alone; the main thread with the global pool's threads.
    for (const int limit : {1, 1 + QThread::idealThreadCount()}) {
        ComesUpOnceLifted(limit, {}, {"QDBusConnection"});
        if (HasFatalFailure())
            return;
    }
}

TEST_F(ServerHeldAtATaskLimitTest, OnAnXDisplay) {
    const VirtualDisplay display;
    if (display.name.isEmpty())
        GTEST_SKIP() << "no Xvfb to show the window on";
    const QProcessEnvironment platform = display.Platform(scratch.filePath("no-session-bus"));
    // The main thread alone; the main thread and Qt's D-Bus thread, before the application.
    for (const int limit : {1, 2}) {
        ComesUpOnceLifted(limit, platform, {"QDBusConnection", "QXcbEventQueue"});
        if (HasFatalFailure())
            return;
    }
}

// The server with the at-th thread start of the process failed with EAGAIN although a thread could
// start just before (its place under a limit on tasks taken by another process meanwhile). At
// start-up each start follows a check that a thread can start: the check and the start of Qt's
// D-Bus thread are the first and second, the check before the application the third, then the
// check and the start of each of the global pool's threads. Only one start fails, also where the
// server runs itself again.
class ServerWithAFailedThreadStartTest : public ServerRunTest {
protected:
    void StartFailingThreadStart(int at, const QProcessEnvironment &platform = {}) {
        QProcessEnvironment failing = platform;
        failing.insert("LD_PRELOAD", QV_FAILCALL);
        failing.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        failing.insert("QV_FAIL_CALL", "pthread_create");
        failing.insert("QV_FAIL_ERRNO", QString::number(EAGAIN));
        failing.insert("QV_FAIL_AT", QString::number(at));
        failing.insert("QV_FAIL_MARK", scratch.filePath("thread-start-failed"));
        ASSERT_NO_FATAL_FAILURE(StartServerKeepingErrors(failing));
    }

    // Takes an upload, quits with status 0 and returns what the server said.
    QString ServeAndQuit(const QString &juuid, const QString &number) {
        const QString archive = scratch.filePath("job.zip");
        EXPECT_TRUE(MakeZip(archive, {{"readme.txt", "Read me first.\n"}}));
        EXPECT_TRUE(Upload(juuid, number, archive)) << ReadErrors().toStdString();
        EXPECT_TRUE(
            qvtest::WaitUntil([&] { return HasThreadNamed(server.processId(), "QDBusConnection"); }, 90000));
        server.terminate();
        EXPECT_TRUE(server.waitForFinished(120000)) << ReadErrors().toStdString();
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), 0) << ReadErrors().toStdString();
        EXPECT_TRUE(QFileInfo::exists(scratch.filePath("thread-start-failed")));
        EXPECT_EQ(ReadErrors().count("QThread::start: Thread creation error"), 1) << errors.toStdString();
        return ReadErrors();
    }
};

// Qt cannot start its D-Bus thread again in the same process: the server starts over, once.
TEST_F(ServerWithAFailedThreadStartTest, QtsDBusThreadStartsTheServerOver) {
    ASSERT_NO_FATAL_FAILURE(StartFailingThreadStart(2));
    const QString said = ServeAndQuit("j-dbus", "74");
    EXPECT_EQ(said.count("Qt's D-Bus thread could not start; starting over"), 1) << said.toStdString();
}

// The X event reader is the first thread the application starts: it is made again, once.
TEST_F(ServerWithAFailedThreadStartTest, TheXEventReaderMakesTheApplicationAgain) {
    const VirtualDisplay display;
    if (display.name.isEmpty())
        GTEST_SKIP() << "no Xvfb to show the window on";
    const QProcessEnvironment platform = display.Platform(scratch.filePath("no-session-bus"));
    ASSERT_NO_FATAL_FAILURE(StartFailingThreadStart(4, platform));
    EXPECT_TRUE(
        qvtest::WaitUntil([&] { return HasThreadNamed(server.processId(), "QXcbEventQueue"); }, 90000));
    const QString said = ServeAndQuit("j-reader", "76");
    EXPECT_EQ(said.count("the X event reader could not start"), 1) << said.toStdString();
    EXPECT_FALSE(said.contains("starting over")) << said.toStdString();
}

// Qt's pool counts a thread that never started as busy for good: quitting waits for no such thread
// and says nothing of work still running.
TEST_F(ServerWithAFailedThreadStartTest, APoolThreadHoldsUpNoQuit) {
    ASSERT_NO_FATAL_FAILURE(StartFailingThreadStart(5));
    const QString said = ServeAndQuit("j-pool", "75");
    EXPECT_FALSE(said.contains("starting over")) << said.toStdString();
    EXPECT_FALSE(said.contains("cannot start a thread")) << said.toStdString();
    EXPECT_FALSE(said.contains("still running")) << said.toStdString();
}
