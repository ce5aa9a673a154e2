#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class StartupError;

// The box that tells an operator who started the server from the desktop why it stopped at once.
namespace StartupErrorDialog {

// The settings file's path and what the file needs, for errors that settings can mend.
QString SettingsHelp();

// The error, followed by the settings help when the error lies in the settings.
std::unique_ptr<QMessageBox> Make(const StartupError &error);

// Writes the error to stderr, for a terminal or the journal; with a display the operator also sees
// it in the box, and this returns once the box is closed.
void Report(const StartupError &error, bool hasDisplay);

} // namespace StartupErrorDialog
