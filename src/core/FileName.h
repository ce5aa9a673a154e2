#pragma once

#include <QString>

// The longest file-name component that Linux file systems take, in bytes of its UTF-8 form.
inline constexpr qsizetype kMaxFileNameBytes = 255;

// One file-name component that cannot leave its folder and that the file system takes: not empty,
// not "." or "..", no "/" and no NUL character, at most kMaxFileNameBytes long.
bool IsSafeFileName(const QString &name);
// The name made into such a component: "/" and NUL become "_", and an empty, "." or ".." name
// becomes "_".
QString SafeFileName(const QString &name);
// The name cut to at most maxBytes bytes in the file system's encoding, at the end of a whole
// character (never inside a character or between a letter and its accents).
QString CapFileName(const QString &name, qsizetype maxBytes);
// Whether an item takes the name at path; also true for a link whose target is missing.
bool ItemExists(const QString &path);
