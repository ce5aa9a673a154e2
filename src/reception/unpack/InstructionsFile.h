#pragma once

#include <QString>
#include <QStringConverter>

// Rewriting a job's instructions file in the system's text encoding. Runs off the event loop: it
// takes a plain path and returns what to log.
namespace InstructionsFile {

// Files larger than this are left as they came.
constexpr qint64 kMaxBytes = qint64(16) << 20;

// Reads the regular file at path in the given encoding and writes it again in that encoding,
// through a temporary file. Nothing is written when the encoding is UTF-8 and the text reads in
// it (the rewrite would change nothing), when the text does not read in the encoding, when the
// file is larger than kMaxBytes, or when path is not a regular file. The line to log, or empty.
QString Rewrite(const QString &path, QStringConverter::Encoding encoding);

} // namespace InstructionsFile
