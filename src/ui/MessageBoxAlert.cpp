#include "ui/MessageBoxAlert.h"
#include "core/LegacyState.h"

#include "core/Globals.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QMessageBox>

namespace {

// Under the offscreen or minimal platform no one sees the window, so no one could dismiss a box.
bool HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

QCoro::Task<> MessageBoxAlert::Show(QString text) {
    if (!HasDisplay()) {
        qWarning().noquote() << text;
        LegacyState().log.Debug(text, 0);
        co_return;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    MainWindow::Instance());
    box.setTextFormat(Qt::PlainText);
    box.open();
    co_await qCoro(&box, &QDialog::finished);
}
