#pragma once

#include <QString>

#include <atomic>

// Moving files and folders without ever leaving a half-written copy or replacing what is there.
// These take plain paths and may run off the event loop.
namespace FileMove {

// Renames from to `to` unless an item is at `to`: 0 when done, else the system's error number
// (EEXIST or ENOTEMPTY when the name is taken).
int RenameNoReplace(const QString &from, const QString &to);

// Moves the file from to `to`, where nothing may be: by renaming on one file system, else by
// copying to a temporary file beside `to`, syncing it to disk and renaming it into place before
// the original is removed; a copy ends unfinished once stop is set. On failure the original stays
// where it was, nothing is left at `to`, and error says why; on success error says whether the
// original could not be removed.
bool MoveFile(const QString &from, const QString &to, QString &error, const std::atomic_bool &stop);

// Writes a regular file at path through a temporary file. A link at path is replaced, never
// followed.
bool WriteRegularFile(const QString &path, const QByteArray &bytes);

// The system's text for an error number.
QString Reason(int error);

} // namespace FileMove
