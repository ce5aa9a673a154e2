#pragma once

#include "core/PortListener.h"
#include "reception/shared/UnsyncedFolders.h"
#include "reception/upload/ActiveUploads.h"
#include "reception/upload/ConnectionAcceptor.h"
#include "reception/upload/ConnectionDeadline.h"
#include "reception/upload/ConnectionSlots.h"
#include "reception/upload/ConnectionThreads.h"
#include "reception/upload/ListenerCertificate.h"
#include "reception/upload/PartialFileClaims.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QSslServer>
#include <QTimer>

#include <memory>

class QSslSocket;
class ServerState;
class UploadConnection;

// The listener for clients' sender programs. Created with port 0 and not listening; the login
// reply gives it its port. Every connection gets its own SSLSocketWorker with the server's
// certificate and its own progress timer, on one of the connection threads, and an
// UploadConnection on the main loop that runs its protocol. A failure of the listening socket is
// shown to the operator and stops the listener; lacking descriptors only pauses accepting (see
// ConnectionAcceptor). Deleting the listener ends every connection, with its partial file written,
// before it returns.
//
// The connection limit counts only uploads at work: a header waits unread for a free slot. Other
// connections (in the handshake, before their header, after "complete") are bounded by their
// time-outs and by the descriptors at hand. Peers that stall cannot lock uploads or the port probe
// out: each is closed by its own time-out, and when descriptors run short a new connection makes
// room by closing the one whose peer has stalled longest before its request, for kStalledMs at
// least. A connection whose peer is making progress, or whose request has begun, is never closed
// for room: the new one then waits.
class TCPServer : public QSslServer, public PortListener, public ConnectionSlots {
    Q_OBJECT

public:
    static constexpr int kMaximumConnections = 40;
    // A peer that has sent nothing for this long, with all it sent read, is stalling rather than on
    // its way: a handshake's or a request's next step takes a round trip.
    static constexpr int kStalledMs = 1000;
    // The oldest connections without a request weighed when one is closed for room: a peer cannot
    // have stalled longer than it has been connected, and the cost of a choice stays bounded.
    static constexpr int kMostWeighed = 128;

    // serverState must outlive the listener; its temporary folder holds the certificate file.
    // unsyncedFolders is shared with the unzip thread.
    TCPServer(ServerState &serverState, std::shared_ptr<UnsyncedFolders> unsyncedFolders,
              QObject *parent = nullptr);
    ~TCPServer() override;

    quint16 Port() const { return port; }
    void SetPort(quint16 newPort) { port = newPort; }
    bool IsListening() const { return isListening(); }
    // At most this many uploads are received at once; further headers wait until one ends.
    void SetMaximumConnections(int count) { maximumConnections = count; }
    int ConnectionCount() const { return connections; }
    int WorkingCount() const { return int(working.size()); }
    void SetTimeouts(const ConnectionTimeouts &newTimeouts) { timeouts = newTimeouts; }

    bool TakeSlot(UploadConnection *connection) override;
    void ReleaseSlot(UploadConnection *connection) override;

    // Listens on the port on every interface; port 0 means not listening. A failure goes to Event_Error.
    void Listen();
    void StopListening();
    // What a login reply does with the port it names: nothing when the listener already listens
    // on that port; otherwise stop, move to the port, allow 40 connections and listen. So the same
    // port after a listener error makes it listen again.
    void ListenOnPort(quint16 newPort) override;

    // Makes one connection's socket, an SSLSocketWorker without parent: the certificate file
    // "qv.crt" of the temporary folder (read once, when the listener is made), no password, TLS
    // from the first byte, and a disabled 500 ms progress timer.
    QSslSocket *AddSSLWorker();

private:
    void Event_Accepted(qintptr handle);
    void Event_Error(int code);
    void StartConnection(qintptr handle);
    void ConnectionEnded(UploadConnection *connection);
    void StartWaitingConnections();
    // Whether another connection may start now.
    bool HasRoom();
    int ThreadsYetToStart() const;
    bool MakeRoomForDescriptors();
    // Closes the connection without a request whose peer has stalled longest, for kStalledMs at
    // least; false when there is none.
    bool CloseLongestStalled();
    void ForgetThoseThatSpoke();

    ServerState &state;
    quint16 port = 0;
    int maximumConnections = kMaximumConnections;
    ConnectionTimeouts timeouts;
    ListenerCertificate certificate;
    int connections = 0;
    QSet<const UploadConnection *> working;
    // In the order they were accepted; some may have spoken since.
    QList<QPointer<UploadConnection>> silent;
    // Closed to make room and not yet ended: they no longer count as idle.
    QSet<const UploadConnection *> closingToMakeRoom;
    QList<QPointer<UploadConnection>> waitingForSlot;
    // Accepted while no connection thread could start; started as threads start.
    QList<qintptr> waiting;
    QTimer threadRetry;
    // While listening; deleted before the listening socket closes.
    std::unique_ptr<ConnectionAcceptor> acceptor;
    // Used by the connections and their workers, so they end after the threads.
    PartialFileClaims claims;
    std::shared_ptr<UnsyncedFolders> unsynced;
    ActiveUploads uploads;
    ConnectionThreads threads;
};
