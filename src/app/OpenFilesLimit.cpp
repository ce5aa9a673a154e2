#include "OpenFilesLimit.h"

#include "core/StartupError.h"
#include "reception/upload/ConnectionAcceptor.h"
#include "reception/upload/FreeDescriptors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>

namespace {

// The descriptors that start-up opens after the check and holds while it serves, measured: the two
// lock files, the pipe that turns a quit signal into an event, the listening socket, and Qt's D-Bus
// connection (its thread's wake-up and its socket to the bus).
constexpr int kOpenedAfterTheCheck = 7;

rlim_t SystemCeiling() {
    unsigned long long ceiling = 0;
    if (std::FILE *file = std::fopen("/proc/sys/fs/nr_open", "re")) {
        if (std::fscanf(file, "%llu", &ceiling) != 1)
            ceiling = 0;
        std::fclose(file);
    }
    return rlim_t(ceiling);
}

} // namespace

void RaiseOpenFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY && (wanted = SystemCeiling()) == 0)
        return;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::fprintf(stderr, "quorvanta-server: cannot raise the open files limit: %s\n",
                     std::strerror(errno));
}

void CheckOpenFilesLimit() {
    const DescriptorCount count = CountFreeDescriptors();
    // Uncounted, the limit is left to the listener, which says so when it cannot count either.
    if (count.error != 0)
        return;
    const int held = count.limit - count.free + kOpenedAfterTheCheck;
    if (ConnectionAcceptor::Serves(count.limit, held))
        return;
    throw StartupError(QStringLiteral("The limit on open files (%1) is too low to receive an upload: the "
                                      "server needs at least %2 (LimitNOFILE= in its service unit, "
                                      "ulimit -n in a shell)")
                           .arg(count.limit)
                           .arg(ConnectionAcceptor::LeastLimit(held)));
}
