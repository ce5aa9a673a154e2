// libFuzzer target for a connection's first data: the input up to its first line end is the
// server's token, the rest is what a peer sent. The gate, the header parser and the size field
// must keep their promises for any bytes, whole or arriving one byte at a time, and a juuid taken
// as a file name must never leave its folder.
#include "core/FileName.h"
#include "reception/upload/UploadProtocol.h"

#include <QDir>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>

using namespace UploadProtocol;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Data that arrive in pieces are never refused before they are whole: every prefix of data the
// gate recognises is recognised or incomplete, never unrecognised.
void CheckGate(QByteArrayView data, QByteArrayView probe) {
    const Opening whole = ClassifyOpening(data, probe);
    Require((whole == Opening::Recognised) == (BeginsWith(data, kHeaderStart) || BeginsWith(data, probe)));
    if (whole == Opening::Unrecognised)
        return;
    for (qsizetype length = 0; length < data.size(); ++length)
        Require(ClassifyOpening(data.first(length), probe) != Opening::Unrecognised);
}

void CheckHeader(QByteArrayView data) {
    const Header header = ParseHeader(data);
    Require(header.wellFormed == (data.count(':') == 5));
    Require(header.bytesexpected >= 0);
    if (!header.wellFormed) {
        Require(header.jobsuuid == QStringLiteral("0") && header.juuid.isEmpty() &&
                header.bytesexpected == 0);
        return;
    }
    Require(header.bytesexpected == LeadingNumber(data.sliced(data.lastIndexOf(':') + 1)));
    if (IsSafeFileName(header.juuid)) {
        const QString folder = QStringLiteral("/tmp/partial");
        Require(QFileInfo(QDir::cleanPath(folder + u'/' + header.juuid)).absolutePath() == folder);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    const QByteArrayView input(bytes, qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QString token =
        lineEnd < 0 ? QStringLiteral("0123456789abcdef") : QString::fromUtf8(input.first(lineEnd));
    const QByteArrayView data = lineEnd < 0 ? input : input.sliced(lineEnd + 1);
    CheckGate(data, ProbeText(token));
    CheckHeader(data);
    return 0;
}
