#include "reception/ReceptionWiring.h"

#include "core/Server.h"
#include "reception/TCPServer.h"
#include "reception/UnzipThread.h"

namespace ReceptionWiring {

void Plug(StartupWiring &wiring, QObject *owner, UnzipAlert &alert) {
    wiring.makeUnzipThread = [owner, &alert]() -> QVThread * {
        Server::QVUnzipThread = new UnzipThread(alert, owner);
        return Server::QVUnzipThread;
    };
    wiring.makeListener = [owner] { Server::QuorvantaListener = new TCPServer(owner); };
}

} // namespace ReceptionWiring
