#include "service/AuthServerThread.h"

#include "core/ServerState.h"
#include "service/QVAPICoreThread.h"

AuthServerThread::AuthServerThread(ServerState &serverState, QObject *parent)
    : QVThread(serverState.effects.timeScale, parent), state(serverState) {}

QCoro::Task<> AuthServerThread::Event_Run() {
    for (;;) {
        state.log.Debug(QStringLiteral("In AuthServerThread"), 2);
        state.ipaddress = LanAddress::Choose(interfaces());
        if (state.theAPIThread)
            state.theAPIThread->AuthServer(state.ipaddress);
        co_await Sleep(AUTHSERVERSLEEP);
    }
}
