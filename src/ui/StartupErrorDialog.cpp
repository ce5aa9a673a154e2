#include "ui/StartupErrorDialog.h"

#include "core/Settings.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace StartupErrorDialog {

QString SettingsHelp() {
    return QStringLiteral("The settings file is\n%1\n\nIt needs at least:\n\n"
                          "[identity]\nsuuid=<the server's first identity token>\n"
                          "suuid2=<the server's second identity token>\n"
                          "[service]\nhost=<the central service's host name>\n\n"
                          "The manual page quorvanta-server(1) describes every setting.")
        .arg(Settings::FilePath());
}

std::unique_ptr<QMessageBox> Make(const QString &message, const QString &help) {
    const QString text = help.isEmpty() ? message : message + QStringLiteral("\n\n") + help;
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                                             QMessageBox::Close);
    box->setTextFormat(Qt::PlainText);
    return box;
}

void Show(const QString &message, const QString &help) {
    Make(message, help)->exec();
}

} // namespace StartupErrorDialog
