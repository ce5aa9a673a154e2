#include "service/PeriodicThreads.h"
#include "core/LegacyState.h"

#include "core/Globals.h"

int PeriodicThreads::Period() {
    return LegacyState().log.DEBUGMODE ? kDebugPeriodMs : kPeriodMs;
}
