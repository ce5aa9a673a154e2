#include "service/ServicePost.h"

#include "core/Clock.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <QCoroSignal>

namespace {
constexpr qint64 kReadPieceBytes = qint64{64} * 1024;
// Reading the system's authorities takes a good part of a second; they are read once per run.
const QList<QSslCertificate> &SystemAuthorities() {
    static const QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    return authorities;
}
} // namespace

ServicePost::ServicePost(std::function<QDateTime()> arrivalClock, QObject *parent)
    : QObject(parent), clock(std::move(arrivalClock)) {
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] { Finish(Outcome::TimedOut, "no progress in time"); });
}

ServicePost::~ServicePost() {
    if (socket)
        socket->abort();
}

QCoro::Task<ServicePost::Result> ServicePost::Send(const QString &host, quint16 port, QByteArray requestBytes,
                                                   QList<QSslCertificate> extraAuthorities,
                                                   std::chrono::milliseconds inactivity) {
    request = std::move(requestBytes);
    deadline.setInterval(inactivity);
    Start(host, port, extraAuthorities);
    if (!finished)
        co_await qCoro(this, &ServicePost::done);
    co_return result;
}

void ServicePost::Abort() {
    Finish(Outcome::Aborted, "aborted");
}

void ServicePost::Start(const QString &host, quint16 port, const QList<QSslCertificate> &extraAuthorities) {
    socket = new QSslSocket(this);
    // A reply of a megabyte is read and decrypted in pieces, each in its own turn of the event loop,
    // instead of in one go that holds up everything else.
    socket->setReadBufferSize(kReadPieceBytes);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(SystemAuthorities() + extraAuthorities);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(config);

    connect(socket, &QSslSocket::connected, this, [this] { deadline.start(); });
    connect(socket, &QSslSocket::encrypted, this, &ServicePost::OnEncrypted);
    connect(socket, &QSslSocket::readyRead, this, &ServicePost::OnReadyRead);
    connect(socket, &QSslSocket::disconnected, this, &ServicePost::OnDisconnected);
    connect(socket, &QSslSocket::errorOccurred, this, &ServicePost::OnError);

    deadline.start();
    socket->connectToHostEncrypted(host, port);
}

void ServicePost::OnEncrypted() {
    connected = true;
    deadline.start();
    socket->write(request);
}

void ServicePost::OnReadyRead() {
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty())
        return;
    if (result.reply.size() + chunk.size() > maxReplyBytes) {
        Finish(Outcome::TooLarge, "reply larger than " + QString::number(maxReplyBytes) + " bytes");
        return;
    }
    result.reply += chunk;
    result.lastByteAt = clock();
    deadline.start();
}

void ServicePost::OnDisconnected() {
    if (finished)
        return;
    OnReadyRead();
    if (finished)
        return;
    if (!connected)
        Finish(Outcome::ConnectFailed, socket->errorString());
    else if (result.reply.isEmpty())
        Finish(Outcome::NoReply, QStringLiteral("the service closed the connection without a reply"));
    else
        Finish(Outcome::Closed);
}

void ServicePost::OnError() {
    if (finished)
        return;
    // Once the connection stands, any end of it (a close_notify, a close, a reset) ends the reply:
    // the XML received so far decides. A close_notify comes while the TCP connection is still open,
    // and a service may wait for our close before it closes its side.
    if (connected) {
        const bool closeNotify = socket->error() == QAbstractSocket::RemoteHostClosedError;
        if (closeNotify || socket->state() == QAbstractSocket::UnconnectedState)
            OnDisconnected();
        return;
    }
    Finish(Outcome::ConnectFailed, socket->errorString());
}

void ServicePost::Finish(Outcome outcome, const QString &error) {
    if (finished)
        return;
    finished = true;
    deadline.stop();
    result.outcome = outcome;
    result.error = error;
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    emit done();
}
