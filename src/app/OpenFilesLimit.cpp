#include "OpenFilesLimit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>

namespace {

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
