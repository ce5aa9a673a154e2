#pragma once

#include <QString>

#include <stdexcept>

// Start-up cannot go on: a required setting is missing or a folder or file cannot be made.
class StartupError : public std::runtime_error {
public:
    explicit StartupError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromStdString(what()); }
};
