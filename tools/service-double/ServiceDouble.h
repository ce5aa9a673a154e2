#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>

#include <functional>
#include <optional>

// One request as the double received it.
struct RecordedRequest {
    QByteArray raw;                               // every byte received, head and body
    QByteArray requestLine;                       // without its line end
    QList<QPair<QByteArray, QByteArray>> headers; // in the order sent
    QByteArray body;
    QString command; // "get_jobs" from "/3.1/get_jobs.php"; empty when the path has another shape
    QList<QPair<QString, QString>> fields; // the multipart form, in the order sent

    QByteArray Header(const QByteArray &name) const; // first header of that name, any case
    QString Field(const QString &name) const;
    QStringList FieldNames() const;
};

// What the double does with one request.
struct ScriptedReply {
    enum class Kind { Answer, CloseWithoutAnswer, Stall };
    // How an answer ends: a TLS close_notify with the TCP close, or a close_notify alone, after
    // which the double waits for the peer to close the connection.
    enum class Ending { Close, CloseNotifyAndWait };
    static inline const QByteArray kHead = "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n";

    Kind kind = Kind::Answer;
    QByteArray body;      // sent after head
    int pieces = 1;       // the body is sent in this many pieces ...
    int pieceDelayMs = 0; // ... with this pause before each one
    QByteArray head = kHead;
    Ending ending = Ending::Close;
    int closeDelayMs = 0; // the pause between the last piece and the end

    static ScriptedReply Xml(const QByteArray &body) { return {Kind::Answer, body}; }
    static ScriptedReply CloseWithoutAnswer() { return {Kind::CloseWithoutAnswer, {}}; }
    static ScriptedReply Stall() { return {Kind::Stall, {}}; }
    static ScriptedReply Trickle(const QByteArray &body, int pieces, int pieceDelayMs) {
        return {Kind::Answer, body, pieces, pieceDelayMs};
    }
    // The answer, then a close_notify without the TCP close: only the peer ends the connection.
    static ScriptedReply CloseNotifyAndWait(const QByteArray &body) {
        ScriptedReply reply = Xml(body);
        reply.ending = Ending::CloseNotifyAndWait;
        return reply;
    }
};

// A stand-in for the central service: an HTTPS server that records every request and answers
// with scripted XML replies. Each command has a queue of replies, used first, then a default
// reply; a command without either gets a plain successful reply naming the command.
class ServiceDouble : public QObject {
    Q_OBJECT

public:
    ServiceDouble(const QSslCertificate &certificate, const QSslKey &key, QObject *parent = nullptr);

    bool Listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 Port() const { return server.serverPort(); }
    QString ErrorString() const { return server.errorString(); }

    void Queue(const QString &command, const ScriptedReply &reply);
    void SetDefault(const QString &command, const ScriptedReply &reply);
    // Chooses the reply itself; takes precedence over the queues and defaults when set.
    void SetResponder(std::function<ScriptedReply(const RecordedRequest &)> responder);

    const QList<RecordedRequest> &Requests() const { return requests; }
    QStringList Commands() const;
    int HandshakesStarted() const { return handshakesStarted; }
    int HandshakesFailed() const { return handshakesFailed; }
    // The most connections that were open at one time.
    int MaxOpenConnections() const { return maxOpenConnections; }
    // Closes every connection that the double holds open: unanswered, or ended by a close_notify alone.
    void CloseStalled();

    static QByteArray SuccessfulReply(const QString &command);

signals:
    void requestReceived(const RecordedRequest &request);
    void handshakeFailed();

private:
    void OnNewConnection();
    void OnData(QSslSocket *socket);
    void Answer(QSslSocket *socket, const RecordedRequest &request);
    ScriptedReply ReplyFor(const RecordedRequest &request);
    void SendPieces(QPointer<QSslSocket> socket, QList<QByteArray> chunks, const ScriptedReply &reply);
    void End(QPointer<QSslSocket> socket, const ScriptedReply &reply);

    QSslServer server;
    QHash<QString, QQueue<ScriptedReply>> queued;
    QHash<QString, ScriptedReply> defaults;
    std::function<ScriptedReply(const RecordedRequest &)> responder;
    QList<RecordedRequest> requests;
    QList<QPointer<QAbstractSocket>> stalled;
    int handshakesStarted = 0;
    int handshakesFailed = 0;
    int openConnections = 0;
    int maxOpenConnections = 0;
};

// Parses one request; empty when it is not complete yet.
std::optional<RecordedRequest> ParseServiceRequest(const QByteArray &raw);
