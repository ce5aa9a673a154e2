/*
 * Checks only the environment and a platform name, so both work before any Qt application object
 * exists.
 */
#include "platform/qt/WindowPlatform.h"

namespace WindowPlatform {

bool DisplayMissing(const QProcessEnvironment &environment) {
    const auto unset = [&](const char *name) {
        return environment.value(QString::fromLatin1(name)).isEmpty();
    };
    // A variable that is set but empty counts as unset.
    return unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY");
}

bool ReachesScreen(const QString &platformName) {
    return platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal");
}

} // namespace WindowPlatform
