#include "service/CheckPortThread.h"

#include "core/ServerState.h"
#include "service/QVAPICoreThread.h"

CheckPortThread::CheckPortThread(ServerState &serverState, QObject *parent)
    : QVThread(serverState.effects.timeScale, parent), state(serverState) {}

QCoro::Task<> CheckPortThread::Event_Run() {
    for (;;) {
        state.log.Debug(QStringLiteral("In CheckPortThread"), 0);
        if (state.theAPIThread)
            state.theAPIThread->CheckPort();
        co_await Sleep(SleepPeriod);
    }
}
