#pragma once

#include "core/App.h"

class QObject;
class UnzipAlert;

namespace ReceptionWiring {

// Plugs the unzip thread and the upload listener into start-up, owned by owner. alert shows the
// unzip thread's failures and must outlive owner.
void Plug(StartupWiring &wiring, QObject *owner, ServerState &state, UnzipAlert &alert);

} // namespace ReceptionWiring
