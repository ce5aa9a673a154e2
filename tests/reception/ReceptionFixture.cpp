/*
 * Prepares a fresh server state for each reception test and gives tests helpers around it. SetUp
 * builds a temporary home, writes the shared certificate and one client into the state, then
 * starts a listener on a free loopback port. The other helpers name the endpoint, upload jobs and
 * expected file paths, write test files and run the event loop. TearDown drops the listener before
 * the home.
 */
#include "ReceptionFixture.h"

#include "core/Certificate.h"
#include "core/Client.h"
#include "core/Settings.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

namespace {

// The static local makes the certificate once per test process, so every test's "qv.crt" holds the
// same text and generation runs only once.
const QByteArray &CertificateText() {
    static const QByteArray text = Certificate::ForCertificateFile(Certificate::Generate());
    return text;
}

} // namespace

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<ReceivedLine> NextLineAfterProgress(SenderConnection &connection,
                                                  std::chrono::milliseconds timeout) {
    std::optional<ReceivedLine> line;
    // Reads lines until one does not start with "progress:". An empty optional from a timeout or a
    // closed connection also stops the loop and is returned.
    while ((line = QCoro::waitFor(connection.NextLine(timeout))) && line->text.startsWith("progress:")) {
    }
    return line;
}

void ReceptionTest::SetUp() {
    home = std::make_unique<qvtest::TempHome>();
    // Prepare's ASSERT_TRUE only returns from Prepare, so this wrapper is what stops SetUp when
    // the certificate cannot be written.
    ASSERT_NO_FATAL_FAILURE(Prepare(state, home->DataHome(), home->AppDir()));
    listener = std::make_unique<TCPServer>(state, unsynced);
    // A busy machine may take seconds over a TLS handshake; the tests of the time-outs set their own.
    listener->SetTimeouts(kPatientTimeouts);
    listener->ListenOnPort(FreePort());
    // Listening can fail on the chosen port, and tests need a live listener.
    ASSERT_TRUE(listener->IsListening());
}

void ReceptionTest::Prepare(ServerState &target, const QString &dataHome, const QString &appDir) {
    target.REALSUUID = qvtest::testSuuid;
    target.settings.appDir = appDir;
    target.tempfolder = dataHome + QStringLiteral("/Quorvanta/") + qvtest::testSuuid;
    target.unzipFolder = target.tempfolder + QStringLiteral("/ZIP");
    QDir().mkpath(target.unzipFolder);
    QFile certificate(target.tempfolder + QStringLiteral("/qv.crt"));
    ASSERT_TRUE(certificate.open(QIODevice::WriteOnly));
    certificate.write(CertificateText());
    certificate.close();

    auto client = std::make_shared<Client>();
    client->cuuid = kCuuid;
    client->name = kClientName;
    client->AddToStack(target.clientStack);
    target.firstGetClientsRan = true;
}

void ReceptionTest::TearDown() {
    listener.reset();
    // Lets events queued by the listener's destruction run while its folders still exist, before
    // home removes them.
    Pump(20);
    home.reset();
}

SenderEndpoint ReceptionTest::Endpoint() const {
    return EndpointOf(state, *listener);
}

SenderEndpoint ReceptionTest::EndpointOf(const ServerState &target, const TCPServer &server) {
    return {QStringLiteral("127.0.0.1"), server.Port(), target.tempfolder + QStringLiteral("/qv.crt")};
}

UploadJob ReceptionTest::JobFor(const QString &juuid, const QString &file, const QString &jobnumber) const {
    return {qvtest::testSuuid, juuid, jobnumber, kCuuid, file, -1};
}

QString ReceptionTest::MakeFile(const QString &name, qint64 size) const {
    const QString path = scratch.filePath(name);
    QFile file(path);
    // An empty path tells the caller the file could not be made.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QByteArray block(64 * 1024, Qt::Uninitialized);
    // Xorshift stays at zero forever once zero, so the seed must be nonzero. The content is the
    // same for every call.
    quint32 noise = 2463534242u;
    for (qint64 left = size; left > 0; left -= block.size()) {
        for (char &c : block) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            c = char(noise);
        }
        // The last block is cut to what is left. For example, 100000 bytes are written as 65536
        // then 34464.
        file.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    return path;
}

QString ReceptionTest::PartialFile(const QString &juuid) const {
    return state.tempfolder + QLatin1Char('/') + juuid + QStringLiteral(".zip");
}

QString ReceptionTest::WaitingArchive(const QString &juuid) const {
    return state.unzipFolder + QLatin1Char('/') + juuid + QStringLiteral(".zip");
}

void ReceptionTest::Pump(int ms) {
    QDeadlineTimer deadline(ms);
    // The wait's own limit is a second past the deadline, so it ends by the deadline and not by
    // its limit.
    qvtest::WaitUntil([&] { return deadline.hasExpired(); }, ms + 1000);
}

quint16 ReceptionTest::FreePort() {
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, which frees the port for the
    // listener.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
