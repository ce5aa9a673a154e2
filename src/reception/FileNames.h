#pragma once

#include <QString>

// Names that come from outside (a juuid, a job number, a translated folder name) become file
// names only as one plain component of a folder: never a path, never "." or "..".
namespace FileNames {

// True when name can stand as one file name as it is.
bool IsSafeComponent(const QString &name);
// name made into one safe component: separators and control characters become "_", "", "."
// and ".." become "_", and an over-long name is shortened.
QString ToSafeComponent(const QString &name);

} // namespace FileNames
