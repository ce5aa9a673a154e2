// qv-upload-sender: uploads one archive to a Quorvanta server, or probes its port, or sends raw
// bytes, and prints every line the server answers.
#include "UploadSender.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

// Awaits one upload and prints the server's offset, progress byte counts and any other lines to
// stdout, then picks the exit code. A refusal is checked first and returns 2 even if the outcome
// also reports a cut or an incomplete upload. A cut returns 0. An incomplete upload returns 1 with
// its error. Only a complete upload prints "complete" and its timing on stderr.
QCoro::Task<int> RunUpload(const SenderEndpoint &endpoint, const UploadJob &job,
                           const UploadOptions &options) {
    const UploadOutcome outcome = co_await UploadSender::Upload(endpoint, job, options);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (outcome.offset)
        out << "offset:" << *outcome.offset << '\n';
    for (const auto &line : outcome.progress)
        out << "progress:" << line.bytes << '\n';
    for (const auto &line : outcome.otherLines)
        out << line << '\n';
    if (outcome.refused) {
        out << "BOG OFF\n";
        co_return 2;
    }
    if (outcome.cut) {
        err << "cut after " << outcome.bytesSent << " bytes\n";
        co_return 0;
    }
    if (!outcome.complete) {
        err << "upload failed: " << outcome.error << '\n';
        co_return 1;
    }
    out << "complete\n";
    // Rate example: 5,000,000 bytes over 2500 ms gives 2.5 s, and 5e6 / 2.5 / 1e6 prints 2 MB/s.
    const double seconds = outcome.elapsedMs / 1000.0;
    err << "sent " << outcome.bytesSent << " bytes in " << seconds << " s";
    // Skipping the rate when elapsedMs is 0 avoids dividing by zero seconds.
    if (seconds > 0)
        err << " (" << outcome.bytesSent / seconds / 1e6 << " MB/s)";
    err << '\n';
    // Seconds since the epoch, for timing several senders together.
    const auto epochSeconds = [](qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 3); };
    // Three fixed decimals keep millisecond precision, so 12345 ms prints as "12.345".
    err << "connection from " << epochSeconds(outcome.startedAtMs) << " to "
        << epochSeconds(outcome.completeAtMs) << '\n';
    co_return 0;
}

// The reply is written to stdout before the connection check, so the caller sees any bytes that
// arrived. Only a failed connect returns 1. A server that closes and one that stays open both
// return 0.
QCoro::Task<int> RunRaw(const SenderEndpoint &endpoint, const QByteArray &bytes, int waitMs) {
    const auto exchange = co_await UploadSender::SendRaw(endpoint, bytes, std::chrono::milliseconds(waitMs));
    fwrite(exchange.reply.constData(), 1, exchange.reply.size(), stdout);
    if (!exchange.connected) {
        fprintf(stderr, "cannot connect\n");
        co_return 1;
    }
    fprintf(stderr, exchange.closedByServer ? "closed by the server\n" : "still open\n");
    co_return 0;
}

// Success means the reply ends exactly with the CRLF CRLF SUCCESSFUL suffix. An empty reply, a
// truncated reply or any other reply returns 1.
QCoro::Task<int> RunProbe(const SenderEndpoint &endpoint, const QString &token) {
    const QByteArray reply = co_await UploadSender::Probe(endpoint, token);
    fwrite(reply.constData(), 1, reply.size(), stdout);
    co_return reply.endsWith("\r\n\r\nSUCCESSFUL") ? 0 : 1;
}

} // namespace

// Modes are chosen in a fixed order: --probe wins over --raw, and --raw wins over an upload. The
// file argument is neither required nor read in the first two modes.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Uploads an archive to a Quorvanta server over TLS.");
    parser.addHelpOption();
    parser.addPositionalArgument("file", "The archive to upload.");
    const QCommandLineOption host("host", "Server host (default 127.0.0.1).", "host", "127.0.0.1");
    const QCommandLineOption port("port", "Server port.", "port");
    const QCommandLineOption certificate("certificate", "Accept only this server certificate (PEM).", "file");
    const QCommandLineOption token("token", "The server identity token.", "token");
    const QCommandLineOption juuid("juuid", "The job's identifier.", "juuid");
    const QCommandLineOption jobnumber("jobnumber", "The job number.", "number");
    const QCommandLineOption cuuid("cuuid", "The sending client's identifier.", "cuuid");
    const QCommandLineOption size("size", "Announce this size instead of the file's.", "bytes");
    const QCommandLineOption cutAfter("cut-after", "Cut the connection after sending this many bytes.",
                                      "bytes");
    const QCommandLineOption probe("probe", "Send the port probe instead of an upload.");
    const QCommandLineOption raw("raw", "Send these bytes as they are and print the reply.", "text");
    const QCommandLineOption wait("wait", "With --raw: how long to wait for the reply (ms).", "ms", "2000");
    parser.addOptions(
        {host, port, certificate, token, juuid, jobnumber, cuuid, size, cutAfter, probe, raw, wait});
    parser.process(app);

    // toUShort yields 0 for a missing, non-numeric or above-65535 port. The check below therefore
    // rejects all of these, and showHelp exits with status 1.
    const SenderEndpoint endpoint{parser.value(host), parser.value(port).toUShort(),
                                  parser.value(certificate)};
    if (endpoint.port == 0)
        parser.showHelp(1);

    if (parser.isSet(probe))
        return QCoro::waitFor(RunProbe(endpoint, parser.value(token)));
    if (parser.isSet(raw))
        return QCoro::waitFor(RunRaw(endpoint, parser.value(raw).toUtf8(), parser.value(wait).toInt()));

    if (parser.positionalArguments().size() != 1)
        parser.showHelp(1);
    // The last field is -1 when --size is absent. Otherwise it holds the size to announce in place
    // of the file's.
    UploadJob job{parser.value(token),
                  parser.value(juuid),
                  parser.value(jobnumber),
                  parser.value(cuuid),
                  parser.positionalArguments().first(),
                  parser.isSet(size) ? parser.value(size).toLongLong() : -1};
    UploadOptions options;
    // Without --cut-after, options keeps its default-constructed cutAfter.
    if (parser.isSet(cutAfter))
        options.cutAfter = parser.value(cutAfter).toLongLong();
    // waitFor runs the event loop until the coroutine finishes, and its int becomes the process
    // exit status.
    return QCoro::waitFor(RunUpload(endpoint, job, options));
}
