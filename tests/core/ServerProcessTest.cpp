#include "support/QtPrinters.h"
#include "support/TempHome.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Socket inodes of the process's open files.
QStringList SocketInodes(qint64 pid) {
    QStringList inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    static const QRegularExpression socket(QStringLiteral("^socket:\\[(\\d+)\\]$"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const auto match = socket.match(QFile::symLinkTarget(fds.filePath(fd)).section('/', -1));
        if (match.hasMatch())
            inodes.append(match.captured(1));
    }
    return inodes;
}

// Whether any of the process's sockets is a listening TCP socket.
bool Listens(qint64 pid) {
    const QStringList inodes = SocketInodes(pid);
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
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

class ServerProcessTest : public ::testing::Test {
protected:
    void Start() {
        server.setProgram(QStringLiteral(QV_SERVER_EXECUTABLE));
        server.start();
        ASSERT_TRUE(server.waitForStarted());
    }

    qvtest::TempHome home;
    QProcess server;
};

} // namespace

TEST_F(ServerProcessTest, WithoutIdentityTokenExitsOneNamingTheSetting) {
    home.WriteSettings("[service]\nhost=127.0.0.1\n[paths]\napp_dir=" + QFile::encodeName(home.AppDir()) +
                       "\n");
    Start();
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(server.readAllStandardError());
    EXPECT_TRUE(error.contains("Missing setting identity/suuid in " + home.SettingsFile()))
        << error.toStdString();
}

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
    const QString crt = home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/qv.crt";
    const QString zip = home.DataHome() + "/Quorvanta/" + qvtest::testSuuid + "/ZIP";
    ASSERT_TRUE(qvtest::WaitUntil([&] { return QFile::exists(crt) && QFile::exists(zip); }, 20000))
        << server.readAllStandardError().toStdString();
    EXPECT_EQ(server.state(), QProcess::Running);
    EXPECT_FALSE(Listens(server.processId()));

    ::kill(pid_t(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    // Under LeakSanitizer a leak at exit shows here as status 1 with its report on stderr.
    EXPECT_EQ(server.exitCode(), 0) << server.readAllStandardError().toStdString();
}
