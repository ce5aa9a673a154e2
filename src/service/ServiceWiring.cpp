#include "service/ServiceWiring.h"

#include "core/Globals.h"
#include "core/LegacyState.h"
#include "service/AuthServerThread.h"
#include "service/PeriodicThreads.h"
#include "service/QVAPIServerThread.h"

namespace ServiceWiring {

void Plug(StartupWiring &wiring, QObject *owner) {
    wiring.makeAPIThread = [owner]() -> QVThread * {
        auto *thread = new QVAPIServerThread(owner);
        LegacyState().theAPIThread = thread;
        return thread;
    };
    wiring.makeAuthServerThread = [owner]() -> QVThread * {
        auto *thread = new AuthServerThread(owner);
        thread->AUTHSERVERSLEEP = PeriodicThreads::Period();
        return thread;
    };
}

} // namespace ServiceWiring
