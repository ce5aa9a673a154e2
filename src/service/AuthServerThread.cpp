#include "service/AuthServerThread.h"

#include "core/Globals.h"
#include "core/Server.h"
#include "service/QVAPICoreThread.h"

AuthServerThread::AuthServerThread(QObject *parent) : QVThread(parent) {}

QCoro::Task<> AuthServerThread::Event_Run() {
    for (;;) {
        Globals::Debug(QStringLiteral("In AuthServerThread"), 2);
        Server::ipaddress = LanAddress::Choose(interfaces());
        if (Globals::theAPIThread)
            Globals::theAPIThread->AuthServer(Server::ipaddress);
        co_await Sleep(AUTHSERVERSLEEP);
    }
}
