#pragma once

#include "platform/files/DurableFiles.h"

#include <QString>

#include <filesystem>

// Writing files and making folders so that a crash leaves neither a half-written file nor a lost
// name. These take plain paths and may run off the event loop.
namespace FileMove {

// The path as the system spells it.
std::filesystem::path Native(const QString &path);

// Writes bytes as the regular file at path with the permissions mode, as qvfiles::WriteFileDurably
// does: empty when done, else the failed step, the path and the system's reason.
QString WriteFile(const QString &path, const QByteArray &bytes, mode_t mode);

// Makes the folder and those missing above it, synced, as qvfiles::MakeFoldersDurably does: empty
// when done, else the failed step, the path and the system's reason.
QString MakeFolders(const QString &path);

// The system's text for an error number.
QString Reason(int error);

} // namespace FileMove
