/*
 * Keeps the per-juuid Placing and Kept records under the app folder, while still reading and
 * removing them in the temporary folder where earlier runs put them. Reads try the app folder
 * first and fall back to the temporary one, and removals clear both. At start,
 * MoveFromTemporaryFolder carries old records over. ForgetUnplaced drops Placing records whose
 * staging folder was never renamed, and ForgetFinished clears records that finished jobs left
 * behind.
 */
#include "reception/shared/UnpackRecords.h"

#include "core/FileName.h"
#include "core/ServerState.h"
#include "reception/shared/JobRecords.h"
#include "reception/shared/SyncedLengths.h"
#include "reception/shared/WaitingArchives.h"

#include <QDir>

#include <array>

namespace UnpackRecords {

namespace {

// The order in which MoveFromTemporaryFolder handles the stages.
constexpr std::array kStages = {Stage::Placing, Stage::Kept};

QString Folder(const QString &base, Stage stage) {
    return QDir(base).filePath(stage == Stage::Placing ? QStringLiteral("Placing") : QStringLiteral("Kept"));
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

QStringList Fields(const ServerState &state, Stage stage, const QString &juuid) {
    QString text = JobRecords::Read(Folder(state, stage), juuid);
    // A record found under the app folder wins; only an empty or missing one falls back to the
    // earlier folder.
    if (text.isEmpty())
        text = JobRecords::Read(EarlierFolder(state, stage), juuid);
    // Empty text still splits into one empty field, so first() in Read always has an element.
    return text.split(kSeparator);
}

} // namespace

QString FolderOf(const ServerState &state, Stage stage) {
    return Folder(state, stage);
}

QString Write(const QString &folder, const QString &juuid, const QString &name, const QString &staging) {
    return JobRecords::Write(folder, juuid, staging.isEmpty() ? name : name + kSeparator + staging);
}

QString Read(const ServerState &state, Stage stage, const QString &juuid) {
    const QString name = Fields(state, stage, juuid).first();
    // A recorded name that IsSafeFileName rejects reads as empty, just as a missing record does.
    return IsSafeFileName(name) ? name : QString();
}

QString Remove(const ServerState &state, Stage stage, const QString &juuid) {
    const QString failure = JobRecords::Remove(Folder(state, stage), juuid);
    // The earlier folder is tried even when the first removal failed; the app folder's failure is
    // the one reported when both fail.
    const QString earlier = JobRecords::Remove(EarlierFolder(state, stage), juuid);
    return failure.isEmpty() ? earlier : failure;
}

void ForgetUnplaced(const ServerState &state, const QString &jobsFolder) {
    for (const QString &folder : {Folder(state, Stage::Placing), EarlierFolder(state, Stage::Placing)})
        for (const QString &juuid : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            const QStringList fields = JobRecords::Read(folder, juuid).split(kSeparator);
            // Only a two-field record names a staging folder. While that folder is still in
            // jobsFolder the rename never happened, so the record is dropped; a failed removal is
            // not reported here.
            if (fields.size() == 2 && IsSafeFileName(fields[1]) &&
                ItemExists(QDir(jobsFolder).filePath(fields[1])))
                JobRecords::Remove(folder, juuid);
        }
}

void ForgetFinished(const QString &tempfolder, const QString &appDir, const QString &unzipFolder,
                    const QString &clientsFolder) {
    const auto finished = [&](const QString &juuid) {
        const bool kept = !JobRecords::Read(Folder(appDir, Stage::Kept), juuid).isEmpty() ||
                          !JobRecords::Read(Folder(tempfolder, Stage::Kept), juuid).isEmpty();
        // A job without a non-empty Kept record in either place, or whose juuid.zip still waits in
        // unzipFolder, keeps all its records.
        return kept && !ItemExists(QDir(unzipFolder).filePath(juuid + WaitingArchives::kZipSuffix));
    };
    // Every file name in these folders is taken as a juuid: the Placing records in both places,
    // the client records and the synced-length records.
    for (const QString &folder : {Folder(appDir, Stage::Placing), Folder(tempfolder, Stage::Placing),
                                  clientsFolder, SyncedLengths::FolderIn(tempfolder)})
        for (const QString &juuid : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            if (finished(juuid))
                JobRecords::Remove(folder, juuid);
}

void MoveFromTemporaryFolder(const QString &tempfolder, const QString &appDir) {
    for (const Stage stage : kStages) {
        const QString earlier = Folder(tempfolder, stage);
        const QString now = Folder(appDir, stage);
        for (const QString &juuid : QDir(earlier).entryList(QDir::Files | QDir::Hidden)) {
            const QString text = JobRecords::Read(earlier, juuid);
            // A record written at the new place since is the newer one.
            if (ItemExists(QDir(now).filePath(juuid)) ||
                (!text.isEmpty() && JobRecords::Write(now, juuid, text).isEmpty()))
                JobRecords::Remove(earlier, juuid);
        }
        // rmdir removes only an empty folder, so a folder with records left in it stays.
        QDir(earlier).rmdir(earlier);
    }
}

} // namespace UnpackRecords
