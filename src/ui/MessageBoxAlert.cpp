#include "ui/MessageBoxAlert.h"

#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QMessageBox>

QCoro::Task<> MessageBoxAlert::Show(QString text) {
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    MainWindow::Instance());
    box.setTextFormat(Qt::PlainText);
    box.open();
    co_await qCoro(&box, &QDialog::finished);
}
