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
