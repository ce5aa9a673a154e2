#pragma once

#include "SenderConnection.h"

#include <QList>
#include <QString>

// One job to upload: the header's fields and the archive file.
struct UploadJob {
    QString token;
    QString juuid;
    QString jobnumber;
    QString cuuid;
    QString file;
    // The size the header announces; the file's size when negative.
    qint64 expectedSize = -1;
};

struct UploadOptions {
    // Cut the connection after sending this many archive bytes (none when negative).
    qint64 cutAfter = -1;
    // After "complete", how long to watch whether the server keeps the connection open.
    std::chrono::milliseconds lingerAfterComplete{0};
    std::chrono::milliseconds answerTimeout{30000};
};

struct ProgressLine {
    qint64 bytes = 0;
    qint64 atMs = 0;
};

struct UploadOutcome {
    bool connected = false;
    bool refused = false;  // "BOG OFF"
    bool complete = false; // "complete" arrived
    bool cut = false;      // the sender cut the connection as asked
    bool closedAfterComplete = false;
    std::optional<qint64> offset;
    QList<ProgressLine> progress;
    QList<QByteArray> otherLines;
    qint64 bytesSent = 0;
    qint64 elapsedMs = 0;
    // When the connection began to open and when "complete" arrived (ms since the epoch).
    qint64 startedAtMs = 0;
    qint64 completeAtMs = 0;
    QString error;
};

// The sender's side of the upload protocol: header, resume from the server's offset, progress
// lines, "complete".
namespace UploadSender {

QByteArray HeaderFor(const UploadJob &job);
QCoro::Task<UploadOutcome> Upload(SenderEndpoint endpoint, UploadJob job, UploadOptions options = {});

// Sends the port probe and returns everything the server sent until it closed the connection.
QCoro::Task<QByteArray> Probe(SenderEndpoint endpoint, QString token);

// Sends bytes as they are and returns what came back within waitFor, or until the server closed.
struct RawExchange {
    bool connected = false;
    QByteArray reply;
    bool closedByServer = false;
};
QCoro::Task<RawExchange> SendRaw(SenderEndpoint endpoint, QByteArray bytes,
                                 std::chrono::milliseconds waitFor);

} // namespace UploadSender
