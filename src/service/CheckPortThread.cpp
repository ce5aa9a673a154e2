#include "service/CheckPortThread.h"
#include "core/LegacyState.h"

#include "core/Globals.h"
#include "service/QVAPICoreThread.h"

CheckPortThread::CheckPortThread(QObject *parent) : QVThread(LegacyState().effects.timeScale, parent) {}

QCoro::Task<> CheckPortThread::Event_Run() {
    for (;;) {
        LegacyState().log.Debug(QStringLiteral("In CheckPortThread"), 0);
        if (LegacyState().theAPIThread)
            LegacyState().theAPIThread->CheckPort();
        co_await Sleep(SleepPeriod);
    }
}
