#include "reception/ReceptionWiring.h"

#include "core/ServerState.h"
#include "reception/shared/UnsyncedFolders.h"
#include "reception/unpack/UnzipThread.h"
#include "reception/upload/TCPServer.h"

#include <memory>

namespace ReceptionWiring {

void Plug(App &app, QObject *owner, UnzipAlert &alert) {
    // The folders whose sync failed, shared by the listener's connections and the unzip thread.
    auto unsynced = std::make_shared<UnsyncedFolders>();
    app.wiring.makeUnzipThread = [owner, &app, &alert, unsynced]() -> QVThread * {
        return new UnzipThread(app.State(), alert, unsynced, owner);
    };
    app.wiring.makeListener = [owner, &app, unsynced] {
        app.Listener().Attach(new TCPServer(app.State(), unsynced, owner));
    };
}

} // namespace ReceptionWiring
