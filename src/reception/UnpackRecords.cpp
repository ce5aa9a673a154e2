#include "reception/UnpackRecords.h"

#include "core/FileName.h"
#include "core/ServerState.h"
#include "platform/files/DurableFiles.h"
#include "reception/FileMove.h"

#include <QDir>
#include <QFile>

#include <array>

namespace UnpackRecords {

namespace {

// Longer than two file names, so that a record that says more is not read as one.
constexpr qint64 kMaxRecordBytes = 8 * kMaxFileNameBytes;
constexpr std::array kStages = {Stage::Placing, Stage::Kept};

QString FolderName(Stage stage) {
    return stage == Stage::Placing ? QStringLiteral("Placing") : QStringLiteral("Kept");
}

QString Folder(const QString &base, Stage stage) {
    return QDir(base).filePath(FolderName(stage));
}

QString Folder(const ServerState &state, Stage stage) {
    return Folder(state.settings.appDir, stage);
}

// Where runs before kept their records.
QString EarlierFolder(const ServerState &state, Stage stage) {
    return Folder(state.tempfolder, stage);
}

// A record holds the name, then for Placing a "/" (which no file name holds) and the staging
// folder's name.
constexpr QLatin1Char kSeparator('/');

// The recorded fields; none when the file cannot be read.
QStringList Fields(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxRecordBytes)).split(kSeparator);
}

QStringList Fields(const ServerState &state, Stage stage, const QString &juuid) {
    const QStringList fields = Fields(QDir(Folder(state, stage)).filePath(juuid));
    return fields.isEmpty() ? Fields(QDir(EarlierFolder(state, stage)).filePath(juuid)) : fields;
}

} // namespace

bool Write(const ServerState &state, Stage stage, const QString &juuid, const QString &name,
           const QString &staging) {
    const QString text = staging.isEmpty() ? name : name + kSeparator + staging;
    const QString path = QDir(Folder(state, stage)).filePath(juuid);
    return QDir().mkpath(Folder(state, stage)) && FileMove::WriteRegularFile(path, text.toUtf8()) &&
           qvfiles::SyncFolderOf(FileMove::Native(path)) == 0;
}

QString Read(const ServerState &state, Stage stage, const QString &juuid) {
    const QStringList fields = Fields(state, stage, juuid);
    return !fields.isEmpty() && IsSafeFileName(fields.first()) ? fields.first() : QString();
}

void Remove(const ServerState &state, Stage stage, const QString &juuid) {
    QFile::remove(QDir(Folder(state, stage)).filePath(juuid));
    QFile::remove(QDir(EarlierFolder(state, stage)).filePath(juuid));
}

void ForgetUnplaced(const ServerState &state, const QString &jobsFolder) {
    for (const QString &folder : {Folder(state, Stage::Placing), EarlierFolder(state, Stage::Placing)})
        for (const QString &juuid : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            const QStringList fields = Fields(QDir(folder).filePath(juuid));
            if (fields.size() == 2 && IsSafeFileName(fields[1]) &&
                ItemExists(QDir(jobsFolder).filePath(fields[1])))
                QFile::remove(QDir(folder).filePath(juuid));
        }
}

void MoveFromTemporaryFolder(const QString &tempfolder, const QString &appDir) {
    for (const Stage stage : kStages) {
        const QDir earlier(Folder(tempfolder, stage));
        const QStringList juuids = earlier.entryList(QDir::Files | QDir::Hidden);
        if (juuids.isEmpty())
            continue;
        const QDir now(Folder(appDir, stage));
        QDir().mkpath(now.path());
        for (const QString &juuid : juuids) {
            QFile record(earlier.filePath(juuid));
            const QByteArray bytes =
                record.open(QIODevice::ReadOnly) ? record.read(kMaxRecordBytes) : QByteArray();
            // A record written at the new place since is the newer one.
            if (ItemExists(now.filePath(juuid)) ||
                (!bytes.isEmpty() && FileMove::WriteRegularFile(now.filePath(juuid), bytes)))
                QFile::remove(earlier.filePath(juuid));
        }
        earlier.rmdir(earlier.path());
    }
}

} // namespace UnpackRecords
