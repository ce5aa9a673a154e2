#pragma once

#include "core/CentralService.h"
#include "core/PartLink.h"
#include "platform/thread/QVThread.h"
#include "service/PeriodicThreads.h"

class ServerState;

// Asks the central service to probe the upload port, at start and then once per period. A
// blocked port comes back as an error reply, which becomes a notice for the operator.
class CheckPortThread : public QVThread {
    Q_OBJECT

public:
    // The commands go to service; it and serverState must outlive the thread.
    CheckPortThread(ServerState &serverState, PartLink<CentralService> &service, QObject *parent = nullptr);

    // Milliseconds slept after each port check; the interface thread sets it when it starts this.
    int SleepPeriod = PeriodicThreads::kPeriodMs;

protected:
    QCoro::Task<> Event_Run() override;

private:
    ServerState &state;
    PartLink<CentralService> &service;
};
