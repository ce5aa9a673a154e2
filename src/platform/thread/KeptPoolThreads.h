#pragma once

#include <functional>

class QThreadPool;

// A QThreadPool never runs a task whose thread could not start, and whoever waits for that task
// waits for good: Qt's raster painting waits on the global pool for the parts of a fill it hands
// out, and the steps run with QtConcurrent wait on it too. Keep starts every thread the pool may
// have and keeps them (no expiry), so that no task handed to it later needs a thread to start:
// each goes to an idle thread or waits for a busy one.
namespace KeptPoolThreads {

// How long Keep waits between tries while no thread can start.
constexpr int kRetryMs = 100;

// Starts and keeps pool's threads. While no thread can start it waits, calling lacking once with
// the system's reason.
void Keep(QThreadPool &pool, const std::function<void(int error)> &lacking);

} // namespace KeptPoolThreads
