/*
 * Reports an error that stopped start-up. The error always goes to stderr, and when a display
 * exists it is also shown in a critical message box. Errors in the settings have the settings
 * file's path and the keys the file must hold appended to the message.
 */
#include "ui/StartupErrorDialog.h"

#include "core/Settings.h"
#include "core/StartupError.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <cstdio>

namespace StartupErrorDialog {

QString SettingsHelp() {
    return QStringLiteral("The settings file is\n%1\n\nIt needs at least:\n\n"
                          "[identity]\nsuuid=<the server's first identity token>\n"
                          "suuid2=<the server's second identity token>\n"
                          "[service]\nhost=<the central service's host name>\n\n"
                          "The manual page quorvanta-server(1) describes every setting.")
        .arg(Settings::FilePath());
}

std::unique_ptr<QMessageBox> Make(const StartupError &error) {
    // Only errors for which InSettings is true get the help; other errors show their message
    // alone.
    const QString text =
        error.InSettings() ? error.Message() + QStringLiteral("\n\n") + SettingsHelp() : error.Message();
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                                             QMessageBox::Close);
    // Plain text, so the message and the file path are shown exactly as written.
    box->setTextFormat(Qt::PlainText);
    return box;
}

void Report(const StartupError &error, bool hasDisplay) {
    // Written before the box is shown, so the error is recorded even while the box stays open.
    std::fprintf(stderr, "quorvanta-server: %s\n", error.what());
    // exec blocks until the box is closed, and the temporary unique_ptr then deletes it.
    if (hasDisplay)
        Make(error)->exec();
}

} // namespace StartupErrorDialog
