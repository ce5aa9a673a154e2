#include "reception/ReceptionWiring.h"

#include "core/ServerState.h"
#include "reception/TCPServer.h"
#include "reception/UnzipThread.h"

namespace ReceptionWiring {

void Plug(App &app, QObject *owner, UnzipAlert &alert) {
    app.wiring.makeUnzipThread = [owner, &app, &alert]() -> QVThread * {
        return new UnzipThread(app.State(), alert, owner);
    };
    app.wiring.makeListener = [owner, &app] { app.Listener().Attach(new TCPServer(app.State(), owner)); };
}

} // namespace ReceptionWiring
