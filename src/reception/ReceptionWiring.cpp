#include "reception/ReceptionWiring.h"

#include "core/ServerState.h"
#include "reception/TCPServer.h"
#include "reception/UnzipThread.h"

namespace ReceptionWiring {

void Plug(StartupWiring &wiring, QObject *owner, ServerState &state, UnzipAlert &alert) {
    wiring.makeUnzipThread = [owner, &state, &alert]() -> QVThread * {
        return new UnzipThread(state, alert, owner);
    };
    wiring.makeListener = [owner, &state] {
        QPointer<TCPServer> listener = new TCPServer(state, owner);
        state.listenOnPort = [listener](quint16 port) {
            if (listener)
                listener->ListenOnPort(port);
        };
    };
}

} // namespace ReceptionWiring
