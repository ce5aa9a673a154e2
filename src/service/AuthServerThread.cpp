#include "service/AuthServerThread.h"

#include "core/Globals.h"
#include "core/LegacyState.h"
#include "service/QVAPICoreThread.h"

AuthServerThread::AuthServerThread(QObject *parent) : QVThread(LegacyState().effects.timeScale, parent) {}

QCoro::Task<> AuthServerThread::Event_Run() {
    for (;;) {
        LegacyState().log.Debug(QStringLiteral("In AuthServerThread"), 2);
        LegacyState().ipaddress = LanAddress::Choose(interfaces());
        if (LegacyState().theAPIThread)
            LegacyState().theAPIThread->AuthServer(LegacyState().ipaddress);
        co_await Sleep(AUTHSERVERSLEEP);
    }
}
