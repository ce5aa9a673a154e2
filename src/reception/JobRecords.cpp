#include "reception/JobRecords.h"

#include "core/ServerState.h"
#include "reception/FileMove.h"

#include <QDir>
#include <QFile>

namespace JobRecords {

namespace {

// Far longer than any text recorded; a record is never read whole into memory beyond this.
constexpr qint64 kMaxRecordBytes = 4096;

QString Folder(const ServerState &state, const QString &kind) {
    return QDir(state.tempfolder).filePath(kind);
}

QString PathFor(const ServerState &state, const QString &kind, const QString &juuid) {
    return QDir(Folder(state, kind)).filePath(juuid);
}

} // namespace

bool Write(const ServerState &state, const QString &kind, const QString &juuid, const QString &text) {
    return QDir().mkpath(Folder(state, kind)) &&
           FileMove::WriteRegularFile(PathFor(state, kind, juuid), text.toUtf8());
}

QString Read(const ServerState &state, const QString &kind, const QString &juuid) {
    QFile file(PathFor(state, kind, juuid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxRecordBytes));
}

void Remove(const ServerState &state, const QString &kind, const QString &juuid) {
    QFile::remove(PathFor(state, kind, juuid));
}

} // namespace JobRecords
