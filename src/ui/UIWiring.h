#pragma once

#include "core/App.h"

class QObject;

namespace UIWiring {

// Makes the main window for app, which keeps it, and plugs the window's showing, the interface
// thread and the debug page into start-up; owner keeps the thread alive.
void Plug(App &app, QObject *owner);

} // namespace UIWiring
