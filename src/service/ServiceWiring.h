#pragma once

#include "core/App.h"

class QObject;

namespace ServiceWiring {

// Plugs the central-service thread and the login thread into start-up; owner keeps them alive.
void Plug(StartupWiring &wiring, QObject *owner, ServerState &state);

} // namespace ServiceWiring
