#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// How long an upload connection may take for each stage before it is dropped.
struct ConnectionTimeouts {
    // From the accept to the end of the TLS handshake.
    int handshakeMs = 5000;
    // From the accept to the upload header or the probe.
    int headerMs = 10000;
    // Afterwards: the longest pause in the data the peer sends.
    int idleMs = 120000;
};

// Ends a connection that stalls, so that connections doing nothing cannot hold the listener: the
// handshake and the header must come in time, and a connection at work must not fall silent.
class ConnectionDeadline : public QObject {
    Q_OBJECT

public:
    ConnectionDeadline(const ConnectionTimeouts &limits, QObject *parent);

    // The connection was accepted: the handshake limit runs.
    void Start();
    // The handshake is done: the header limit runs, counted from the accept.
    void HandshakeDone();
    // The header has come: from now on only a long pause ends the connection.
    void Working();
    // Data arrived.
    void Activity() { sinceActivity.restart(); }

signals:
    void expired(const QString &reason);

private:
    enum class Stage { Handshake, Header, Idle };

    void Check();

    ConnectionTimeouts timeouts;
    Stage stage = Stage::Handshake;
    // A child, so that it moves to the connection's thread with it.
    QTimer timer;
    QElapsedTimer sinceAccept;
    QElapsedTimer sinceActivity;
};
