/*
 * Implements the sender's side of the protocol with SenderConnection coroutines. Upload sends the
 * header and takes the server's offset. It then streams the rest of the file, or the part cutAfter
 * allows, and either closes early or collects lines until "complete". SendRaw and Probe skip the
 * protocol and return whatever the server sends back.
 */
#include "UploadSender.h"

#include <QDateTime>
#include <QFileInfo>

namespace UploadSender {

namespace {
// Limit for the TCP connect and the TLS handshake in every function here.
constexpr std::chrono::milliseconds kOpenTimeout{10000};

// Reads lines until "complete", collecting progress lines; false when the connection ends first.
QCoro::Task<bool> AwaitComplete(SenderConnection &connection, UploadOutcome &outcome,
                                std::chrono::milliseconds timeout) {
    // Each line gets the full time-out afresh, so a steady trickle of lines can keep this going
    // well past it.
    while (auto line = co_await connection.NextLine(timeout)) {
        if (line->text == "complete")
            co_return true;
        if (line->text.startsWith("progress:"))
            outcome.progress.append({line->text.mid(9).toLongLong(), line->atMs});
        else
            outcome.otherLines.append(line->text);
    }
    co_return false;
}
} // namespace

QByteArray HeaderFor(const UploadJob &job) {
    const qint64 size = job.expectedSize >= 0 ? job.expectedSize : QFileInfo(job.file).size();
    // For token t, juuid j, jobnumber 7, cuuid c and a 5000-byte file this gives
    // "_QV3+_HEADER+_QV3-_:t:j:7:c:5000"; no line end is added.
    return "_QV3+_HEADER+_QV3-_:" + job.token.toUtf8() + ':' + job.juuid.toUtf8() + ':' +
           job.jobnumber.toUtf8() + ':' + job.cuuid.toUtf8() + ':' + QByteArray::number(size);
}

QCoro::Task<UploadOutcome> Upload(SenderEndpoint endpoint, UploadJob job, UploadOptions options) {
    UploadOutcome outcome;
    SenderConnection connection;
    outcome.startedAtMs = QDateTime::currentMSecsSinceEpoch();
    if (!(co_await connection.Open(endpoint, kOpenTimeout))) {
        outcome.error = connection.ErrorText();
        co_return outcome;
    }
    outcome.connected = true;
    connection.Send(HeaderFor(job));

    const auto answer = co_await connection.NextLine(options.answerTimeout);
    if (!answer) {
        outcome.error = QStringLiteral("no answer to the header");
        co_return outcome;
    }
    if (answer->text == "BOG OFF") {
        outcome.refused = true;
        co_return outcome;
    }
    if (!answer->text.startsWith("offset:")) {
        outcome.error = QStringLiteral("unexpected answer: ") + QString::fromUtf8(answer->text);
        co_return outcome;
    }
    const qint64 offset = answer->text.mid(7).toLongLong();
    outcome.offset = offset;

    const qint64 fileSize = QFileInfo(job.file).size();
    qint64 toSend = std::max<qint64>(0, fileSize - offset);
    // For a 10000-byte file and offset 4000, toSend is 6000, or 2500 with cutAfter 2500.
    if (options.cutAfter >= 0 && options.cutAfter < toSend)
        toSend = options.cutAfter;
    const bool sent = co_await connection.SendFile(job.file, offset, toSend, options.answerTimeout);
    // A failed send reports 0 bytes even if part of the file went out.
    outcome.bytesSent = sent ? toSend : 0;
    if (!sent) {
        outcome.error = connection.ErrorText();
        co_return outcome;
    }
    // Cuts only when bytes really remain: in the example above the upload stops at byte 6500 of
    // 10000. A cutAfter that covers the rest lets the upload finish normally.
    if (options.cutAfter >= 0 && offset + toSend < fileSize) {
        // Drains first so that the graceful close follows the last byte, then waits for the server
        // to close its side.
        co_await connection.Drain(options.answerTimeout);
        connection.Close();
        co_await connection.WaitClosed(options.answerTimeout);
        outcome.cut = true;
        co_return outcome;
    }

    outcome.complete = co_await AwaitComplete(connection, outcome, options.answerTimeout);
    outcome.completeAtMs = QDateTime::currentMSecsSinceEpoch();
    // Time since the connection was opened, not since startedAtMs.
    outcome.elapsedMs = connection.ElapsedMs();
    if (!outcome.complete) {
        outcome.error = QStringLiteral("the connection ended before \"complete\"");
        co_return outcome;
    }
    if (options.lingerAfterComplete.count() > 0)
        outcome.closedAfterComplete = co_await connection.WaitClosed(options.lingerAfterComplete);
    co_return outcome;
}

QCoro::Task<QByteArray> Probe(SenderEndpoint endpoint, QString token) {
    const QByteArray request =
        "GET /" + token.toUtf8() + "/check_port HTTP/1.0\r\nHost: " + endpoint.host.toUtf8() + "\r\n\r\n";
    const RawExchange exchange = co_await SendRaw(endpoint, request, std::chrono::milliseconds(10000));
    co_return exchange.reply;
}

QCoro::Task<RawExchange> SendRaw(SenderEndpoint endpoint, QByteArray bytes,
                                 std::chrono::milliseconds waitFor) {
    RawExchange exchange;
    SenderConnection connection;
    // On failure, connected stays false and no error text is kept.
    if (!(co_await connection.Open(endpoint, kOpenTimeout)))
        co_return exchange;
    exchange.connected = true;
    connection.Send(bytes);
    exchange.closedByServer = co_await connection.WaitClosed(waitFor);
    // Holds whatever arrived, whether or not the server closed within waitFor.
    exchange.reply = connection.AllReceived();
    co_return exchange;
}

} // namespace UploadSender
