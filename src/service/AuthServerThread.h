#pragma once

#include "core/CentralService.h"
#include "core/PartLink.h"
#include "platform/thread/QVThread.h"
#include "service/LanAddress.h"

class ServerState;

// Logs the server in to the central service at start and then once per period, with the
// machine's LAN address. Each successful login reply refreshes the listening port and the
// service's clock offset.
class AuthServerThread : public QVThread {
    Q_OBJECT

public:
    // The commands go to service; it and serverState must outlive the thread.
    AuthServerThread(ServerState &serverState, PartLink<CentralService> &service, QObject *parent = nullptr);

    // Milliseconds slept after each login; start-up sets it.
    int AUTHSERVERSLEEP = 0;
    // Where the network interfaces come from; tests give their own list.
    LanAddress::InterfaceList interfaces = LanAddress::SystemInterfaces;

protected:
    QCoro::Task<> Event_Run() override;

private:
    ServerState &state;
    PartLink<CentralService> &service;
};
