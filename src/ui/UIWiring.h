#pragma once

#include "core/App.h"

class QObject;

namespace UIWiring {

// Shows the main window and plugs the interface thread and the debug page into start-up; owner
// keeps the thread alive.
void Plug(StartupWiring &wiring, QObject *owner, ServerState &state);

} // namespace UIWiring
