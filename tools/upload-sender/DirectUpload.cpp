/*
 * Runs one upload over a plain blocking socket and OpenSSL, with no event loop. UploadDirect opens
 * a BlockingSocket and starts a DirectSession on its descriptor. Exchange then sends the header,
 * reads the offset answer and streams the rest of the file through one reused buffer; unless the
 * connection is to be cut early, it also reads answers up to "complete". Every error is thrown as
 * Failure and caught once in UploadDirect, which stores it as the outcome's error text. Leave ends
 * an early-cut connection right after the last byte, by close_notify and FIN, by plain FIN or by
 * reset.
 */
#include "DirectUpload.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <linux/sockios.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace UploadSender {

namespace {
constexpr qint64 kChunk = qint64{1} << 20;

// One deleter for every OpenSSL type used here, chosen by overload, so each SslPtr frees its
// object with the matching call.
struct SslFree {
    void operator()(SSL *ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
    void operator()(X509 *certificate) const { X509_free(certificate); }
    void operator()(BIO *bio) const { BIO_free(bio); }
};
template <typename T> using SslPtr = std::unique_ptr<T, SslFree>;

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Attaches the text of the oldest error on OpenSSL's error queue.
[[noreturn]] void FailWithSslError(const std::string &what) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    throw Failure(what + ": " + text.data());
}

// A connected TCP socket with send and receive time-outs, closed on destruction.
class BlockingSocket {
public:
    BlockingSocket(const SenderEndpoint &endpoint, std::chrono::milliseconds timeout) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const std::string port = std::to_string(endpoint.port);
        if (getaddrinfo(endpoint.host.toUtf8().constData(), port.c_str(), &hints, &found) != 0)
            throw Failure("cannot resolve " + endpoint.host.toStdString());
        const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
        // Tries each resolved address in turn until one connects. A socket that fails to connect
        // is closed before the next try, and descriptor stays -1 if none succeeds.
        for (const addrinfo *at = found; at != nullptr && descriptor < 0; at = at->ai_next) {
            descriptor = socket(at->ai_family, at->ai_socktype, at->ai_protocol);
            if (descriptor >= 0 && connect(descriptor, at->ai_addr, at->ai_addrlen) != 0) {
                close(descriptor);
                descriptor = -1;
            }
        }
        if (descriptor < 0)
            throw Failure("cannot connect to " + endpoint.host.toStdString() + ':' + port);
        // Splits the time-out into seconds and microseconds: 1500 ms gives {1, 500000}. With these
        // set, a blocked read or write gives up instead of hanging, and OpenSSL reports that as a
        // failed read or write.
        const timeval limit{timeout.count() / 1000, (timeout.count() % 1000) * 1000};
        setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    ~BlockingSocket() { close(descriptor); }
    BlockingSocket(const BlockingSocket &) = delete;
    BlockingSocket &operator=(const BlockingSocket &) = delete;
    int Descriptor() const { return descriptor; }

    // Sends a FIN and reads what still comes until the server closes too, so that no unread byte
    // turns the close into a reset.
    void FinishSending() const {
        ::shutdown(descriptor, SHUT_WR);
        std::array<char, 4096> discarded{};
        // Stops when the server closes (0), or on an error or the receive time-out (-1).
        while (::read(descriptor, discarded.data(), discarded.size()) > 0) {
        }
    }

