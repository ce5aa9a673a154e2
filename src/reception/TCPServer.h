#pragma once

#include "reception/ConnectionDeadline.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QSslServer>

class QSslSocket;
class SSLSocketWorker;

// The listener for clients' sender programs. Created with port 0 and not listening; the login
// reply gives it its port. Every connection gets its own SSLSocketWorker with the server's
// certificate and its own progress timer. A failure of the listening socket is shown to the
// operator and stops the listener.
//
// The connection limit counts only uploads at work: a header waits unread for a free slot. Other
// connections (in the handshake, before their header, after "complete") are bounded by their
// time-outs and by a larger limit of their own, so that idle peers cannot lock uploads out.
class TCPServer : public QSslServer {
    Q_OBJECT

public:
    static constexpr int kMaximumConnections = 40;
    static constexpr int kMaximumIdleConnections = 256;

    explicit TCPServer(QObject *parent = nullptr);
    ~TCPServer() override;

    quint16 Port() const { return port; }
    void SetPort(quint16 newPort) { port = newPort; }
    bool IsListening() const { return isListening(); }
    // At most this many uploads are received at once; further headers wait until one ends.
    void SetMaximumConnections(int count) { maximumConnections = count; }
    int ConnectionCount() const { return connections; }
    int WorkingCount() const { return int(working.size()); }
    void SetTimeouts(const ConnectionTimeouts &newTimeouts) { timeouts = newTimeouts; }

    // A connection's upload header asks for a slot. False when every slot is taken: the connection
    // then waits, and SSLSocketWorker::SlotFreed is called once a slot is kept for it.
    bool TakeSlot(SSLSocketWorker *worker);
    // The connection's upload is over (complete, refused or ended). Nothing when it held no slot.
    void ReleaseSlot(SSLSocketWorker *worker);

    // Listens on the port on every interface; port 0 means not listening. A failure goes to Event_Error.
    void Listen();
    void StopListening();
    // What a login reply does with the port it names: nothing when the listener already listens
    // on that port; otherwise stop, move to the port, allow 40 connections and listen. So the same
    // port after a listener error makes it listen again.
    void ListenOnPort(quint16 newPort);

    // Makes one connection object: the certificate file "qv.crt" of the temporary folder, no
    // password, TLS from the first byte, and a disabled 500 ms progress timer.
    QSslSocket *AddSSLWorker();

protected:
    void incomingConnection(qintptr handle) override;

private:
    void Event_Error(int code);
    void StartConnection(qintptr handle);
    void ConnectionEnded(SSLSocketWorker *worker);
    void StartWaitingConnections();

    quint16 port = 0;
    int maximumConnections = kMaximumConnections;
    ConnectionTimeouts timeouts;
    int connections = 0;
    QSet<const SSLSocketWorker *> working;
    QList<QPointer<SSLSocketWorker>> waitingForSlot;
    // Accepted while too many connections were idle; started as connections end or get to work.
    QList<qintptr> waiting;
};
