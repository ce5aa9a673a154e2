#include "reception/upload/ConnectionAcceptor.h"

#include "core/DebugLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

enum class AcceptFailure {
    Drained,         // nothing more is waiting
    ConnectionLost,  // that connection failed before it was taken; others may be waiting
    LackOfResources, // no descriptor or memory for now
    Fatal,
};

AcceptFailure Classify(int error) {
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return AcceptFailure::Drained;
    // Besides interruptions, errors of the network that the system passes on for a connection it
    // could not complete.
    case EINTR:
    case ECONNABORTED:
    case EPERM:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
    case ETIMEDOUT:
        return AcceptFailure::ConnectionLost;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptFailure::LackOfResources;
    default:
        return AcceptFailure::Fatal;
    }
}

struct DescriptorCount {
    int free = 0;
    int limit = 0;
    // Why the count could not be made; 0 when it was.
    int error = 0;
};

// The descriptors free below the soft limit, counted from the process's open ones without opening
// any but the one that lists them, so that the count itself never takes the last one another
// thread needs.
DescriptorCount CountFreeDescriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {0, 0, errno};
    DescriptorCount count;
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

} // namespace

int ConnectionAcceptor::ReservedDescriptors(int limit, int threadsYetToStart) {
    return threadsYetToStart +
           std::clamp(limit / kFilesShareOfLimit, kMinimumFilesForOwnWork, kMaximumFilesForOwnWork);
}

ConnectionAcceptor::ConnectionAcceptor(qintptr listening, DebugLog &debugLog, Listener listenerCalls)
    : log(debugLog), listener(std::move(listenerCalls)), notifier(listening, QSocketNotifier::Read) {
    retry.setSingleShot(true);
    retry.setInterval(kRetryMs);
    connect(&notifier, &QSocketNotifier::activated, this, &ConnectionAcceptor::AcceptWaiting);
    connect(&retry, &QTimer::timeout, this, &ConnectionAcceptor::RetryAfterWait);
}

void ConnectionAcceptor::Pause() {
    paused = true;
    notifier.setEnabled(false);
}

void ConnectionAcceptor::Resume() {
    paused = false;
    if (lacking) {
        RetryAfterWait();
        return;
    }
    notifier.setEnabled(true);
}

// The descriptors are counted once for as many connections as they leave room for. At most
// kMostAtOnce connections are taken in one go, so that a long queue refilled as fast as it is
// taken holds up nothing else on the main loop; the notifier fires again for the rest.
void ConnectionAcceptor::AcceptWaiting() {
    const int listening = int(notifier.socket());
    for (int room = 0, taken = 0; !paused && taken < kMostAtOnce; ++taken) {
        if (room == 0 && (room = Room()) == 0)
            return;
        const int handle = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (handle >= 0) {
            --room;
            emit accepted(handle);
            continue;
        }
        const int error = errno;
        switch (Classify(error)) {
        case AcceptFailure::Drained:
            // Every waiting connection was taken: a shortage, if there was one, has passed.
            shortageLogged = false;
            return;
        case AcceptFailure::ConnectionLost:
            continue;
        case AcceptFailure::LackOfResources:
            WaitForRoom(QString::fromLocal8Bit(std::strerror(error)));
            return;
        case AcceptFailure::Fatal:
            log.Report(QStringLiteral("accepting failed: ") + QString::fromLocal8Bit(std::strerror(error)),
                       0);
            notifier.setEnabled(false);
            emit failed();
            return;
        }
    }
}

int ConnectionAcceptor::Room() {
    const DescriptorCount count = CountFreeDescriptors();
    if (count.error != 0) {
        WaitForRoom(QString::fromLocal8Bit(std::strerror(count.error)));
        return 0;
    }
    const int reserved = ReservedDescriptors(count.limit, listener.threadsYetToStart());
    const int room = (count.free - reserved) / kDescriptorsPerConnection;
    if (room <= 0) {
        WaitForRoom(QStringLiteral("%1 of %2 descriptors free, %3 kept for the server's own work")
                        .arg(count.free)
                        .arg(count.limit)
                        .arg(reserved));
        return 0;
    }
    return room;
}

// A connection that has sent nothing makes room first; the acceptor then waits for it to end
// (Resume) without a word.
void ConnectionAcceptor::WaitForRoom(const QString &reason) {
    lacking = true;
    notifier.setEnabled(false);
    retry.start();
    if (listener.closeSilentConnection())
        return;
    if (!std::exchange(shortageLogged, true))
        log.Report(QStringLiteral("accepting paused: ") + reason, 0);
}

// Accepting goes on only once descriptors are free again.
void ConnectionAcceptor::RetryAfterWait() {
    if (!paused && Room() > 0) {
        lacking = false;
        retry.stop();
        notifier.setEnabled(true);
    }
}
