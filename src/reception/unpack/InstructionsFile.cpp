#include "reception/unpack/InstructionsFile.h"

#include "reception/shared/FileMove.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <sys/stat.h>

namespace InstructionsFile {

namespace {

// Whether the encoding writes text as UTF-8. The system's encoding does on Linux, but it carries
// no name that says so.
bool IsUtf8(QStringConverter::Encoding encoding) {
    return QStringEncoder(encoding)(QStringLiteral("\u00e9\u20ac")) == QByteArray("\xc3\xa9\xe2\x82\xac");
}

} // namespace

QString Rewrite(const QString &path, QStringConverter::Encoding encoding) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    if (info.isSymLink() || !info.isFile())
        return QStringLiteral("not a regular file, left alone: ") + path;
    if (info.size() > kMaxBytes)
        return QStringLiteral("larger than %1 bytes, left alone: ").arg(kMaxBytes) + path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + path;
    QStringDecoder decode(encoding);
    const QString text = decode(file.read(kMaxBytes));
    file.close();
    // Text that does not read in the system's encoding stays as it came rather than be damaged.
    if (decode.hasError())
        return QStringLiteral("not in the system's text encoding, left alone: ") + path;
    if (IsUtf8(encoding))
        return {};
    // Written in place of the file as it came, readable by whoever could read that.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("cannot read ") + path;
    return FileMove::WriteFile(path, QStringEncoder(encoding)(text), status.st_mode & 07777);
}

} // namespace InstructionsFile
