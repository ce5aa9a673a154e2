#pragma once

#include <QString>

#include <stdexcept>

// Start-up cannot go on: a required setting is missing or a folder or file cannot be made.
class StartupError : public std::runtime_error {
public:
    // Where the mend lies: in the settings file, or elsewhere (a server that is already running, a
    // folder or file that cannot be made).
    enum class Cause { Settings, Other };

    explicit StartupError(const QString &message, Cause errorCause = Cause::Other)
        : std::runtime_error(message.toStdString()), cause(errorCause) {}
    QString Message() const { return QString::fromStdString(what()); }
    bool InSettings() const { return cause == Cause::Settings; }

private:
    Cause cause;
};
