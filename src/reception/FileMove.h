#pragma once

#include <QString>

#include <atomic>
#include <filesystem>

// Moving and writing files so that a crash leaves neither a half-written copy nor a lost name.
// These take plain paths and may run off the event loop.
namespace FileMove {

// The path as the system spells it.
std::filesystem::path Native(const QString &path);

// Moves the file from to `to` as qvfiles::MoveFile does: false with error, the system's reason,
// when the move is not done. An error after the copy took the name `to` leaves both files, and
// the next call finishes the move.
bool MoveFile(const QString &from, const QString &to, QString &error, const std::atomic_bool &stop);

// Writes a regular file at path through a temporary file. A link at path is replaced, never
// followed.
bool WriteRegularFile(const QString &path, const QByteArray &bytes);

// The system's text for an error number.
QString Reason(int error);

} // namespace FileMove
