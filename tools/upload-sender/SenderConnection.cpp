/*
 * Wraps a QSslSocket so that the upload sender can be written as coroutines. Every socket signal
 * that can change what a waiter sees is forwarded as activity(). Each awaitable method is a
 * WaitUntil loop that re-checks its condition after each activity, or when its remaining time runs
 * out, using NextActivity to suspend. TakeIncoming collects incoming bytes both raw and split into
 * time-stamped lines, which NextLine hands out in order.
 */
#include "SenderConnection.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace {
constexpr qint64 kChunk = 1 << 20;
// Little is queued and it goes in small writes: the TLS layer copies its whole queue around on
// every pass, so large queues cost far more than they save.
constexpr qint64 kMaxQueued = qint64{64} * 1024;
// 16 KiB is the largest plaintext one TLS record carries.
constexpr qsizetype kRecordSize = qsizetype{16} * 1024;

// Resumes the awaiting coroutine after the connection's next activity() or when the time is up,
// whichever comes first. The resumption is posted, so it never runs inside a socket's signal.
class NextActivity {
public:
    NextActivity(SenderConnection *watched, std::chrono::milliseconds limit)
        : connection(watched), timeout(limit), state(std::make_shared<State>()) {}
    // Always suspends; WaitUntil has already checked its condition before awaiting.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        state->handle = awaiting;
        // The slots hold only a weak reference, so one that fires after the awaiter has gone does
        // nothing.
        const std::weak_ptr<State> weak = state;
        const auto wake = [weak, target = connection] {
            if (const auto woken = weak.lock())
                Wake(*woken, target);
        };
        state->activity = QObject::connect(connection, &SenderConnection::activity, connection, wake);
        state->timer.setSingleShot(true);
        QObject::connect(&state->timer, &QTimer::timeout, connection, wake);
        state->timer.start(timeout);
    }
    void await_resume() const noexcept {}

private:
    struct State {
        QTimer timer;
        QMetaObject::Connection activity;
        std::coroutine_handle<> handle;
        bool woken = false;
    };

    // Both the signal and the timer may fire before the posted resume runs; woken makes sure the
    // coroutine is resumed once.
    static void Wake(State &state, SenderConnection *target) {
        if (state.woken)
            return;
        state.woken = true;
        QObject::disconnect(state.activity);
        state.timer.stop();
        // Queued, so the coroutine never runs inside a socket signal handler.
        QMetaObject::invokeMethod(
            target, [resume = state.handle] { resume.resume(); }, Qt::QueuedConnection);
    }

    SenderConnection *connection;
    std::chrono::milliseconds timeout;
    std::shared_ptr<State> state;
};
} // namespace

SenderConnection::SenderConnection() {
    connect(&socket, &QSslSocket::readyRead, this, &SenderConnection::TakeIncoming);
    connect(&socket, &QSslSocket::encrypted, this, &SenderConnection::activity);
    connect(&socket, &QSslSocket::encryptedBytesWritten, this, &SenderConnection::activity);
    connect(&socket, &QSslSocket::disconnected, this, &SenderConnection::activity);
    // An error text already set, here or by Open or SendFile, is not overwritten, so the first
    // cause is kept.
    connect(&socket, &QSslSocket::errorOccurred, this, [this] {
        if (error.isEmpty())
            error = socket.errorString();
        emit activity();
    });
    connect(&socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &) {
        // Verification errors are ignored only when a certificate file was given and the peer
        // presents exactly that certificate. Any other certificate leaves the errors in place and
        // the handshake fails.
        if (!accepted.isNull() && socket.peerCertificate() == accepted)
            socket.ignoreSslErrors();
    });
}

SenderConnection::~SenderConnection() {
    socket.abort();
}

