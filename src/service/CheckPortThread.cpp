/*
 * Each pass asks the linked service, if there is one, to check the port, then sleeps SleepPeriod
 * milliseconds; with no service linked a pass only logs.
 */
#include "service/CheckPortThread.h"

#include "core/ServerState.h"

CheckPortThread::CheckPortThread(ServerState &serverState, PartLink<CentralService> &centralService,
                                 QObject *parent)
    : QVThread(serverState.effects.timeScale, parent), state(serverState), service(centralService) {}

QCoro::Task<> CheckPortThread::Event_Run() {
    for (;;) {
        state.log.Debug(QStringLiteral("In CheckPortThread"), 0);
        if (service.Get())
            service->CheckPort();
        co_await Sleep(SleepPeriod);
    }
}
