#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace qvtest {

// Runs the event loop until condition() holds or timeoutMs pass; returns whether it holds. The
// default is generous: under the sanitizers on a loaded machine a TLS exchange takes seconds.
template <typename Condition> bool WaitUntil(Condition condition, int timeoutMs = 30000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

} // namespace qvtest
