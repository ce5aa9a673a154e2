#pragma once

#include "core/ServerState.h"

#include "ServiceIdentity.h"

#include <QFile>

// Points the state at a service double on loopback: debug mode names the double's port, and a CA
// file written at caFile trusts the double's loopback identity. False when the file cannot be
// written.
inline bool UseLoopbackService(ServerState &state, quint16 port, const QString &caFile) {
    state.log.DEBUGMODE = true;
    state.DEBUGQVSERVER = QStringLiteral("127.0.0.1");
    state.DEBUGQVPORT = QString::number(port);
    state.settings.caFile = caFile;
    QFile ca(caFile);
    return ca.open(QIODevice::WriteOnly) && ca.write(ServiceIdentity::Loopback().certificate.toPem()) > 0;
}
