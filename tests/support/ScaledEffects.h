#pragma once

#include "core/ServerState.h"

namespace qvtest {

// The real outside effects with every wait of the server's threads scaled, so that tests run long
// periods quickly.
inline OutsideEffects ScaledEffects(double timeScale) {
    OutsideEffects effects;
    effects.timeScale = timeScale;
    return effects;
}

} // namespace qvtest
