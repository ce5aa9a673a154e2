#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QSslCertificate>
#include <QSslSocket>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

// Where the sender connects, and which server certificate it accepts. With no certificate given
// it accepts any (the test servers use throw-away self-signed certificates).
struct SenderEndpoint {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    QString certificateFile;
};

// One line the server sent, without its line end, with the time it arrived (milliseconds since
// the connection was opened).
struct ReceivedLine {
    QByteArray text;
    qint64 atMs = 0;
};

// One TLS connection to the upload listener, with awaitable steps for the sender's side of the
// protocol. Everything the server sends is kept: split into lines and as raw bytes.
class SenderConnection : public QObject {
    Q_OBJECT

public:
    using Timeout = std::chrono::milliseconds;

    SenderConnection();
    ~SenderConnection() override;

    // TCP connect and TLS handshake; false (with ErrorText) when either fails in time.
    QCoro::Task<bool> Open(const SenderEndpoint &endpoint, Timeout timeout);
    bool IsOpen() const;
    bool IsEncrypted() const { return socket.isEncrypted(); }
    QString ErrorText() const { return error; }

    void Send(const QByteArray &bytes);
    // Sends bytes [offset, offset + count) of the file, keeping only a few megabytes queued.
    // False when the file cannot be read or the connection ends first.
    QCoro::Task<bool> SendFile(const QString &path, qint64 offset, qint64 count, Timeout stallTimeout);
    // Waits until everything queued has gone out to the network.
    QCoro::Task<bool> Drain(Timeout timeout);

    // The next line the server sends; empty when none arrives in time or the connection ends.
    QCoro::Task<std::optional<ReceivedLine>> NextLine(Timeout timeout);
    // Waits until the server closes the connection; false on time-out.
    QCoro::Task<bool> WaitClosed(Timeout timeout);
    // Waits until pred() holds, re-checking whenever the connection reports activity.
    QCoro::Task<bool> WaitUntil(std::function<bool()> pred, Timeout timeout);

    // Graceful close: queued bytes are delivered first.
    void Close();
    void Abort();

    QByteArray AllReceived() const { return received; }
    qint64 ElapsedMs() const { return clock.elapsed(); }

signals:
    void activity();

private:
    void TakeIncoming();

    QSslSocket socket;
    QSslCertificate accepted;
    QElapsedTimer clock;
    QByteArray received;
    QByteArray partialLine;
    std::deque<ReceivedLine> lines;
    QString error;
};