QCoro::Task<bool> SenderConnection::Open(const SenderEndpoint &endpoint, Timeout timeout) {
    if (!endpoint.certificateFile.isEmpty()) {
        const auto certificates = QSslCertificate::fromPath(endpoint.certificateFile);
        if (certificates.isEmpty()) {
            error = QStringLiteral("no certificate in ") + endpoint.certificateFile;
            co_return false;
        }
        accepted = certificates.first();
    } else {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    // The clock starts before connecting, so line times include the handshake.
    clock.start();
    socket.connectToHostEncrypted(endpoint.host, endpoint.port);
    // The unconnected state means the connect or the handshake failed, which ends the wait early.
    const bool settled = co_await WaitUntil(
        [this] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; },
        timeout);
    if (!settled && error.isEmpty())
        error = QStringLiteral("TLS handshake timed out");
    co_return socket.isEncrypted();
}

bool SenderConnection::IsOpen() const {
    return socket.state() == QAbstractSocket::ConnectedState;
}

void SenderConnection::Send(const QByteArray &bytes) {
    socket.write(bytes);
}

QCoro::Task<bool> SenderConnection::SendFile(const QString &path, qint64 offset, qint64 count,
                                             Timeout stallTimeout) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
        error = QStringLiteral("cannot read ") + path;
        co_return false;
    }
    qint64 left = count;
    while (left > 0) {
        const QByteArray chunk = file.read(std::min(left, kChunk));
        if (chunk.isEmpty()) {
            error = QStringLiteral("file ended early: ") + path;
            co_return false;
        }
        if (!IsOpen())
            co_return false;
        for (qsizetype at = 0; at < chunk.size(); at += kRecordSize)
            socket.write(chunk.constData() + at, std::min(kRecordSize, chunk.size() - at));
        left -= chunk.size();
        // After each chunk, waits until less than 64 KiB is queued, plaintext and encrypted
        // together. stallTimeout bounds each wait separately. A close also ends the wait and is
        // caught by the next IsOpen check.
        const bool room = co_await WaitUntil(
            [this] {
                return !IsOpen() || socket.bytesToWrite() + socket.encryptedBytesToWrite() < kMaxQueued;
            },
            stallTimeout);
        if (!room) {
            error = QStringLiteral("sending stalled");
            co_return false;
        }
    }
    co_return IsOpen();
}

QCoro::Task<bool> SenderConnection::Drain(Timeout timeout) {
    co_return co_await WaitUntil(
        [this] { return !IsOpen() || socket.bytesToWrite() + socket.encryptedBytesToWrite() == 0; }, timeout);
}

QCoro::Task<std::optional<ReceivedLine>> SenderConnection::NextLine(Timeout timeout) {
    // Lines that arrived before a close are still handed out; the result is nullopt only when none
    // is left.
    co_await WaitUntil([this] { return !lines.empty() || !IsOpen(); }, timeout);
    if (lines.empty())
        co_return std::nullopt;
    ReceivedLine line = lines.front();
    lines.pop_front();
    co_return line;
}

QCoro::Task<bool> SenderConnection::WaitClosed(Timeout timeout) {
    co_return co_await WaitUntil([this] { return !IsOpen(); }, timeout);
}

QCoro::Task<bool> SenderConnection::WaitUntil(std::function<bool()> pred, Timeout timeout) {
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        if (deadline.hasExpired())
            co_return false;
        // Waits at most the remaining time but at least 1 ms, so a deadline about to expire still
        // gets one more pass.
        co_await NextActivity(this, std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    }
    co_return true;
}

void SenderConnection::Close() {
    socket.disconnectFromHost();
}

void SenderConnection::Abort() {
    socket.abort();
}

void SenderConnection::TakeIncoming() {
    // received keeps every byte as it came, including an unfinished last line.
    const QByteArray bytes = socket.readAll();
    received += bytes;
    partialLine += bytes;
    qsizetype end;
    while ((end = partialLine.indexOf('\n')) >= 0) {
        // Time stamped in ms since Open started the clock.
        lines.push_back({partialLine.left(end), clock.elapsed()});
        partialLine.remove(0, end + 1);
    }
    emit activity();
}
