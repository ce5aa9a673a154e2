#pragma once

#include <QString>

// Makes the folder at path and every missing folder above it. Empty when path is a folder now;
// otherwise the system's reason why it is not.
QString MakeFolders(const QString &path);
