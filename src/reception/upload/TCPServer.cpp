#include "reception/upload/TCPServer.h"

#include "core/Message.h"
#include "core/ServerState.h"
#include "reception/upload/SSLSocketWorker.h"
#include "reception/upload/SocketProgressTimer.h"
#include "reception/upload/UploadConnection.h"

#include <QDir>

#include <algorithm>
#include <limits>

#include <unistd.h>

TCPServer::TCPServer(ServerState &serverState, std::shared_ptr<UnsyncedFolders> unsyncedFolders,
                     QObject *parent)
    : QSslServer(parent), state(serverState),
      certificate(serverState.log, QDir(serverState.tempfolder).filePath(QStringLiteral("qv.crt"))),
      claims(kMaximumConnections), unsynced(std::move(unsyncedFolders)), threads(serverState.log) {
    threadRetry.setSingleShot(true);
    threadRetry.setInterval(ConnectionThreads::kRetryMs);
    connect(&threadRetry, &QTimer::timeout, this, &TCPServer::StartWaitingConnections);
}

TCPServer::~TCPServer() {
    const QList<UploadConnection *> connected = findChildren<UploadConnection *>(Qt::FindDirectChildrenOnly);
    for (UploadConnection *connection : connected)
        connection->disconnect(this);
    // The workers end on their threads, writing what they hold; their connections follow.
    threads.Stop();
    qDeleteAll(connected);
    for (const qintptr handle : waiting)
        ::close(int(handle));
}

void TCPServer::Listen() {
    if (port == 0 || isListening())
        return;
    // As long a queue of connections not yet accepted as the system allows (it cuts the number to
    // its own limit), so that a flood of connections does not make a peer's connection wait for
    // its retry.
    setListenBacklogSize(std::numeric_limits<int>::max());
    if (!listen(QHostAddress::Any, port)) {
        Event_Error(serverError());
        return;
    }
    DebugLog::Journal(QStringLiteral("listening for uploads on port ") + QString::number(port), 1);
    // Connections are taken by the acceptor, not by the base's loop.
    pauseAccepting();
    acceptor = std::make_unique<ConnectionAcceptor>(
        socketDescriptor(), state.log,
        ConnectionAcceptor::Listener{[this] { return ThreadsYetToStart(); },
                                     [this] { return MakeRoomForDescriptors(); }});
    connect(acceptor.get(), &ConnectionAcceptor::accepted, this, &TCPServer::Event_Accepted);
    // Queued, as the handler deletes the acceptor; passed over when the listener has moved on.
    connect(
        acceptor.get(), &ConnectionAcceptor::failed, this,
        [this, source = acceptor.get()] {
            if (acceptor.get() == source)
                Event_Error(QAbstractSocket::UnknownSocketError);
        },
        Qt::QueuedConnection);
}

void TCPServer::StopListening() {
    acceptor.reset();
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
    auto *worker = new SSLSocketWorker(state.log, claims, *unsynced, timeouts);
    worker->setReadBufferSize(SSLSocketWorker::kReadBufferSize);
    worker->setSslConfiguration(certificate.Configuration());
    auto *timer = new SocketProgressTimer(state.log);
    timer->setInterval(SocketProgressTimer::kPeriodMs);
    timer->setSingleShot(false);
    timer->socket = worker;
    worker->SetProgressTimer(timer);
    return worker;
}

void TCPServer::Event_Accepted(qintptr handle) {
    waiting.append(handle);
    StartWaitingConnections();
}

bool TCPServer::TakeSlot(UploadConnection *connection) {
    if (working.contains(connection))
        return true;
    if (working.size() >= maximumConnections) {
        if (!waitingForSlot.contains(connection))
            waitingForSlot.append(connection);
        return false;
    }
    working.insert(connection);
    StartWaitingConnections();
    return true;
}

