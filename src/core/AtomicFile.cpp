/*
 * Replaces a file whole by writing its data to a temporary file beside it and renaming that over
 * the target, turning each failed step into a StartupError.
 */
#include "core/AtomicFile.h"

#include "core/StartupError.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

void WriteFileAtomically(const QString &path, const QByteArray &data, QFileDevice::Permissions permissions) {
    QTemporaryFile temp(QFileInfo(path).absolutePath() + QStringLiteral("/.XXXXXX.tmp"));
    auto fail = [&](const QString &reason) {
        throw StartupError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    };
    if (!temp.open())
        fail(temp.errorString());
    if (!temp.setPermissions(permissions) || temp.write(data) != data.size() || !temp.flush())
        fail(temp.errorString());
    // The temporary file sits in the target's folder because rename works only within one file
    // system. Auto-removal is turned off only after the rename succeeds, so any failure deletes
    // the temporary file.
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    temp.setAutoRemove(false);
}
