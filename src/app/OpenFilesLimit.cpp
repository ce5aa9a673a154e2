#include "OpenFilesLimit.h"

#include "core/StartupError.h"
#include "reception/upload/ConnectionAcceptor.h"

#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>

namespace {

// The descriptors that start-up opens once Qt is up and holds while it serves, measured: the two
// lock files, the pipe that turns a quit signal into an event, the listening socket, and Qt's D-Bus
// connection (its thread's wake-up and its socket to the bus).
constexpr int kOpenedAfterQt = 7;
// What Qt holds once the application is made, measured: two wake-ups that its D-Bus thread makes,
// one for each thread of the global pool, which start before anything else; on a screen also the
// display connection, its event reader's wake-up and the icon theme's cache.
constexpr int kHeldByQtsDBusThread = 2;
constexpr int kHeldForAScreen = 3;

rlim_t SystemCeiling() {
    unsigned long long ceiling = 0;
    if (std::FILE *file = std::fopen("/proc/sys/fs/nr_open", "re")) {
        if (std::fscanf(file, "%llu", &ceiling) != 1)
            ceiling = 0;
        std::fclose(file);
    }
    return rlim_t(ceiling);
}

// The numbers of the descriptors open now, or the system's reason why they cannot be listed.
struct OpenDescriptors {
    std::vector<int> numbers;
    int error = 0;
};

OpenDescriptors ListOpen() {
    DIR *listing = ::opendir("/proc/self/fd");
    if (!listing)
        return {{}, errno};
    OpenDescriptors open;
    while (const dirent *entry = ::readdir(listing)) {
        const int number = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && number != ::dirfd(listing))
            open.numbers.push_back(number);
    }
    ::closedir(listing);
    return open;
}

// The descriptors open now, by number. All below the limit when the listing cannot be opened for
// want of one; where it cannot be opened for another reason (no /proc), they are unknown.
std::optional<std::vector<int>> OpenNow(int limit) {
    OpenDescriptors open = ListOpen();
    if (open.error == 0)
        return std::move(open.numbers);
    if (open.error != EMFILE)
        return std::nullopt;
    std::vector<int> all(std::size_t(limit), 0);
    std::iota(all.begin(), all.end(), 0);
    return all;
}

// How many of the descriptors open take room under limit: an inherited one may lie above it.
int OpenBelow(const std::vector<int> &open, int limit) {
    return int(std::count_if(open.begin(), open.end(), [limit](int number) { return number < limit; }));
}

// The least limit under which a server that holds the open descriptors and `held` more has room for
// an upload while it listens; sought downwards from one that surely serves, as room does not grow
// with every step of the limit.
int LeastServing(const std::vector<int> &open, int held) {
    int least = ConnectionAcceptor::LeastLimit(int(open.size()) + held);
    while (least > 1 && ConnectionAcceptor::Serves(least - 1, OpenBelow(open, least - 1) + held))
        --least;
    return least;
}

// Stops start-up where a server that holds the open descriptors and `held` more has no room for an
// upload under the soft limit while it listens.
void RefuseUnlessServes(int limit, const std::vector<int> &open, int held) {
    if (ConnectionAcceptor::Serves(limit, OpenBelow(open, limit) + held))
        return;
    throw StartupError(QStringLiteral("The limit on open files (%1) is too low to receive an upload: the "
                                      "server needs at least %2 (LimitNOFILE= in its service unit, "
                                      "ulimit -n in a shell)")
                           .arg(limit)
                           .arg(LeastServing(open, held)));
}

// The soft limit on open files, within an int.
int SoftLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw StartupError(QStringLiteral("Cannot read the limit on open files: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    return int(std::min<rlim_t>(limit.rlim_cur, rlim_t(std::numeric_limits<int>::max())));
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

void CheckOpenFilesLimitBeforeQt(bool onAScreen) {
    const int limit = SoftLimit();
    const int heldByQt = kHeldByQtsDBusThread + QThreadPool::globalInstance()->maxThreadCount() +
                         (onAScreen ? kHeldForAScreen : 0);
    RefuseUnlessServes(limit, OpenNow(limit).value_or(std::vector<int>{0, 1, 2}), heldByQt + kOpenedAfterQt);
}

void CheckOpenFilesLimit() {
    const int limit = SoftLimit();
    // Unlisted for want of /proc, the limit is left to the listener, which says so when it cannot
    // count either.
    if (const std::optional<std::vector<int>> open = OpenNow(limit))
        RefuseUnlessServes(limit, *open, kOpenedAfterQt);
}
