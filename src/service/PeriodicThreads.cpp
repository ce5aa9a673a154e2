#include "service/PeriodicThreads.h"

// Selects one of the two fixed periods from the mode flag.
int PeriodicThreads::Period(bool debugMode) {
    return debugMode ? kDebugPeriodMs : kPeriodMs;
}
