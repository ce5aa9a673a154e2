#include "reception/ConnectionAcceptor.h"

#include "core/DebugLog.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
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

// 0 when a connection's descriptors could be opened now, else the reason why not. Duplicating the
// listening socket asks for a descriptor without touching any file.
int CheckFreeDescriptors(int listening) {
    std::array<int, ConnectionAcceptor::kDescriptorsPerConnection> held{};
    std::size_t opened = 0;
    int error = 0;
    for (; opened < held.size(); ++opened) {
        held[opened] = ::fcntl(listening, F_DUPFD_CLOEXEC, 0);
        if (held[opened] < 0) {
            error = errno;
            break;
        }
    }
    for (std::size_t i = 0; i < opened; ++i)
        ::close(held[i]);
    return error;
}

} // namespace

ConnectionAcceptor::ConnectionAcceptor(qintptr listening, DebugLog &debugLog)
    : log(debugLog), notifier(listening, QSocketNotifier::Read) {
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

void ConnectionAcceptor::AcceptWaiting() {
    const int listening = int(notifier.socket());
    while (!paused && HaveRoom()) {
        const int handle = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (handle >= 0) {
            emit accepted(handle);
            continue;
        }
        const int error = errno;
        switch (Classify(error)) {
        case AcceptFailure::Drained:
            return;
        case AcceptFailure::ConnectionLost:
            continue;
        case AcceptFailure::LackOfResources:
            WaitForRoom(error);
            return;
        case AcceptFailure::Fatal:
            Log(QStringLiteral("accepting failed: "), error);
            notifier.setEnabled(false);
            emit failed();
            return;
        }
    }
}

bool ConnectionAcceptor::HaveRoom() {
    const int error = CheckFreeDescriptors(int(notifier.socket()));
    if (error != 0) {
        WaitForRoom(error);
        return false;
    }
    lacking = false;
    return true;
}

void ConnectionAcceptor::WaitForRoom(int error) {
    if (!std::exchange(lacking, true))
        Log(QStringLiteral("accepting paused: "), error);
    notifier.setEnabled(false);
    retry.start();
}

// Accepting goes on only once descriptors are free again.
void ConnectionAcceptor::RetryAfterWait() {
    if (!paused && HaveRoom()) {
        retry.stop();
        notifier.setEnabled(true);
    }
}

void ConnectionAcceptor::Log(const QString &text, int error) {
    log.Report(text + QString::fromLocal8Bit(std::strerror(error)), 0);
}
