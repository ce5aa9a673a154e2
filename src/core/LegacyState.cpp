#include "core/LegacyState.h"

// One ServerState per process, built on the first call.
ServerState &LegacyState() {
    static ServerState state;
    return state;
}
