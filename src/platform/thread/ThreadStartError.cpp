#include "platform/thread/ThreadStartError.h"

#include <pthread.h>

int ThreadStartError() {
    pthread_t probe{};
    const int error = ::pthread_create(
        &probe, nullptr, [](void *) -> void * { return nullptr; }, nullptr);
    if (error == 0)
        ::pthread_join(probe, nullptr);
    return error;
}
