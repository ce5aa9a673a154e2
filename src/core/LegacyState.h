/*
 * Gives access to the single process-wide ServerState, which is created on first use.
 */
#pragma once

#include "core/ServerState.h"

ServerState &LegacyState();
