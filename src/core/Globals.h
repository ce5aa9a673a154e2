#pragma once

#include <QString>

class ServerState;

// Start-up of the server state, the message queue's display and small text helpers.
namespace Globals {

inline const QString CRLF = QStringLiteral("\r\n");

// The name of the debug-override file beside the application.
inline const QString debugOverrideFileName = QStringLiteral("_hidden_grey_fox_by_a_quiet_mills_.txt");

// Sets up the state from the loaded settings: version texts, the built-in translation, debug mode,
// the identity tokens, the run token and the data folders. Throws StartupError when a required
// setting is missing.
void Setup(ServerState &state);
// Reads the debug-override file beside the application and fixes the identity tokens.
void CheckForDebugMode(ServerState &state);

// Writes the queued messages into their labels. Called only by the interface thread.
void ProcessMessages(ServerState &state);

// The text on one line: every line end becomes a blank, outer white space is removed.
QString OneLine(const QString &text);

} // namespace Globals
