#pragma once

#include <QStringList>

#include <optional>

// The server takes no arguments besides --help and --version (and Qt's own, which the application
// object has already removed). Prints what the arguments ask for and returns the exit status when
// the process is to end here: 0 after the help or the version, 2 after an unknown option or an
// argument, with the error on stderr. Returns nullopt to start the server.
std::optional<int> HandleCommandLine(const QStringList &arguments);
