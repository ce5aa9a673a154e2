#pragma once

#include "core/CaseInsensitiveMap.h"
#include "core/Message.h"
#include "core/MessageLocation.h"

#include <QList>
#include <QString>

class DebugLog;
class QVAPICoreThread;

// Process-wide state, fixed at start-up except for the message queue and the registry of message
// locations.
namespace Globals {

// The central-service thread; other parts reach the service only through its command methods.
inline QVAPICoreThread *theAPIThread = nullptr;

inline bool DEBUGMODE = false;
inline int DEBUGLEVEL = 0;
// The central service's host and port in debug mode.
inline QString DEBUGQVSERVER;
inline QString DEBUGQVPORT = QStringLiteral("65000");
// The two server identity tokens. The first names the temporary folder and is checked in every
// upload header; the second is a secret and never appears in the log or on screen.
inline QString REALSUUID;
inline QString REALSUUID2;
inline QString OS = QStringLiteral("Unknown");
inline QString appversion;
// 32 lower-case hexadecimal digits, new for every run.
inline QString runToken;

// The interface message queue, first in, first out, and the labels registered per destination.
inline QList<Message> messageStack;
inline CaseInsensitiveMap<MessageLocation> UIObjects;

inline const QString CRLF = QStringLiteral("\r\n");

// The name of the debug-override file beside the application.
inline const QString debugOverrideFileName = QStringLiteral("_hidden_grey_fox_by_a_quiet_mills_.txt");

// Sets up the process-wide settings: version texts, the built-in translation, debug mode, the
// identity tokens, the run token and the data folders. Throws StartupError when a required setting
// is missing.
void Setup();
// Reads the debug-override file beside the application and fixes the identity tokens.
void CheckForDebugMode();

// Appends "level: msg" and a CR to the debug log in debug mode up to DEBUGLEVEL. Any thread.
void Debug(const QString &msg, int level);
// Whether Debug writes lines of that level; loops test it before they build their lines.
bool Logs(int level);
DebugLog &Log();
// The text with both identity tokens masked, for logging request bodies.
QString MaskSecrets(QString text);

// Writes the queued messages into their labels. Called only by the interface thread.
void ProcessMessages();

// The text on one line: every line end becomes a blank, outer white space is removed.
QString OneLine(const QString &text);

} // namespace Globals
