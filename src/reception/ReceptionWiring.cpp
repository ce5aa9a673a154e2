#include "reception/ReceptionWiring.h"

#include "core/LegacyState.h"
#include "reception/TCPServer.h"
#include "reception/UnzipThread.h"

namespace ReceptionWiring {

void Plug(StartupWiring &wiring, QObject *owner, UnzipAlert &alert) {
    wiring.makeUnzipThread = [owner, &alert]() -> QVThread * { return new UnzipThread(alert, owner); };
    wiring.makeListener = [owner] {
        QPointer<TCPServer> listener = new TCPServer(owner);
        LegacyState().listenOnPort = [listener](quint16 port) {
            if (listener)
                listener->ListenOnPort(port);
        };
    };
}

} // namespace ReceptionWiring
