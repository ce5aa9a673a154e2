#include "service/CheckPortThread.h"

#include "core/Globals.h"
#include "service/QVAPICoreThread.h"

CheckPortThread::CheckPortThread(QObject *parent) : QVThread(parent) {}

QCoro::Task<> CheckPortThread::Event_Run() {
    for (;;) {
        Globals::Debug(QStringLiteral("In CheckPortThread"), 0);
        if (Globals::theAPIThread)
            Globals::theAPIThread->CheckPort();
        co_await Sleep(SleepPeriod);
    }
}
