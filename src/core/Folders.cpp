/*
 * Creates a folder path recursively and returns the system's reason when it fails.
 */
#include "core/Folders.h"

#include <QFile>

#include <filesystem>
#include <system_error>

QString MakeFolders(const QString &path) {
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(path).toStdString(), error);
    return error ? QString::fromLocal8Bit(error.message()) : QString();
}
