#include "ui/MessageBoxAlert.h"

#include "core/DebugLog.h"
#include "platform/qt/WindowPlatform.h"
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

MessageBoxAlert::MessageBoxAlert(DebugLog &debugLog) : log(debugLog) {}

QCoro::Task<> MessageBoxAlert::Show(QString text) {
    // Without a display no one could dismiss a box; the line goes to stderr instead.
    if (!WindowPlatform::ReachesScreen(QGuiApplication::platformName())) {
        log.Report(text, 0);
        co_return;
    }
    // The window owns the box until it is dismissed, so a box still open when the window goes at
    // exit goes with it.
    auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), text,
                                QMessageBox::Ok, MainWindowShown());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->open();
    shown = box;
    co_await qCoro(box, &QDialog::finished);
}

void MessageBoxAlert::Dismiss() {
    if (shown)
        shown->reject();
}
