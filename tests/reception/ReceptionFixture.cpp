#include "ReceptionFixture.h"

#include "core/Certificate.h"
#include "core/Client.h"
#include "core/Settings.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

namespace {

const QByteArray &CertificateText() {
    static const QByteArray text = Certificate::ForCertificateFile(Certificate::Generate());
    return text;
}

} // namespace

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ReceptionTest::SetUp() {
    home = std::make_unique<qvtest::TempHome>();
    state.REALSUUID = qvtest::testSuuid;
    state.settings.appDir = home->AppDir();
    state.tempfolder = home->DataHome() + QStringLiteral("/Quorvanta/") + qvtest::testSuuid;
    state.unzipFolder = state.tempfolder + QStringLiteral("/ZIP");
    QDir().mkpath(state.unzipFolder);
    QFile certificate(state.tempfolder + QStringLiteral("/qv.crt"));
    ASSERT_TRUE(certificate.open(QIODevice::WriteOnly));
    certificate.write(CertificateText());
    certificate.close();

    auto client = std::make_shared<Client>();
    client->cuuid = kCuuid;
    client->name = kClientName;
    client->AddToStack(state.clientStack);
    state.firstGetClientsRan = true;

    listener = std::make_unique<TCPServer>(state);
    listener->ListenOnPort(FreePort());
    ASSERT_TRUE(listener->IsListening());
}

void ReceptionTest::TearDown() {
    listener.reset();
    Pump(20);
    home.reset();
}

SenderEndpoint ReceptionTest::Endpoint() const {
    return {QStringLiteral("127.0.0.1"), listener->Port(), state.tempfolder + QStringLiteral("/qv.crt")};
}

UploadJob ReceptionTest::JobFor(const QString &juuid, const QString &file, const QString &jobnumber) const {
    return {qvtest::testSuuid, juuid, jobnumber, kCuuid, file, -1};
}

QString ReceptionTest::MakeFile(const QString &name, qint64 size) const {
    const QString path = scratch.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QByteArray block(64 * 1024, Qt::Uninitialized);
    quint32 noise = 2463534242u;
    for (qint64 left = size; left > 0; left -= block.size()) {
        for (char &c : block) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            c = char(noise);
        }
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
    qvtest::WaitUntil([&] { return deadline.hasExpired(); }, ms + 1000);
}

quint16 ReceptionTest::FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
