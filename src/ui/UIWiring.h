#pragma once

#include "core/App.h"

class QObject;

namespace UIWiring {

// Makes and shows the main window for app, which keeps it, and plugs the interface thread and the
// debug page into start-up; owner keeps the thread alive.
void Plug(App &app, QObject *owner);

} // namespace UIWiring