    // Waits until the server's system has acknowledged every byte sent, then makes the close a reset.
    void ResetOnClose(std::chrono::milliseconds timeout) const {
        QElapsedTimer waited;
        waited.start();
        int unacknowledged = 0;
        // SIOCOUTQ gives the bytes still in the socket's send queue, which includes those not yet
        // acknowledged. It is polled every millisecond until the queue is empty or the time is up.
        while (::ioctl(descriptor, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
            if (waited.hasExpired(timeout.count()))
                throw Failure("the server acknowledged not every byte in time");
            ::usleep(1000);
        }
        // A linger of zero time makes the later close, in the destructor, drop the connection with
        // a reset instead of a FIN.
        const linger reset{1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }

private:
    int descriptor = -1;
};

// The TLS session on a blocking socket, with line reading for the server's answers.
class DirectSession {
public:
    DirectSession(int descriptor, const QString &certificateFile)
        : context(SSL_CTX_new(TLS_client_method())) {
        if (!context)
            FailWithSslError("cannot create a TLS context");
        ssl.reset(SSL_new(context.get()));
        // The handshake runs blocking, bounded by the socket's time-outs. The session never closes
        // the descriptor; BlockingSocket does.
        if (!ssl || SSL_set_fd(ssl.get(), descriptor) != 1 || SSL_connect(ssl.get()) != 1)
            FailWithSslError("TLS handshake failed");
        // Without a certificate file no comparison is made, so any server certificate is taken.
        if (!certificateFile.isEmpty())
            CheckPeer(certificateFile);
    }

    void Write(const char *bytes, size_t count) {
        size_t written = 0;
        // Partial writes are not enabled, so a blocking SSL_write_ex sends all count bytes or
        // fails. Zero-length writes are skipped.
        if (count > 0 && SSL_write_ex(ssl.get(), bytes, count, &written) != 1)
            FailWithSslError("sending failed");
    }

    // Sends the TLS close_notify alert.
    void SendCloseNotify() { SSL_shutdown(ssl.get()); }

    // The next line without its line end; empty when the connection ends first.
    std::optional<QByteArray> NextLine() {
        qsizetype end;
        // Bytes after the last newline stay in pending for the next call. Only the '\n' is
        // removed, so a '\r' before it stays in the line.
        while ((end = pending.indexOf('\n')) < 0) {
            std::array<char, 4096> buffer{};
            size_t count = 0;
            // A closed connection, a TLS error and the receive time-out all end the wait the same
            // way.
            if (SSL_read_ex(ssl.get(), buffer.data(), buffer.size(), &count) != 1)
                return std::nullopt;
            pending.append(buffer.data(), qsizetype(count));
        }
        QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        return line;
    }

private:
    // Accepts only the server certificate in the given PEM file.
    void CheckPeer(const QString &certificateFile) {
        const SslPtr<BIO> file(BIO_new_file(certificateFile.toLocal8Bit().constData(), "r"));
        const SslPtr<X509> expected(file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)
                                         : nullptr);
        if (!expected)
            throw Failure("no certificate in " + certificateFile.toStdString());
        const SslPtr<X509> peer(SSL_get1_peer_certificate(ssl.get()));
        // X509_cmp compares the whole certificate, so only this exact certificate passes, not
        // another one for the same name.
        if (!peer || X509_cmp(peer.get(), expected.get()) != 0)
            throw Failure("the server's certificate is not the one given");
    }

    // Declared before ssl, so it is freed after the SSL object that refers to it.
    SslPtr<SSL_CTX> context;
    SslPtr<SSL> ssl;
    QByteArray pending;
};

void SendFileFrom(DirectSession &session, const QString &path, qint64 offset, qint64 count) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        throw Failure("cannot read " + path.toStdString());
    // One buffer of kChunk bytes (1 MiB) serves every read, so memory stays fixed whatever the
    // file size.
    std::vector<char> buffer(kChunk);
    for (qint64 left = count; left > 0;) {
        const qint64 read = file.read(buffer.data(), std::min(left, kChunk));
        if (read <= 0)
            throw Failure("file ended early: " + path.toStdString());
        session.Write(buffer.data(), size_t(read));
        left -= read;
    }
}

// Ends the connection as end says, right after the last byte, without waiting for an answer.
void Leave(DirectEnd end, DirectSession &session, const BlockingSocket &socket,
           std::chrono::milliseconds timeout) {
    switch (end) {
    case DirectEnd::AfterComplete:
        return;
    case DirectEnd::CloseNotifyAtLastByte:
        session.SendCloseNotify();
        socket.FinishSending();
        return;
    case DirectEnd::FinAtLastByte:
        socket.FinishSending();
        return;
    // The reset is only armed here; it goes out when the socket is destroyed at the end of
    // UploadDirect.
    case DirectEnd::ResetAtLastByte:
        socket.ResetOnClose(timeout);
        return;
    }
}

// Sends the header and the archive; then, when waitForComplete, reads the answers up to "complete".
void Exchange(DirectSession &session, const UploadJob &job, bool waitForComplete, UploadOutcome &outcome) {
    const QByteArray header = HeaderFor(job);
    session.Write(header.constData(), size_t(header.size()));
    const auto answer = session.NextLine();
    if (!answer)
        throw Failure("no answer to the header");
    // A refusal leaves offset unset, and UploadDirect then skips Leave.
    if (*answer == "BOG OFF") {
        outcome.refused = true;
        return;
    }
    if (!answer->startsWith("offset:"))
        throw Failure("unexpected answer: " + answer->toStdString());
    // The number follows the 7 characters of "offset:", so "offset:4096" resumes at byte 4096.
    outcome.offset = answer->mid(7).toLongLong();
    // Sends from the offset to the end of the file. An offset past the end, such as 6000 on a
    // 5000-byte file, sends nothing.
    const qint64 toSend = std::max<qint64>(0, QFile(job.file).size() - *outcome.offset);
    SendFileFrom(session, job.file, *outcome.offset, toSend);
    outcome.bytesSent = toSend;
    if (!waitForComplete)
        return;
    while (const auto line = session.NextLine()) {
        if (*line == "complete") {
            outcome.complete = true;
            return;
        }
        if (line->startsWith("progress:"))
            outcome.progress.append({line->mid(9).toLongLong(), 0});
        else
            outcome.otherLines.append(*line);
    }
    throw Failure("the connection ended before \"complete\"");
}
} // namespace

UploadOutcome UploadDirect(const SenderEndpoint &endpoint, const UploadJob &job,
                           std::chrono::milliseconds answerTimeout, DirectEnd end) {
    UploadOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    outcome.startedAtMs = QDateTime::currentMSecsSinceEpoch();
    try {
        // socket is declared before session, so the TLS session is freed first and the socket
        // closed last; that close sends any reset armed by Leave.
        const BlockingSocket socket(endpoint, answerTimeout);
        DirectSession session(socket.Descriptor(), endpoint.certificateFile);
        outcome.connected = true;
        // Any end other than AfterComplete skips waiting for "complete". answerTimeout also bounds
        // the socket's reads and writes and the wait for acknowledgements.
        const bool leaving = end != DirectEnd::AfterComplete;
        Exchange(session, job, !leaving, outcome);
        if (leaving && outcome.offset) {
            Leave(end, session, socket, answerTimeout);
            outcome.cut = true;
        }
    } catch (const Failure &failure) {
        outcome.error = QString::fromStdString(failure.what());
    }
    // Both times are taken on every path, including refusal and failure, so completeAtMs marks
    // when the call returned.
    outcome.completeAtMs = QDateTime::currentMSecsSinceEpoch();
    outcome.elapsedMs = clock.elapsed();
    return outcome;
}

} // namespace UploadSender
