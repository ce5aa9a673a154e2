#include "service/PeriodicThreads.h"

#include "core/Globals.h"

int PeriodicThreads::Period() {
    return Globals::DEBUGMODE ? kDebugPeriodMs : kPeriodMs;
}
