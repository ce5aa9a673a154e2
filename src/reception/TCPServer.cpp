/*
 * Accepts the senders' TLS connections and gives each one its own SSLSocketWorker, under two
 * limits. Connections that hold no upload slot count as idle and are capped at
 * kMaximumIdleConnections: past that, accepted handles queue in waiting and accepting pauses.
 * Uploads at work are capped at maximumConnections through TakeSlot and ReleaseSlot, and headers
 * beyond that wait in waitingForSlot in arrival order. A worker's destruction calls
 * ConnectionEnded, which frees its slot and starts queued handles.
 */
#include "reception/TCPServer.h"

#include "core/Globals.h"
#include "core/Message.h"
#include "core/Server.h"
#include "reception/SSLSocketWorker.h"
#include "reception/SocketProgressTimer.h"

#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>

#include <unistd.h>

namespace {

// The certificate file holds the certificate followed by its unencrypted private key.
QSslConfiguration ConfigurationFrom(const QString &certificateFile) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The sender programs are not asked for a certificate, and none is checked.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    QFile file(certificateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        Globals::Debug(QStringLiteral("cannot read ") + certificateFile, 0);
        // An unreadable file leaves the configuration without a local certificate or key.
        return configuration;
    }
    const QByteArray pem = file.readAll();
    configuration.setLocalCertificateChain(QSslCertificate::fromData(pem, QSsl::Pem));
    // The same PEM bytes are parsed twice, once for the certificates and once for the RSA key.
    configuration.setPrivateKey(QSslKey(pem, QSsl::Rsa, QSsl::Pem));
    return configuration;
}

} // namespace

TCPServer::TCPServer(QObject *parent) : QSslServer(parent) {
    connect(this, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError code) { Event_Error(code); });
}

TCPServer::~TCPServer() {
    // Cutting the workers' signals to the listener first means their destruction, which runs after
    // this body, never calls ConnectionEnded on a listener that is being torn down.
    for (SSLSocketWorker *worker : findChildren<SSLSocketWorker *>(Qt::FindDirectChildrenOnly))
        worker->disconnect(this);
    // These handles were never given to a socket, so nothing else closes them.
    for (const qintptr handle : waiting)
        ::close(int(handle));
}

void TCPServer::Listen() {
    if (port == 0 || isListening())
        return;
    if (!listen(QHostAddress::Any, port))
        Event_Error(serverError());
}

void TCPServer::StopListening() {
    close();
}

void TCPServer::ListenOnPort(quint16 newPort) {
    if (newPort == port && isListening())
        return;
    if (isListening())
        StopListening();
    SetPort(newPort);
    SetMaximumConnections(kMaximumConnections);
    Listen();
}

QSslSocket *TCPServer::AddSSLWorker() {
    auto *worker = new SSLSocketWorker(this, timeouts);
    // Past 64 KiB the socket stops reading from the network until the worker consumes its buffer.
    worker->setReadBufferSize(SSLSocketWorker::kReadBufferSize);
    // The certificate file is read again for every connection.
    worker->setSslConfiguration(
        ConfigurationFrom(QDir(Server::tempfolder).filePath(QStringLiteral("qv.crt"))));
    auto *timer = new SocketProgressTimer;
    timer->setInterval(SocketProgressTimer::kPeriodMs);
    timer->setSingleShot(false);
    timer->socket = worker;
    worker->SetProgressTimer(timer);
    return worker;
}

void TCPServer::incomingConnection(qintptr handle) {
    // connections minus working is the number of idle connections: with 300 connections and 44
    // uploads at work, 256 are idle, so this handle waits.
    if (connections - working.size() >= kMaximumIdleConnections) {
        waiting.append(handle);
        pauseAccepting();
        return;
    }
    StartConnection(handle);
}

bool TCPServer::TakeSlot(SSLSocketWorker *worker) {
    // A worker that already holds a slot, including one kept for it by ReleaseSlot, gets true.
    // This is how a worker woken by SlotFreed claims its slot.
    if (working.contains(worker))
        return true;
    if (working.size() >= maximumConnections) {
        if (!waitingForSlot.contains(worker))
            waitingForSlot.append(worker);
        return false;
    }
    working.insert(worker);
    // The worker is no longer idle, so a queued handle may now start.
    StartWaitingConnections();
    return true;
}

void TCPServer::ReleaseSlot(SSLSocketWorker *worker) {
    if (!working.remove(worker))
        return;
    while (working.size() < maximumConnections && !waitingForSlot.isEmpty()) {
        const QPointer<SSLSocketWorker> next = waitingForSlot.takeFirst();
        // Workers destroyed while they waited are skipped.
        if (!next)
            continue;
        // The slot is kept for it; it takes it on its next event.
        working.insert(next);
        // The call is queued, so SlotFreed runs on a later event and not inside ReleaseSlot.
        QMetaObject::invokeMethod(next, &SSLSocketWorker::SlotFreed, Qt::QueuedConnection);
    }
}

void TCPServer::StartConnection(qintptr handle) {
    auto *worker = static_cast<SSLSocketWorker *>(AddSSLWorker());
    // The destroyed signal is not connected yet, so deleting the worker here leaves the counts
    // untouched. No socket owns the handle, so it is closed by hand.
    if (!worker->setSocketDescriptor(handle)) {
        Globals::Debug(QStringLiteral("socket error: ") + QString::number(worker->error()), 0);
        delete worker;
        ::close(int(handle));
        return;
    }
    ++connections;
    if (connections - working.size() >= kMaximumIdleConnections)
        pauseAccepting();
    // The connection is counted down only when its worker is destroyed.
    connect(worker, &QObject::destroyed, this, [this, worker] { ConnectionEnded(worker); });
    worker->StartHandshake();
}

void TCPServer::ConnectionEnded(SSLSocketWorker *worker) {
    --connections;
    ReleaseSlot(worker);
    StartWaitingConnections();
}

void TCPServer::StartWaitingConnections() {
    // Each start adds to connections, so the loop stops once the idle limit is reached again.
    while (connections - working.size() < kMaximumIdleConnections && !waiting.isEmpty())
        StartConnection(waiting.takeFirst());
    if (connections - working.size() < kMaximumIdleConnections)
        resumeAccepting();
}

void TCPServer::Event_Error(int code) {
    Message message;
    // The code is the numeric socket error. Listening stops until ListenOnPort is called again.
    message.message = QStringLiteral("error::server::") + QString::number(code);
    message.priority = 10;
    message.AddToStack();
    StopListening();
}
