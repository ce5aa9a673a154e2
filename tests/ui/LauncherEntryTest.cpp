/*
 * Checks that LauncherEntry sends its count as an Update signal over D-Bus. PrivateBus starts a
 * private dbus-daemon and reads its address in SetUp. In TearDown it drops both named connections
 * before ending the daemon. The test listens on a second named connection to the same bus.
 */
#include "ui/LauncherEntry.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Receives the launcher entry's Update signals.
class LauncherListener : public QObject {
    Q_OBJECT

public:
    QStringList uris;
    QList<QVariantMap> updates;

public slots:
    // Connected by signature in the test; records each signal's URI and properties in arrival
    // order.
    void Update(const QString &uri, const QVariantMap &properties) {
        uris.append(uri);
        updates.append(properties);
    }
};

// A private message bus for the test, so no desktop session is needed.
struct PrivateBus : ::testing::Test {
    QProcess daemon;
    QString address;

    void SetUp() override {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        ASSERT_FALSE(program.isEmpty()) << "dbus-daemon is needed (scripts/install-deps.sh installs it)";
        // --print-address=1 writes the bus address to standard output, read below as the first
        // line. --nofork keeps the daemon as the child that QProcess ends in TearDown.
        daemon.start(program, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(daemon.waitForReadyRead(5000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher-sender"));
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher-listener"));
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
};

TEST_F(PrivateBus, CountIsSentToTheLauncherEntryAndHiddenAtZero) {
    QDBusConnection listenerBus = QDBusConnection::connectToBus(address, QStringLiteral("launcher-listener"));
    ASSERT_TRUE(listenerBus.isConnected());
    LauncherListener listener;
    // An empty service name receives Update from any sender on that path and interface.
    ASSERT_TRUE(listenerBus.connect(QString(), LauncherEntry::kPath, LauncherEntry::kInterface,
                                    QStringLiteral("Update"), &listener, SLOT(Update(QString, QVariantMap))));

    // An entry without a connected bus sends nothing and goes on.
    LauncherEntry unconnected(QDBusConnection(QStringLiteral("no-such-bus")));
    // "no-such-bus" names a connection that was never opened, so SetCount must return without
    // sending or failing.
    unconnected.SetCount(3);
    LauncherEntry entry(QDBusConnection::connectToBus(address, QStringLiteral("launcher-sender")));
    entry.SetCount(7);
    entry.SetCount(0);
    // Waits for both signals: 7 is sent with count-visible true, and 0 with count-visible false.
    // The URI names the application's desktop file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.updates.size() == 2; }, 30000));
    EXPECT_EQ(listener.uris.value(0), QStringLiteral("application://quorvanta-server.desktop"));
    EXPECT_EQ(listener.updates[0].value("count").toLongLong(), 7);
    EXPECT_TRUE(listener.updates[0].value("count-visible").toBool());
    EXPECT_FALSE(listener.updates[1].value("count-visible").toBool());
}

} // namespace

#include "LauncherEntryTest.moc"
