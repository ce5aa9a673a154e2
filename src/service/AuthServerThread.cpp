/*
 * Each pass picks the LAN address again and stores it in the shared state, even when no service is
 * linked. It sends the login only when one is, then sleeps AUTHSERVERSLEEP milliseconds.
 */
#include "service/AuthServerThread.h"

#include "core/ServerState.h"

AuthServerThread::AuthServerThread(ServerState &serverState, PartLink<CentralService> &centralService,
                                   QObject *parent)
    : QVThread(serverState.effects.timeScale, parent), state(serverState), service(centralService) {}

QCoro::Task<> AuthServerThread::Event_Run() {
    for (;;) {
        state.log.Debug(QStringLiteral("In AuthServerThread"), 2);
        state.ipaddress = LanAddress::Choose(interfaces());
        if (service.Get())
            service->AuthServer(state.ipaddress);
        co_await Sleep(AUTHSERVERSLEEP);
    }
}
