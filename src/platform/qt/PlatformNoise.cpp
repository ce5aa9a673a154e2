#include "platform/qt/PlatformNoise.h"

namespace PlatformNoise {

namespace {

// Qt calls its message handler without a context of ours: the one it replaced is kept here.
QtMessageHandler replacedHandler = nullptr;

void Handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (!IsNoise(type, message))
        replacedHandler(type, context, message);
}

} // namespace

bool IsNoise(QtMsgType type, const QString &message) {
    return type == QtWarningMsg &&
           message == QLatin1String("This plugin does not support propagateSizeHints()");
}

void Filter() {
    if (!replacedHandler)
        replacedHandler = qInstallMessageHandler(Handle);
}

} // namespace PlatformNoise
