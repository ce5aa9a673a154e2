#pragma once

#include <QString>

#include <memory>

class QMessageBox;

// The box that tells an operator who started the server from the desktop why it stopped at once.
namespace StartupErrorDialog {

// The settings file's path and what the file needs, for errors that settings can mend.
QString SettingsHelp();

// The error, followed by the help text when there is one.
std::unique_ptr<QMessageBox> Make(const QString &message, const QString &help);

// Shows the box and returns once the operator has closed it.
void Show(const QString &message, const QString &help);

} // namespace StartupErrorDialog
