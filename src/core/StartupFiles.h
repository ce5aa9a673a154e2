#pragma once

#include "platform/files/DurableFiles.h"

#include <QByteArray>
#include <QString>

// The files and folders that start-up makes, made durable before anything relies on them. Each
// throws StartupError naming the failed step and the system's reason.
namespace StartupFiles {

// Throws StartupError naming the failed step, the path and the system's reason, as "Syncing
// /a/qv.crt: Input/output error", unless outcome is done.
void ThrowUnlessDone(const qvfiles::WriteOutcome &outcome, const QString &path);

// Makes the folder and any missing folder above it, each synced with the folder that holds it. A
// folder already there is synced with the folder that holds it too, whoever made it.
void MakeFolder(const QString &path);

// Writes bytes as the owner-only file at path (mode 0600), replacing what is there in one step and
// synced with its folder, so that readers and a crash see the old or the new file whole.
void WriteOwnerOnlyFile(const QString &path, const QByteArray &bytes);

} // namespace StartupFiles
