#pragma once

#include <QPointer>
#include <QTimer>

class DebugLog;

// Asks an upload connection for its byte count as a "progress:" line every 500 ms. The listener
// makes one per connection, disabled; the accepted upload header enables it. The connection sends
// the line when told it is due.
class SocketProgressTimer : public QTimer {
    Q_OBJECT

public:
    static constexpr int kPeriodMs = 500;

    // debugLog must outlive the timer.
    explicit SocketProgressTimer(DebugLog &debugLog);
    ~SocketProgressTimer() override;

    // The connection that receives the lines; cleared when the connection closes.
    QPointer<QObject> socket;
    // The byte count to report.
    qint64 progress = 0;

signals:
    // A line is due: the connection stores what it holds and sends progress.
    void due();

private:
    void Event_Action();

    DebugLog &log;
};
