#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>

class QSslSocket;

// One attempt to send one request to the central service over TLS and to read the reply until
// the service ends it: with a TLS close_notify or by closing the connection. The service's certificate must
// chain to the system's authorities or to the extra ones given, and must name the host. The deadline counts
// inactivity: it restarts when the connection is made or lost and whenever reply bytes arrive.
class ServicePost : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        Closed,        // connected, request sent, the service ended the reply (close_notify or close)
        NoReply,       // connected, request sent, the service ended the connection without a byte
        ConnectFailed, // no connection, refused, or the TLS handshake failed (untrusted certificate)
        TimedOut,      // the inactivity deadline passed
        TooLarge,      // the reply grew beyond maxReplyBytes
        Aborted,       // Abort() was called
    };

    struct Result {
        Outcome outcome = Outcome::Aborted;
        QString error;        // why it failed, for the log
        QByteArray reply;     // all bytes received, status line and headers included
        QDateTime lastByteAt; // The clock's time when the last reply bytes arrived; invalid without any
    };

    // arrivalClock stamps the arrival of reply bytes.
    explicit ServicePost(std::function<QDateTime()> arrivalClock, QObject *parent = nullptr);

    // A reply larger than this counts as a failed post.
    qint64 maxReplyBytes = qint64{32} * 1024 * 1024;
    ~ServicePost() override;

    QCoro::Task<Result> Send(const QString &host, quint16 port, QByteArray request,
                             QList<QSslCertificate> extraAuthorities, std::chrono::milliseconds inactivity);
    // Ends the attempt at once; Send then gives Outcome::Aborted.
    void Abort();

signals:
    void done();

private:
    void Start(const QString &host, quint16 port, const QList<QSslCertificate> &extraAuthorities);
    void OnEncrypted();
    void OnReadyRead();
    void OnDisconnected();
    void OnError();
    void Finish(Outcome outcome, const QString &error = {});

    const std::function<QDateTime()> clock;
    QPointer<QSslSocket> socket;
    QTimer deadline;
    QByteArray request;
    bool connected = false;
    bool finished = false;
    Result result;
};
