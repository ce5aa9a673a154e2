#pragma once

#include "core/App.h"

class QObject;

namespace UIWiring {

// Makes and shows the main window for state and plugs the interface thread and the debug page into
// start-up; the wiring keeps the window, owner keeps the thread alive.
void Plug(StartupWiring &wiring, QObject *owner, ServerState &state);

} // namespace UIWiring
