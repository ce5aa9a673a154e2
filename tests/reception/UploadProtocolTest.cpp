/*
 * Checks the upload gate's pure functions against fixed tables. ProbeReply and ProbeText give the
 * port-check exchange, and ClassifyOpening sorts a connection's first bytes into recognised,
 * incomplete or unrecognised. ParseHeader splits a colon-separated header into its fields and
 * expected byte count. Each row's name is streamed into the failure message so a failing row can
 * be found.
 */
#include "reception/upload/UploadProtocol.h"

#include <gtest/gtest.h>

using namespace UploadProtocol;

namespace {
// Built once from a 32-character token, so the gate cases can match it exactly and can also use a
// different token of the same length, which must be refused.
const QByteArray kProbe = ProbeText(QStringLiteral("0123456789abcdef0123456789abcdef"));
}

TEST(UploadProtocolTest, ProbeReplyIsTheFixedHttpAnswer) {
    const QByteArray reply = ProbeReply();
    // The 109 bytes are the header lines (17, 41, 20, then 21 with the blank line) plus the
    // 10-byte body that Content-Length announces.
    EXPECT_EQ(reply.size(), 109);
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 10\r\n"
                     "Connection: Close\r\n\r\nSUCCESSFUL");
    EXPECT_EQ(kProbe, "GET /0123456789abcdef0123456789abcdef/check_port");
}

TEST(UploadProtocolTest, GateTellsUploadsAndProbesFromAnythingElse) {
    struct Case {
        const char *name;
        QByteArray data;
        Opening expected;
    };
    // Recognised needs the whole six-byte marker, matched in any letter case, or the whole probe.
    // Any strict prefix of either, including nothing at all, is incomplete, and one wrong byte in
    // either makes the data unrecognised.
    const Case cases[] = {
        {"header start", "_QV3+_", Opening::Recognised},
        {"header cut short", "_QV3+_HEA", Opening::Recognised},
        {"header in another case", "_qv3+_header", Opening::Recognised},
        {"marker start only", "_QV3", Opening::Incomplete},
        {"one byte", "_", Opening::Incomplete},
        {"nothing yet", "", Opening::Incomplete},
        {"probe", kProbe + " HTTP/1.0\r\n", Opening::Recognised},
        {"probe start", "GET /0123", Opening::Incomplete},
        {"probe with another token", "GET /ffffffffffffffffffffffffffffffff/check_port",
         Opening::Unrecognised},
        {"plain HTTP", "GET / HTTP/1.1\r\n", Opening::Unrecognised},
        {"binary", QByteArray("\x16\x03\x01", 3), Opening::Unrecognised},
        {"marker with a wrong sixth byte", "_QV3-_", Opening::Unrecognised},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ClassifyOpening(c.data, kProbe), c.expected) << c.name;
}

TEST(UploadProtocolTest, HeaderFieldsAndExpectedSize) {
    struct Case {
        const char *name;
        QByteArray data;
        bool wellFormed;
        const char *jobsuuid;
        const char *juuid;
        qint64 bytes;
    };
    // A header is well formed with exactly five colons: token, juuid, job number, cuuid and size.
    // The size skips leading blanks and takes the leading digits; it is 0 with none and saturates
    // at the qint64 maximum. A malformed header gives token "0", an empty juuid and size 0.
    const Case cases[] = {
        {"plain", "_QV3+_HEADER+_QV3-_:tok:j1:1234:c1:5000", true, "tok", "j1", 5000},
        {"trailing line end", "_QV3+_HEADER+_QV3-_:tok:j1:1234:c1:5000\n", true, "tok", "j1", 5000},
        {"size not a number", "_QV3+_HEADER+_QV3-_:tok:j1:1234:c1:abc", true, "tok", "j1", 0},
        {"size after blanks", "_QV3+_HEADER+_QV3-_:tok:j1:1234:c1: \t1000", true, "tok", "j1", 1000},
        {"size with trailing text", "_QV3+_HEADER+_QV3-_:tok:j1:1234:c1:77kB", true, "tok", "j1", 77},
        {"size beyond 32 bits", "_QV3+_HEADER+_QV3-_:tok:j1:1:c1:8589934592", true, "tok", "j1", 8589934592},
        {"size beyond 64 bits saturates", "_QV3+_HEADER+_QV3-_:t:j:1:c:99999999999999999999999", true, "t",
         "j", std::numeric_limits<qint64>::max()},
        {"five fields", "_QV3+_HEADER+_QV3-_:tok:j1:1234:5000", false, "0", "", 0},
        {"seven fields", "_QV3+_HEADER+_QV3-_:tok:j1:1234:c1:5000:x", false, "0", "", 0},
        {"marker alone", "_QV3+_HEADER+_QV3-_", false, "0", "", 0},
    };
    for (const auto &c : cases) {
        const Header header = ParseHeader(c.data);
        EXPECT_EQ(header.wellFormed, c.wellFormed) << c.name;
        EXPECT_EQ(header.jobsuuid, QString::fromUtf8(c.jobsuuid)) << c.name;
        EXPECT_EQ(header.juuid, QString::fromUtf8(c.juuid)) << c.name;
        EXPECT_EQ(header.bytesexpected, c.bytes) << c.name;
    }
    // Fields are decoded as UTF-8, and the job number stays text, so its leading zeros survive.
    const Header header = ParseHeader("_QV3+_HEADER+_QV3-_:tok:j\xc3\xa9:0042:c1:1");
    EXPECT_EQ(header.juuid, QStringLiteral("j\u00e9"));
    EXPECT_EQ(header.jobnumber, QStringLiteral("0042"));
    EXPECT_EQ(header.cuuid, QStringLiteral("c1"));
}
