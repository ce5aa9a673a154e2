/*
 * Reads the soft limit on open files, then lists /proc/self/fd and counts the open descriptors
 * numbered below that limit; free is the limit less that count. A failed limit query or listing
 * returns its errno with free at 0.
 */
#include "reception/upload/FreeDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <dirent.h>
#include <sys/resource.h>

DescriptorCount CountFreeDescriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {0, 0, errno};
    DescriptorCount count;
    // An unlimited or larger soft limit is clamped to INT_MAX.
    count.limit = int(std::min<rlim_t>(limit.rlim_cur, rlim_t(std::numeric_limits<int>::max())));
    DIR *open = ::opendir("/proc/self/fd");
    if (!open)
        return {0, count.limit, errno};
    int below = 0;
    while (const dirent *entry = ::readdir(open)) {
        const int descriptor = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && descriptor < count.limit)
            ++below;
    }
    ::closedir(open);
    // The listing's own descriptor is free again.
    count.free = std::max(0, count.limit - (below - 1));
    return count;
}
