#pragma once

#include "core/App.h"

class QObject;
class UnzipAlert;

namespace ReceptionWiring {

// Plugs the unzip thread and the upload listener into app's start-up, owned by owner; the listener
// is attached to app's listener link. alert shows the unzip thread's failures and must outlive
// owner.
void Plug(App &app, QObject *owner, UnzipAlert &alert);

} // namespace ReceptionWiring
