#pragma once

// How long the login and port-check threads sleep between their commands.
namespace PeriodicThreads {
constexpr int kPeriodMs = 600000;
constexpr int kDebugPeriodMs = 30000;

// The period for the mode: shorter in debug mode.
int Period(bool debugMode);
} // namespace PeriodicThreads
