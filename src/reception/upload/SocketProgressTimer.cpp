/*
 * Logs when the timer is made and destroyed, and turns each timeout into a due signal while its
 * connection remains.
 */
#include "reception/upload/SocketProgressTimer.h"

#include "core/DebugLog.h"

SocketProgressTimer::SocketProgressTimer(DebugLog &debugLog) : log(debugLog) {
    log.Debug(QStringLiteral("SocketProgressTimer created"), 0);
    connect(this, &QTimer::timeout, this, &SocketProgressTimer::Event_Action);
}

SocketProgressTimer::~SocketProgressTimer() {
    log.Debug(QStringLiteral("SocketProgressTimer destroyed"), 0);
}

void SocketProgressTimer::Event_Action() {
    // A QPointer reads null once its object is destroyed, so a timeout after that emits nothing.
    if (socket)
        emit due();
}
