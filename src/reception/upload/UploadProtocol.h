#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The wire texts of the upload protocol and the parsing of a connection's first data.
// Texts compare ignoring letter case, like every text comparison of the server.
namespace UploadProtocol {

inline constexpr QByteArrayView kHeaderMarker = "_QV3+_HEADER+_QV3-_";
// The first six bytes of the marker: enough to tell an upload from anything else.
inline constexpr QByteArrayView kHeaderStart = "_QV3+_";
inline constexpr QByteArrayView kRefusal = "BOG OFF";
inline constexpr QByteArrayView kComplete = "complete";
inline constexpr QByteArrayView kUnrecognised = "unrecognised request";

// "GET /" + token + "/check_port": how the central service's port probe begins.
QByteArray ProbeText(const QString &token);
// The fixed HTTP reply to the probe, without a final line end.
QByteArray ProbeReply();

// True when data begin with text: its first bytes, as many as text has, equal it.
bool BeginsWith(QByteArrayView data, QByteArrayView text);

enum class Opening {
    Recognised,   // begins with the header's start or with the probe
    Unrecognised, // begins with neither
    Incomplete,   // too short to tell, but the start of one of them so far
};
// The gate for a connection's first data.
Opening ClassifyOpening(QByteArrayView buffered, QByteArrayView probe);

struct Header {
    bool wellFormed = false; // exactly six fields
    QString jobsuuid;        // "0" when not well formed
    QString juuid;
    QString jobnumber;
    QString cuuid;
    qint64 bytesexpected = 0;
};
// Parses data that begin with the header marker: the fields are split at every ":".
Header ParseHeader(QByteArrayView data);

// The decimal number at the start of a field, after any leading blanks; 0 without one. Saturates
// instead of overflowing.
qint64 LeadingNumber(QByteArrayView field);

} // namespace UploadProtocol
