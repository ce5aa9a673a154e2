#include "platform/qt/PlatformNoise.h"

#include <cstdio>

namespace PlatformNoise {

namespace {

// Writes each message that is not noise on stderr, as Qt's own handler does.
void Handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (IsNoise(type, message))
        return;
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

bool IsNoise(QtMsgType type, const QString &message) {
    return type == QtWarningMsg &&
           message == QLatin1String("This plugin does not support propagateSizeHints()");
}

void Filter() {
    qInstallMessageHandler(Handle);
}

} // namespace PlatformNoise
