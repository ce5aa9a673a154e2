#pragma once

#include "reception/UnzipAlert.h"

#include <QMessageBox>
#include <QPointer>

class DebugLog;

// Shows the unzip thread's failures in a message box over the main window; Show completes when
// the operator has dismissed it. Without a display the text goes to the standard error and the
// debug log instead, and Show completes at once.
class MessageBoxAlert : public UnzipAlert {
public:
    // debugLog must outlive the alert.
    explicit MessageBoxAlert(DebugLog &debugLog);

    QCoro::Task<> Show(QString text) override;
    void Dismiss() override;

private:
    DebugLog &log;
    QPointer<QMessageBox> shown;
};
