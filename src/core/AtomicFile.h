#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Writes data to path through a temporary file in the same folder that is renamed over path, so
// readers see the old or the new file whole. The temporary file is created with permissions from
// the start. Throws StartupError on failure.
void WriteFileAtomically(const QString &path, const QByteArray &data, QFileDevice::Permissions permissions);
