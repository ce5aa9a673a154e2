#pragma once

#include "core/App.h"

class QObject;

namespace ServiceWiring {

// Plugs the central-service thread and the login thread into app's start-up; owner keeps them
// alive. The central-service thread is attached to app's service link and moves app's listener.
void Plug(App &app, QObject *owner);

} // namespace ServiceWiring
