/*
 * Adapts the durable-file routines to Qt paths: paths go over in the system's encoding, error
 * numbers come back as the system's text, and writes land whole through a temporary file.
 */
#include "reception/FileMove.h"

#include "platform/files/DurableFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

namespace FileMove {

std::filesystem::path Native(const QString &path) {
    return {QFile::encodeName(path).toStdString()};
}

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool WriteRegularFile(const QString &path, const QByteArray &bytes) {
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size() &&
           file.commit();
}

bool MoveFile(const QString &from, const QString &to, QString &error, const std::atomic_bool &stop) {
    // A nonzero result is an error number, passed to Reason for the caller.
    const int moving = qvfiles::MoveFile(Native(from), Native(to), stop);
    error = moving == 0 ? QString() : Reason(moving);
    return moving == 0;
}

} // namespace FileMove
