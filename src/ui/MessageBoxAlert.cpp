#include "ui/MessageBoxAlert.h"

#include "ui/MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCoroSignal>

namespace {

// The application's main window, which the box is shown over.
QWidget *MainWindowShown() {
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (qobject_cast<MainWindow *>(window))
            return window;
    return nullptr;
}

} // namespace

MessageBoxAlert::MessageBoxAlert(bool showsBoxes) : boxes(showsBoxes) {}

QCoro::Task<> MessageBoxAlert::Show(QString text) {
    // Without a display no one could dismiss a box; the failure is in the log already.
    if (!boxes)
        co_return;
    auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), text,
                                QMessageBox::Ok, MainWindowShown());
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    // Awaited through this object, which outlives the box: an awaited signal reaches its awaiter as
    // a queued call to the sender, lost when the sender is deleted first, and the box goes with its
    // window when the window goes first. Signalled once only: a second signal queued before the
    // awaiter resumes would reach it after it is gone (a box closed at quit is dismissed again).
    connect(box, &QDialog::finished, this, [this, box] {
        box->disconnect(this);
        emit boxClosed();
    });
    connect(box, &QObject::destroyed, this, &MessageBoxAlert::boxClosed);
    shown = box;
    box->show();
    co_await qCoro(this, &MessageBoxAlert::boxClosed);
    delete shown;
}

void MessageBoxAlert::Dismiss() {
    if (shown)
        shown->reject();
}
