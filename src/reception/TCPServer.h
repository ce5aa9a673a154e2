#pragma once

#include <QList>
#include <QSslServer>

class QSslSocket;

// The listener for clients' sender programs. Created with port 0 and not listening; the login
// reply gives it its port. Every connection gets its own SSLSocketWorker with the server's
// certificate and its own progress timer. A failure of the listening socket is shown to the
// operator and stops the listener.
class TCPServer : public QSslServer {
    Q_OBJECT

public:
    static constexpr int kMaximumConnections = 40;

    explicit TCPServer(QObject *parent = nullptr);
    ~TCPServer() override;

    quint16 Port() const { return port; }
    void SetPort(quint16 newPort) { port = newPort; }
    bool IsListening() const { return isListening(); }
    // At most this many connections are served at once; further ones wait until one ends.
    void SetMaximumConnections(int count) { maximumConnections = count; }
    int ConnectionCount() const { return connections; }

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
    void ConnectionEnded();

    quint16 port = 0;
    int maximumConnections = kMaximumConnections;
    int connections = 0;
    // Accepted while every connection was taken; served as connections end.
    QList<qintptr> waiting;
};
