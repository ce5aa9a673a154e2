/*
 * Fills app's start-up wiring with factories for the central-service thread and the login thread;
 * both capture app by reference and give each new thread owner as its parent, so app must outlive
 * every call.
 */
#include "service/ServiceWiring.h"

#include "core/ServerState.h"
#include "service/AuthServerThread.h"
#include "service/PeriodicThreads.h"
#include "service/QVAPIServerThread.h"

namespace ServiceWiring {

void Plug(App &app, QObject *owner) {
    app.wiring.makeAPIThread = [owner, &app]() -> QVThread * {
        auto *thread = new QVAPIServerThread(app.State(), app.Listener(), owner);
        app.Service().Attach(thread);
        return thread;
    };
    app.wiring.makeAuthServerThread = [owner, &app]() -> QVThread * {
        auto *thread = new AuthServerThread(app.State(), app.Service(), owner);
        // The debug flag is read each time the factory runs, not when Plug is called, so the login
        // thread's sleep period follows the state at thread creation.
        thread->AUTHSERVERSLEEP = PeriodicThreads::Period(app.State().log.DEBUGMODE);
        return thread;
    };
}

} // namespace ServiceWiring
