#pragma once

#include <QString>
#include <QtGlobal>

// Qt's offscreen platform warns "This plugin does not support propagateSizeHints()" whenever a
// window of fixed size is shown. Nothing is wrong then, and on a server without a display the
// line would fill the journal at every start.
namespace PlatformNoise {

// Whether Qt's message is that warning.
bool IsNoise(QtMsgType type, const QString &message);

// Keeps that warning out of stderr from now on; every other message of Qt's is written there as
// Qt's own handler writes it.
void Filter();

} // namespace PlatformNoise
