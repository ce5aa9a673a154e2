#include "service/ServiceWiring.h"

#include "core/Globals.h"
#include "core/Server.h"
#include "service/AuthServerThread.h"
#include "service/PeriodicThreads.h"
#include "service/QVAPIServerThread.h"

namespace ServiceWiring {

void Plug(StartupWiring &wiring, QObject *owner) {
    wiring.makeAPIThread = [owner]() -> QVThread * {
        auto *thread = new QVAPIServerThread(owner);
        Globals::theAPIThread = thread;
        return thread;
    };
    wiring.makeAuthServerThread = [owner]() -> QVThread * {
        auto *thread = new AuthServerThread(owner);
        thread->AUTHSERVERSLEEP = PeriodicThreads::Period();
        Server::theAuthServerThread = thread;
        return thread;
    };
}

} // namespace ServiceWiring
