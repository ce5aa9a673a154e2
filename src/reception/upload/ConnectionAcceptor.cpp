#include "reception/upload/ConnectionAcceptor.h"

#include "core/DebugLog.h"
#include "reception/upload/ConnectionThreads.h"
#include "reception/upload/FreeDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Whether the system let the connection through only because its hold on silent peers ran out:
// nothing has arrived, and the system had to repeat its part of the TCP handshake to see the peer
// still there. A connection whose peer sent data is let through as the data arrives, with it.
bool SilentThroughTheHold(int handle) {
    int waiting = 0;
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::ioctl(handle, FIONREAD, &waiting) == 0 && waiting == 0 &&
           ::getsockopt(handle, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_total_retrans > 0;
}

} // namespace

int ConnectionAcceptor::ReservedDescriptors(int limit, int threadsYetToStart) {
    return threadsYetToStart +
           std::clamp(limit / kFilesShareOfLimit, kMinimumFilesForOwnWork, kMaximumFilesForOwnWork);
}

// The connection threads start with the first connection, so their wake-ups are reserved until then.
bool ConnectionAcceptor::Serves(int limit, int held) {
    const int free = limit - held;
    return free - ReservedDescriptors(limit, ConnectionThreads::CountUnderLimit(limit)) >=
           kDescriptorsPerConnection;
}

// Room does not grow with every step of the limit (the reserve and the threads grow in steps), so
// the least limit is sought downwards from one that surely serves.
int ConnectionAcceptor::LeastLimit(int held) {
    int least =
        held + kDescriptorsPerConnection + kMaximumFilesForOwnWork + ConnectionThreads::kMaximumThreads;
    while (least > 1 && Serves(least - 1, held))
        --least;
    return least;
}

ConnectionAcceptor::ConnectionAcceptor(qintptr listening, DebugLog &debugLog, Listener listenerCalls)
    : log(debugLog), listener(std::move(listenerCalls)), notifier(listening, QSocketNotifier::Read) {
    retry.setSingleShot(true);
    retry.setInterval(kRetryMs);
    const int seconds = kSilenceHeldBackS;
    if (::setsockopt(int(listening), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0)
        log.Report(QStringLiteral("cannot hold back connections that send nothing: ") +
                       QString::fromLocal8Bit(std::strerror(errno)),
                   0);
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

// The descriptors are counted once for as many connections as they leave room for. A connection
// that has sent nothing through the system's hold is closed as it is taken, without a descriptor
// counted, an object made or a handshake begun: a flood of such peers goes as fast as it comes. At
// most kMostAtOnce connections are taken in one go, so that a long queue refilled as fast as it is
// taken holds up nothing else on the main loop; the notifier fires again for the rest.
void ConnectionAcceptor::AcceptWaiting() {
    const int listening = int(notifier.socket());
    for (int room = 0, taken = 0; !paused && taken < kMostAtOnce; ++taken) {
        if (room == 0 && (room = Room()) == 0)
            return;
        const int handle = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (handle >= 0 && SilentThroughTheHold(handle)) {
            ::close(handle);
            continue;
        }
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

// A connection whose peer has stalled makes room first; the acceptor then waits for it to end
// (Resume) without a word.
void ConnectionAcceptor::WaitForRoom(const QString &reason) {
    lacking = true;
    notifier.setEnabled(false);
    retry.start();
    if (listener.closeStalledConnection())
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
