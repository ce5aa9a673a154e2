#include "service/ServiceWiring.h"

#include "core/ServerState.h"
#include "service/AuthServerThread.h"
#include "service/PeriodicThreads.h"
#include "service/QVAPIServerThread.h"

namespace ServiceWiring {

void Plug(StartupWiring &wiring, QObject *owner, ServerState &state) {
    wiring.makeAPIThread = [owner, &state]() -> QVThread * {
        auto *thread = new QVAPIServerThread(state, owner);
        state.theAPIThread = thread;
        return thread;
    };
    wiring.makeAuthServerThread = [owner, &state]() -> QVThread * {
        auto *thread = new AuthServerThread(state, owner);
        thread->AUTHSERVERSLEEP = PeriodicThreads::Period(state.log.DEBUGMODE);
        return thread;
    };
}

} // namespace ServiceWiring
