#pragma once

#include <QString>

#include <memory>

class QMessageBox;

// The box that tells an operator who started the server from the desktop why it stopped at once:
// the error, the settings file's path and what that file needs.
namespace StartupErrorDialog {

std::unique_ptr<QMessageBox> Make(const QString &message);

// Shows the box and returns once the operator has closed it.
void Show(const QString &message);

} // namespace StartupErrorDialog
