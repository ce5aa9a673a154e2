#pragma once

#include "reception/UnzipAlert.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

class DebugLog;

// Shows the unzip thread's failures in a message box over the main window; Show completes when
// the operator has dismissed it. The box is not modal: the window stays usable, and its close
// button quits, while the unzip thread waits. Without a display the text goes to the standard
// error and the debug log instead, and Show completes at once.
class MessageBoxAlert : public QObject, public UnzipAlert {
    Q_OBJECT

public:
    // debugLog must outlive the alert. showsBoxes: whether the platform reaches a screen, where an
    // operator can see and dismiss a box.
    MessageBoxAlert(DebugLog &debugLog, bool showsBoxes);

    QCoro::Task<> Show(QString text) override;
    void Dismiss() override;

signals:
    // The box shown is gone: dismissed, or deleted with its window.
    void boxClosed();

private:
    DebugLog &log;
    const bool boxes;
    QPointer<QMessageBox> shown;
};
