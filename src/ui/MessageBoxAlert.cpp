#include "ui/MessageBoxAlert.h"
#include "core/LegacyState.h"

#include "ui/MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QMessageBox>

namespace {

// Under the offscreen or minimal platform no one sees the window, so no one could dismiss a box.
bool HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The application's main window, which the box is shown over.
QWidget *MainWindowShown() {
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (qobject_cast<MainWindow *>(window))
            return window;
    return nullptr;
}

} // namespace

QCoro::Task<> MessageBoxAlert::Show(QString text) {
    if (!HasDisplay()) {
        qWarning().noquote() << text;
        LegacyState().log.Debug(text, 0);
        co_return;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    MainWindowShown());
    box.setTextFormat(Qt::PlainText);
    box.open();
    co_await qCoro(&box, &QDialog::finished);
}
