/*
 * Runs a TLS listener that gathers each connection's bytes until one whole HTTP request has come,
 * parses its head, Content-length body and multipart form, records it and answers it once. The
 * reply comes from the responder when set, else the command's queue, else its default, else a
 * successful XML naming the command. Answers are cut into pieces with optional pauses, then ended
 * either by a TCP close or by a close_notify while a duplicated descriptor keeps the connection
 * up. Stalled and held sockets are tracked by guarded pointers until CloseStalled or their own
 * disconnect.
 */
#include "ServiceDouble.h"

#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <unistd.h>

namespace {
const QByteArray kCrLf = "\r\n";

// Nine is the length of "boundary="; everything after it, trimmed, is the boundary, e.g.
// "multipart/form-data; boundary=xyz" gives "xyz".
QByteArray BoundaryOf(const QByteArray &contentType) {
    const qsizetype at = contentType.indexOf("boundary=");
    return at < 0 ? QByteArray() : contentType.mid(at + 9).trimmed();
}

// Only the first name="..." in the part's head is taken; a head without one gives an empty name.
QString NameOf(const QByteArray &partHead) {
    static const QRegularExpression name(R"re(name="([^"]*)")re");
    const auto match = name.match(QString::fromUtf8(partHead));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Parts are read as delimiter, CRLF, part, CRLF, delimiter; the closing "--" after the last
// delimiter is not CRLF, so the loop stops there. E.g. with boundary b, the body
// "--b\r\nH\r\n\r\nv\r\n--b--" yields one field with value "v" and an empty name, since head H has
// no name=.
QList<QPair<QString, QString>> ParseForm(const QByteArray &body, const QByteArray &boundary) {
    QList<QPair<QString, QString>> fields;
    const QByteArray delimiter = "--" + boundary;
    if (boundary.isEmpty() || !body.startsWith(delimiter))
        return fields;
    qsizetype pos = delimiter.size();
    while (body.mid(pos, 2) == kCrLf) {
        const qsizetype partStart = pos + 2;
        const qsizetype partEnd = body.indexOf(kCrLf + delimiter, partStart);
        if (partEnd < 0)
            break;
        const QByteArray part = body.mid(partStart, partEnd - partStart);
        const qsizetype headEnd = part.indexOf(kCrLf + kCrLf);
        // A part with no blank line after its head adds no field.
        if (headEnd >= 0)
            fields.append({NameOf(part.left(headEnd)), QString::fromUtf8(part.mid(headEnd + 4))});
        pos = partEnd + 2 + delimiter.size();
    }
    return fields;
}

QString CommandOf(const QByteArray &requestLine) {
    // Only a POST to /3.1/NAME.php over HTTP/1.0 or 1.1 gives a command; a query string or a
    // deeper path gives an empty one.
    static const QRegularExpression path(R"(^POST /3\.1/([^/ ]+)\.php HTTP/1\.[01]$)");
    const auto match = path.match(QString::fromUtf8(requestLine));
    return match.hasMatch() ? match.captured(1) : QString();
}
} // namespace

QByteArray RecordedRequest::Header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Names compare with case, and a repeated field yields only its first value.
QString RecordedRequest::Field(const QString &name) const {
    for (const auto &[key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

QStringList RecordedRequest::FieldNames() const {
    QStringList names;
    for (const auto &field : fields)
        names << field.first;
    return names;
}

std::optional<RecordedRequest> ParseServiceRequest(const QByteArray &raw) {
    const qsizetype headEnd = raw.indexOf(kCrLf + kCrLf);
    if (headEnd < 0)
        return std::nullopt;
    RecordedRequest request;
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    request.requestLine = lines.value(0).chopped(lines.value(0).endsWith('\r') ? 1 : 0);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        request.headers.append({line.left(colon), colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed()});
    }
    const qsizetype bodyStart = headEnd + 4;
    // A missing or non-numeric Content-length counts as 0, so the request is then complete at the
    // blank line; e.g. headEnd 100 and length 20 need at least 124 bytes.
    const qsizetype length = request.Header("Content-length").toLongLong();
    if (raw.size() < bodyStart + length)
        return std::nullopt;
    // Bytes past the declared body are left out of raw and body.
    request.raw = raw.left(bodyStart + length);
    request.body = raw.mid(bodyStart, length);
    request.command = CommandOf(request.requestLine);
    request.fields = ParseForm(request.body, BoundaryOf(request.Header("Content-type")));
    return request;
}

ServiceDouble::ServiceDouble(const QSslCertificate &certificate, const QSslKey &key, QObject *parent)
    : QObject(parent) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    // No client certificate is asked for or checked.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(config);
    server.setHandshakeTimeout(5000);
    connect(&server, &QSslServer::startedEncryptionHandshake, this, [this] { ++handshakesStarted; });
    // Each socket error the server reports before handing a connection out counts as a failed
    // handshake.
    connect(&server, &QSslServer::errorOccurred, this, [this](QSslSocket *, QAbstractSocket::SocketError) {
        ++handshakesFailed;
        emit handshakeFailed();
    });
    connect(&server, &QSslServer::pendingConnectionAvailable, this, &ServiceDouble::OnNewConnection);
}

bool ServiceDouble::Listen(const QHostAddress &address, quint16 port) {
    return server.listen(address, port);
}

void ServiceDouble::Queue(const QString &command, const ScriptedReply &reply) {
    queued[command].enqueue(reply);
}

void ServiceDouble::SetDefault(const QString &command, const ScriptedReply &reply) {
    defaults[command] = reply;
}

void ServiceDouble::SetResponder(std::function<ScriptedReply(const RecordedRequest &)> chooser) {
    responder = std::move(chooser);
}

QStringList ServiceDouble::Commands() const {
    QStringList commands;
    for (const RecordedRequest &request : requests)
        commands << request.command;
    return commands;
}

void ServiceDouble::CloseStalled() {
    for (const QPointer<QAbstractSocket> &socket : std::as_const(stalled)) {
        if (socket)
            socket->disconnectFromHost();
    }
    stalled.clear();
}

QByteArray ServiceDouble::SuccessfulReply(const QString &command) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<reply status=\"successful\" name=\"" +
           command.toUtf8() + "\"/>\n";
}

void ServiceDouble::OnNewConnection() {
    // One signal can stand for several connections, so all pending ones are taken.
    while (server.hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(server.nextPendingConnection());
        // Parented to the double, so sockets still open are deleted with it.
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { OnData(socket); });
        maxOpenConnections = std::max(maxOpenConnections, ++openConnections);
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            --openConnections;
            socket->deleteLater();
        });
        // Bytes that arrived before readyRead was connected would not raise it again, so they are
        // read at once.
        if (socket->bytesAvailable() > 0)
            OnData(socket);
    }
}

