#include "reception/ConnectionAcceptor.h"

#include "core/DebugLog.h"

#include <cerrno>
#include <cstring>
#include <utility>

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

} // namespace

ConnectionAcceptor::ConnectionAcceptor(qintptr listening, DebugLog &debugLog)
    : log(debugLog), notifier(listening, QSocketNotifier::Read) {
    retry.setSingleShot(true);
    retry.setInterval(kRetryMs);
    connect(&notifier, &QSocketNotifier::activated, this, &ConnectionAcceptor::AcceptWaiting);
    connect(&retry, &QTimer::timeout, this, [this] { notifier.setEnabled(!paused); });
}

void ConnectionAcceptor::Pause() {
    paused = true;
    notifier.setEnabled(false);
}

void ConnectionAcceptor::Resume() {
    paused = false;
    retry.stop();
    notifier.setEnabled(true);
}

void ConnectionAcceptor::AcceptWaiting() {
    const int listening = int(notifier.socket());
    while (!paused) {
        const int handle = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (handle >= 0) {
            lackLogged = false;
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
            if (!std::exchange(lackLogged, true))
                Log(QStringLiteral("accepting paused: "), error);
            WaitForDescriptors();
            return;
        case AcceptFailure::Fatal:
            Log(QStringLiteral("accepting failed: "), error);
            notifier.setEnabled(false);
            emit failed();
            return;
        }
    }
}

void ConnectionAcceptor::Log(const QString &text, int error) {
    log.Report(text + QString::fromLocal8Bit(std::strerror(error)), 0);
}

void ConnectionAcceptor::WaitForDescriptors() {
    notifier.setEnabled(false);
    retry.start();
}
