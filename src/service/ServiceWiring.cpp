#include "service/ServiceWiring.h"

#include "core/Globals.h"
#include "core/ServerState.h"
#include "service/AuthServerThread.h"
#include "service/PeriodicThreads.h"
#include "service/QVAPIServerThread.h"

namespace ServiceWiring {

void Plug(StartupWiring &wiring, QObject *owner, ServerState &state) {
    wiring.makeAPIThread = [owner, &state]() -> QVThread * {
        auto *thread = new QVAPIServerThread(owner);
        state.theAPIThread = thread;
        return thread;
    };
    wiring.makeAuthServerThread = [owner]() -> QVThread * {
        auto *thread = new AuthServerThread(owner);
        thread->AUTHSERVERSLEEP = PeriodicThreads::Period();
        return thread;
    };
}

} // namespace ServiceWiring