void ServiceDouble::OnData(QSslSocket *socket) {
    // Each socket keeps its own bytes so far in a dynamic property, so a request split over reads
    // is put back together per connection.
    QByteArray raw = socket->property("received").toByteArray() + socket->readAll();
    socket->setProperty("received", raw);
    // Only the first request on a connection is answered; later bytes are stored but ignored.
    if (socket->property("answered").toBool())
        return;
    const auto request = ParseServiceRequest(raw);
    if (!request)
        return;
    socket->setProperty("answered", true);
    requests.append(*request);
    emit requestReceived(*request);
    Answer(socket, *request);
}

ScriptedReply ServiceDouble::ReplyFor(const RecordedRequest &request) {
    // While a responder is set, queued replies and defaults are never used.
    if (responder)
        return responder(request);
    auto queue = queued.find(request.command);
    if (queue != queued.end() && !queue->isEmpty())
        return queue->dequeue();
    // An emptied queue falls through to the default; e.g. with two queued replies, the third
    // request of that command gets the default.
    return defaults.value(request.command, ScriptedReply::Xml(SuccessfulReply(request.command)));
}

void ServiceDouble::Answer(QSslSocket *socket, const RecordedRequest &request) {
    const ScriptedReply reply = ReplyFor(request);
    switch (reply.kind) {
    case ScriptedReply::Kind::CloseWithoutAnswer:
        socket->disconnectFromHost();
        return;
    case ScriptedReply::Kind::Stall:
        stalled.append(socket);
        return;
    case ScriptedReply::Kind::Answer:
        break;
    }
    // Fewer than 1 piece counts as 1. Each piece holds ceil(size/pieces) bytes, e.g. 10 bytes in 3
    // pieces gives 4, 4 and 2, and the head rides on the first one.
    const int pieces = std::max(1, reply.pieces);
    const qsizetype pieceSize = (reply.body.size() + pieces - 1) / pieces;
    QList<QByteArray> chunks;
    for (int i = 0; i < pieces; ++i)
        chunks << reply.body.mid(i * pieceSize, pieceSize);
    chunks.first().prepend(reply.head);
    SendPieces(socket, chunks, reply);
}

void ServiceDouble::SendPieces(QPointer<QSslSocket> socket, QList<QByteArray> chunks,
                               const ScriptedReply &reply) {
    // The QPointer turns null once the socket is deleted, so a timer firing after the peer left
    // does nothing.
    if (!socket)
        return;
    // After the last piece, End runs at once or after closeDelayMs.
    if (chunks.isEmpty()) {
        if (reply.closeDelayMs > 0)
            QTimer::singleShot(reply.closeDelayMs, socket, [this, socket, reply] { End(socket, reply); });
        else
            End(socket, reply);
        return;
    }
    // The lambda holds its own copies of the remaining pieces and the reply; each call writes one
    // piece and hands the rest on.
    auto send = [this, socket, chunks, reply]() mutable {
        if (!socket)
            return;
        socket->write(chunks.takeFirst());
        SendPieces(socket, chunks, reply);
    };
    // With the socket as the timer's context, a pending piece is dropped if the socket is
    // destroyed first.
    if (reply.pieceDelayMs > 0)
        QTimer::singleShot(reply.pieceDelayMs, socket, send);
    else
        send();
}

void ServiceDouble::End(QPointer<QSslSocket> socket, const ScriptedReply &reply) {
    if (!socket)
        return;
    if (reply.ending == ScriptedReply::Ending::Close) {
        socket->disconnectFromHost();
        return;
    }
    // Qt sends a close_notify only as it closes the connection, and closing its descriptor ends the
    // TCP connection only when no other descriptor holds it: a duplicate keeps it open, until the
    // peer closes it.
    auto *held = new QTcpSocket(this);
    // The held socket discards whatever the peer sends, deletes itself when the peer closes, and
    // sits in stalled so CloseStalled can end it too.
    held->setSocketDescriptor(::dup(int(socket->socketDescriptor())));
    connect(held, &QTcpSocket::disconnected, held, &QObject::deleteLater);
    connect(held, &QTcpSocket::readyRead, held, [held] { held->readAll(); });
    stalled.append(held);
    socket->disconnectFromHost();
}
