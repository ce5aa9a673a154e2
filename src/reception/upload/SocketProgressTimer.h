#pragma once

#include <QPointer>
#include <QTimer>

class DebugLog;
class SSLSocketWorker;

// Sends an upload connection's byte count as "progress:" lines every 500 ms. The listener makes
// one per connection, disabled; the accepted upload header enables it.
class SocketProgressTimer : public QTimer {
    Q_OBJECT

public:
    static constexpr int kPeriodMs = 500;

    // debugLog must outlive the timer.
    explicit SocketProgressTimer(DebugLog &debugLog);
    ~SocketProgressTimer() override;

    // The connection that receives the lines; cleared when the connection closes.
    QPointer<SSLSocketWorker> socket;
    // The byte count to report.
    qint64 progress = 0;

private:
    void Event_Action();

    DebugLog &log;
};
