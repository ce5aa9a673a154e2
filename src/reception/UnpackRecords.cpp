#include "reception/UnpackRecords.h"

#include "core/FileName.h"
#include "core/ServerState.h"
#include "platform/files/DurableFiles.h"
#include "reception/FileMove.h"

#include <QDir>
#include <QFile>

namespace UnpackRecords {

namespace {

// Longer than any file name, so that a record that says more is not read as one.
constexpr qint64 kMaxRecordBytes = 4 * kMaxFileNameBytes;

QString Folder(const ServerState &state, Stage stage) {
    return QDir(state.tempfolder)
        .filePath(stage == Stage::Placing ? QStringLiteral("Placing") : QStringLiteral("Kept"));
}

QString PathFor(const ServerState &state, Stage stage, const QString &juuid) {
    return QDir(Folder(state, stage)).filePath(juuid);
}

} // namespace

bool Write(const ServerState &state, Stage stage, const QString &juuid, const QString &name) {
    const QString path = PathFor(state, stage, juuid);
    return QDir().mkpath(Folder(state, stage)) && FileMove::WriteRegularFile(path, name.toUtf8()) &&
           qvfiles::SyncFolderOf(FileMove::Native(path)) == 0;
}

QString Read(const ServerState &state, Stage stage, const QString &juuid) {
    QFile file(PathFor(state, stage, juuid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString name = QString::fromUtf8(file.read(kMaxRecordBytes));
    return IsSafeFileName(name) ? name : QString();
}

void Remove(const ServerState &state, Stage stage, const QString &juuid) {
    QFile::remove(PathFor(state, stage, juuid));
}

} // namespace UnpackRecords
