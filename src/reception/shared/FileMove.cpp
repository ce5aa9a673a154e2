/*
 * Qt wrappers over the qvfiles durable steps: each converts the path to the system's spelling,
 * runs the step, and returns empty on success or the text qvfiles::Describe gives for the failed
 * step.
 */
#include "reception/shared/FileMove.h"

#include <QFile>

#include <cstring>

namespace FileMove {

std::filesystem::path Native(const QString &path) {
    // QFile::encodeName gives the bytes in the file-name encoding the system expects.
    return {QFile::encodeName(path).toStdString()};
}

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString WriteFile(const QString &path, const QByteArray &bytes, mode_t mode) {
    const std::filesystem::path native = Native(path);
    const qvfiles::WriteOutcome outcome =
        qvfiles::WriteFileDurably(native, std::string_view(bytes.constData(), size_t(bytes.size())), mode);
    return outcome.error == 0 ? QString() : QString::fromStdString(qvfiles::Describe(outcome, native));
}

QString MakeFolders(const QString &path) {
    const std::filesystem::path native = Native(path);
    const qvfiles::WriteOutcome outcome = qvfiles::MakeFoldersDurably(native);
    return outcome.error == 0 ? QString() : QString::fromStdString(qvfiles::Describe(outcome, native));
}

} // namespace FileMove
