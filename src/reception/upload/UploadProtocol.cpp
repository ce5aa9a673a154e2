/*
 * Recognises and parses the first data of an upload connection. ClassifyOpening tests the buffered
 * bytes against the header start and the text from ProbeText, so a caller keeps reading while it
 * answers Incomplete. ParseHeader then splits a recognised header and takes its byte count through
 * LeadingNumber. Every prefix test goes through BeginsWith and ignores letter case.
 */
#include "reception/upload/UploadProtocol.h"

#include <QList>

#include <limits>

namespace UploadProtocol {

QByteArray ProbeText(const QString &token) {
    return "GET /" + token.toUtf8() + "/check_port";
}

QByteArray ProbeReply() {
    return "HTTP/1.0 200 OK\r\n"
           "Content-Type: text/plain; charset=UTF-8\r\n"
           "Content-Length: 10\r\n"
           "Connection: Close\r\n"
           "\r\n"
           "SUCCESSFUL";
}

bool BeginsWith(QByteArrayView data, QByteArrayView text) {
    return data.size() >= text.size() && qstrnicmp(data.data(), text.size(), text.data(), text.size()) == 0;
}

Opening ClassifyOpening(QByteArrayView buffered, QByteArrayView probe) {
    if (BeginsWith(buffered, kHeaderStart) || BeginsWith(buffered, probe))
        return Opening::Recognised;
    // Data that are still a prefix of either text may yet become one; empty data pass this test
    // too, so an empty buffer is Incomplete.
    if (BeginsWith(kHeaderStart, buffered) || BeginsWith(probe, buffered))
        return Opening::Incomplete;
    return Opening::Unrecognised;
}

Header ParseHeader(QByteArrayView data) {
    Header header;
    const QList<QByteArray> fields = data.toByteArray().split(':');
    if (fields.size() != 6) {
        header.jobsuuid = QStringLiteral("0");
        return header;
    }
    header.wellFormed = true;
    header.jobsuuid = QString::fromUtf8(fields[1]);
    header.juuid = QString::fromUtf8(fields[2]);
    header.jobnumber = QString::fromUtf8(fields[3]);
    header.cuuid = QString::fromUtf8(fields[4]);
    header.bytesexpected = LeadingNumber(fields[5]);
    return header;
}

qint64 LeadingNumber(QByteArrayView field) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    qsizetype start = 0;
    while (start < field.size() && (field[start] == ' ' || field[start] == '\t'))
        ++start;
    for (const char c : field.sliced(start)) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        // The test comes before the multiplication, so the value stops at kMax instead of
        // wrapping; for example "12x" gives 12.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

} // namespace UploadProtocol
