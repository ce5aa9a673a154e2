#pragma once

#include <QProcessEnvironment>
#include <QString>

// Where the server's windows can go. Qt aborts when it finds no platform to run on, so the choice
// is made from the environment before the application object exists.
namespace WindowPlatform {

// True when Qt would find no display: no platform is named in QT_QPA_PLATFORM and neither an X11
// nor a Wayland display is set. The server then runs on the offscreen platform.
bool DisplayMissing(const QProcessEnvironment &environment);

// Whether windows on the named Qt platform reach a screen; offscreen and minimal draw nowhere.
bool ReachesScreen(const QString &platformName);

} // namespace WindowPlatform
