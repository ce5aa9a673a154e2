#include "reception/upload/ConnectionDeadline.h"

#include <algorithm>

ConnectionDeadline::ConnectionDeadline(const ConnectionTimeouts &limits, QObject *parent)
    : QObject(parent), timeouts(limits), timer(this) {
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &ConnectionDeadline::Check);
}

void ConnectionDeadline::Start() {
    stage = Stage::Handshake;
    sinceAccept.start();
    sinceActivity.start();
    timer.start(timeouts.handshakeMs);
}

void ConnectionDeadline::HandshakeDone() {
    if (stage != Stage::Handshake)
        return;
    stage = Stage::Header;
    timer.start(std::max<qint64>(0, timeouts.headerMs - sinceAccept.elapsed()));
}

void ConnectionDeadline::Working() {
    if (stage == Stage::Idle)
        return;
    stage = Stage::Idle;
    Activity();
    timer.start(timeouts.idleMs);
}

// Restarting the timer on every read would cost more than the reads: the idle limit is checked
// when it would run out and re-armed for what is left.
void ConnectionDeadline::Check() {
    switch (stage) {
    case Stage::Handshake:
        emit expired(QStringLiteral("no TLS handshake in time"));
        return;
    case Stage::Header:
        emit expired(QStringLiteral("no upload header in time"));
        return;
    case Stage::Idle:
        if (const qint64 left = timeouts.idleMs - sinceActivity.elapsed(); left > 0) {
            timer.start(left);
            return;
        }
        emit expired(QStringLiteral("no data in time"));
        return;
    }
}
