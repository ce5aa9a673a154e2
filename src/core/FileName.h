#pragma once

#include <QString>

// One file-name component that cannot leave its folder: not empty, not "." or "..", no "/" and no
// NUL character.
bool IsSafeFileName(const QString &name);
// The name made into such a component: "/" and NUL become "_", and an empty, "." or ".." name
// becomes "_".
QString SafeFileName(const QString &name);