void TCPServer::ReleaseSlot(UploadConnection *connection) {
    if (!working.remove(connection))
        return;
    while (working.size() < maximumConnections && !waitingForSlot.isEmpty()) {
        const QPointer<UploadConnection> next = waitingForSlot.takeFirst();
        if (!next)
            continue;
        // The slot is kept for it; it takes it on its next event.
        working.insert(next);
        QMetaObject::invokeMethod(next, &UploadConnection::SlotFreed, Qt::QueuedConnection);
    }
}

void TCPServer::StartConnection(qintptr handle) {
    auto *worker = static_cast<SSLSocketWorker *>(AddSSLWorker());
    worker->SetDescriptor(handle);
    worker->SetThreads(threads);
    auto *connection = new UploadConnection(state, uploads, claims, *this, this, worker, handle);
    ++connections;
    // Those that have spoken or ended are forgotten now and then, so the list stays short.
    if (silent.size() >= qsizetype{2} * connections + kMostWeighed)
        ForgetThoseThatSpoke();
    silent.append(connection);
    connect(connection, &QObject::destroyed, this, [this, connection] { ConnectionEnded(connection); });
    threads.Adopt(worker);
    QMetaObject::invokeMethod(worker, &SSLSocketWorker::Start, Qt::QueuedConnection);
}

void TCPServer::ConnectionEnded(UploadConnection *connection) {
    --connections;
    closingToMakeRoom.remove(connection);
    ReleaseSlot(connection);
    StartWaitingConnections();
}

// Accepted connections wait, and accepting pauses, while no connection thread runs; the threads
// are tried again after a while.
void TCPServer::StartWaitingConnections() {
    while (!waiting.isEmpty() && HasRoom())
        StartConnection(waiting.takeFirst());
    // A listener stopped by an error has no acceptor. A connection that ended may also have freed
    // the descriptor the acceptor waits for.
    if (acceptor && waiting.isEmpty())
        acceptor->Resume();
    else if (acceptor)
        acceptor->Pause();
}

bool TCPServer::HasRoom() {
    if (threads.Ready())
        return true;
    threadRetry.start();
    return false;
}

// The connection threads not yet started. The threads of Qt's pool that the server's own work runs
// on were started and kept before the listener was made, and hold their wake-ups already.
int TCPServer::ThreadsYetToStart() const {
    return threads.YetToStart();
}

// One connection at a time is closed for descriptors: the next once it has ended and they are
// still short.
bool TCPServer::MakeRoomForDescriptors() {
    return !closingToMakeRoom.isEmpty() || CloseLongestStalled();
}

// A connection whose request has begun to arrive, read or not, is no longer weighed: it is never
// closed here.
bool TCPServer::CloseLongestStalled() {
    ForgetThoseThatSpoke();
    qsizetype longest = -1;
    qint64 longestMs = kStalledMs - 1;
    for (qsizetype i = 0; i < std::min<qsizetype>(silent.size(), kMostWeighed); ++i) {
        if (const qint64 stalledMs = silent[i]->StalledMs(); stalledMs > longestMs) {
            longest = i;
            longestMs = stalledMs;
        }
    }
    if (longest < 0)
        return false;
    UploadConnection *closing = silent.takeAt(longest);
    closingToMakeRoom.insert(closing);
    closing->CloseToMakeRoom();
    return true;
}

void TCPServer::ForgetThoseThatSpoke() {
    silent.removeIf(
        [](const QPointer<UploadConnection> &connection) { return !connection || connection->HasSpoken(); });
}

void TCPServer::Event_Error(int code) {
    DebugLog::Journal(QStringLiteral("the upload listener on port %1 stopped: error %2 %3")
                          .arg(QString::number(port), QString::number(code), errorString())
                          .trimmed(),
                      0);
    Message message;
    message.message = QStringLiteral("error::server::") + QString::number(code);
    message.priority = 10;
    message.AddToStack(state.messageStack);
    StopListening();
}
