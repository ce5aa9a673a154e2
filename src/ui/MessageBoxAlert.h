#pragma once

#include "reception/unpack/UnzipAlert.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

// Shows the unzip thread's failures in a message box over the main window; Show completes when
// the operator has dismissed it. The box is not modal: the window stays usable, and its close
// button quits, while the unzip thread waits. Without a display no box is shown and Show
// completes at once: the unzip thread writes each failure to the log itself.
class MessageBoxAlert : public QObject, public UnzipAlert {
    Q_OBJECT

public:
    // showsBoxes: whether the platform reaches a screen, where an operator can see and dismiss a
    // box.
    explicit MessageBoxAlert(bool showsBoxes);

    QCoro::Task<> Show(QString text) override;
    void Dismiss() override;

signals:
    // The box shown is gone: dismissed, or deleted with its window.
    void boxClosed();

private:
    const bool boxes;
    QPointer<QMessageBox> shown;
};
