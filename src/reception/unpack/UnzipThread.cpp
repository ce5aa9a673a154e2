#include "reception/unpack/UnzipThread.h"

#include "core/FileName.h"
#include "core/ServerState.h"
#include "core/Translator.h"
#include "platform/files/DurableFiles.h"
#include "reception/shared/FileMove.h"
#include "reception/shared/UnpackRecords.h"
#include "reception/shared/UnsyncedFolders.h"
#include "reception/shared/UploadClients.h"
#include "reception/shared/WaitingArchives.h"
#include "reception/unpack/ArchiveKeeping.h"
#include "reception/unpack/JobFolder.h"
#include "reception/unpack/UnpackRecovery.h"
#include "reception/unpack/UnzipAlert.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

// Work off the event loop is started into a named future and awaited on the next line, never
// built inside the co_await expression: g++ 12 mishandles the temporaries of such an expression
// (a lambda or a QString built there was freed twice).

namespace {

using UnpackRecords::Stage;
using WaitingArchives::kZipSuffix;

QString Child(const QString &folder, const QString &name) {
    return QDir(folder).filePath(name);
}

} // namespace

UnzipThread::UnzipThread(ServerState &serverState, UnzipAlert &unzipAlert,
                         std::shared_ptr<UnsyncedFolders> unsyncedFolders, QObject *parent)
    : QVThread(serverState.effects.timeScale, parent), state(serverState), alert(unzipAlert),
      unsynced(std::move(unsyncedFolders)), notices(serverState), finishedRecords(serverState) {
    connect(this, &QVThread::killRequested, this, [this] {
        *stop = true;
        alert.Dismiss();
    });
}

QString UnzipThread::JobsFolder() const {
    return state.settings.BesideApp(SafeFileName(state.translator.GetTranslation(QStringLiteral("Jobs"))));
}

QString UnzipThread::KeptZipFolder() const {
    return state.settings.BesideApp(QStringLiteral("ZIP"));
}

void UnzipThread::Log(const QString &text, int level) {
    state.log.Debug(text, level);
}

QCoro::Task<> UnzipThread::Event_Run() {
    while (!state.firstGetJobsRan)
        co_await Sleep(kWaitForJobsMs);
    Recover();
    co_await RemoveLeftovers();
    for (;;) {
        Log(QStringLiteral("In UnzipThread"), 2);
        if (stagingLeft)
            co_await RemoveStagingLeftovers();
        finishedRecords.RemoveLeft();
        if (!state.zipStack.isEmpty()) {
            Log(QStringLiteral("Processing zip"), 2);
            const JobPtr entry = state.zipStack.first();
            co_await ProcessZip(entry);
            if (!state.zipStack.isEmpty() && state.zipStack.first() == entry)
                state.zipStack.removeFirst();
        }
        co_await Sleep(kPassPeriodMs);
    }
}

// An interrupted run's staging folders may hold a whole job's files: they go off the event loop,
// before the first pass makes a staging folder of its own. The records naming them go first.
// Earlier runs kept the records in the temporary folder, which may be lost without the jobs; there
// may be one per job ever kept, and they move there too. A run stopped after a job's archive was
// kept may have left the records that only an unfinished job needs: they go as well.
QCoro::Task<> UnzipThread::RemoveLeftovers() {
    const QString jobsFolder = JobsFolder();
    UnpackRecords::ForgetUnplaced(state, jobsFolder);
    QFuture<bool> removing =
        QtConcurrent::run([jobsFolder, tempfolder = state.tempfolder, appDir = state.settings.appDir,
                           unzipFolder = state.unzipFolder, clients = UploadClients::FolderOf(state)] {
            UnpackRecords::MoveFromTemporaryFolder(tempfolder, appDir);
            UnpackRecords::ForgetFinished(tempfolder, appDir, unzipFolder, clients);
            return JobFolder::RemoveLeftovers(jobsFolder);
        });
    const bool removed = co_await removing;
    ThrowIfKilled();
    NoteStagingLeft(removed);
}

// Staging folders that could not be removed whole are tried again between jobs, when none of them
// is in use, until they are gone.
QCoro::Task<> UnzipThread::RemoveStagingLeftovers() {
    QFuture<bool> removing = QtConcurrent::run(JobFolder::RemoveLeftovers, JobsFolder());
    const bool removed = co_await removing;
    ThrowIfKilled();
    stagingLeft = !removed;
}

void UnzipThread::NoteStagingLeft(bool removed) {
    if (!removed && !stagingLeft)
        Log(QStringLiteral("a staging folder in ") + JobsFolder() +
                QStringLiteral(" could not be removed; it is tried again on the next pass"),
            0);
    stagingLeft = stagingLeft || !removed;
}

QCoro::Task<> UnzipThread::ProcessZip(JobPtr entry) {
    if (!IsSafeFileName(entry->juuid)) {
        state.log.Report(QStringLiteral("not a plain name, not unpacked: ") + entry->juuid, 0);
        co_return;
    }
    const QString jobsFolder = JobsFolder();
    const QString keptZipFolder = KeptZipFolder();
    failure.clear();
    notUnpacked = {};
    // A folder made here is synced with the app folder before a job counts on it.
    if (failure = FileMove::MakeFolders(jobsFolder); !failure.isEmpty()) {
        Postpone(entry);
        co_return;
    }
    // A job folder placed by an earlier pass or run is not unpacked again: only its archive is kept,
    // once the jobs folder, whose sync after the rename may have failed, is synced.
    QString name = UnpackRecords::Read(state, Stage::Placing, entry->juuid);
    const bool placed = !name.isEmpty() && QFileInfo(Child(jobsFolder, name)).isDir();
    // A job whose archive was kept already has nothing left to do: an entry that came after it was
    // taken finds its waiting archive gone.
    if (!placed && IsKeptAlready(entry->juuid)) {
        Log(QStringLiteral("kept already, not unpacked again: ") + entry->juuid, 1);
        co_return;
    }
    if (!placed) {
        name = co_await UnpackIntoPlace(entry, jobsFolder, keptZipFolder);
    } else {
        notUnpacked = PlacedEarlier(entry->juuid, Child(jobsFolder, name));
        co_await SyncToDisk(jobsFolder, qvfiles::SyncItem);
    }
    if (failure.isEmpty())
        co_await KeepArchive(entry, name, keptZipFolder);
    if (!failure.isEmpty()) {
        if (!name.isEmpty())
            placedNotUnpacked.insert(entry->juuid, notUnpacked);
        Postpone(entry);
        co_return;
    }
    placedNotUnpacked.remove(entry->juuid);
    notices.Landed(entry->juuid);
    alertShown.remove(WaitingArchives::PathFor(state, entry->juuid));
    finishedRecords.Remove(entry->juuid);
    if (notUnpacked.reason.isEmpty())
        DebugLog::Journal(QStringLiteral("job %1 (%2) unpacked into %3")
                              .arg(entry->jobnumber, entry->juuid, Child(jobsFolder, name)),
                          1);
    else
        state.log.Report(QStringLiteral("job %1 (%2) not unpacked, %3: %4; its folder %5 %6")
                             .arg(entry->jobnumber, entry->juuid, notUnpacked.reason,
                                  WaitingArchives::PathFor(state, entry->juuid), Child(jobsFolder, name),
                                  notUnpacked.noted ? QStringLiteral("holds the error note")
                                                    : QStringLiteral("is left empty")),
                         0);
    if (const JobPtr job = state.jobStack.Value(entry->juuid))
        job->status = JobStatus::completed;
}

QCoro::Task<QString> UnzipThread::UnpackIntoPlace(JobPtr entry, QString jobsFolder, QString keptZipFolder) {
    QString error;
    const QString staging = JobFolder::MakeStaging(jobsFolder, error);
    if (staging.isEmpty()) {
        failure = error;
        co_return QString();
    }
    const QString zip = WaitingArchives::PathFor(state, entry->juuid);
    co_await Unpack(zip, staging, jobsFolder);
    if (failure.isEmpty())
        co_await CorrectInstructionsEncoding(staging);
    if (failure.isEmpty())
        co_await SyncToDisk(staging, qvfiles::SyncFileSystem);
    QString name;
    if (failure.isEmpty()) {
        // Off the event loop: the record and the folder are synced, which waits for the disk.
        QFuture<std::pair<QString, QString>> placing = QtConcurrent::run(
            [staging, jobsFolder, keptZipFolder, jobnumber = entry->jobnumber, juuid = entry->juuid,
             records = UnpackRecords::FolderOf(state, Stage::Placing)] {
                QString reason;
                QString recordError;
                const QString placed = JobFolder::Place(
                    staging, jobnumber, jobsFolder, keptZipFolder,
                    [&](const QString &chosen) {
                        recordError =
                            UnpackRecords::Write(records, juuid, chosen, QFileInfo(staging).fileName());
                        return recordError.isEmpty();
                    },
                    reason);
                if (!recordError.isEmpty())
                    reason += QStringLiteral(": ") + recordError;
                return std::pair(placed, reason);
            });
        const auto [placed, reason] = co_await placing;
        ThrowIfKilled();
        name = placed;
        // A name with a reason is placed, but its folder is not synced yet.
        failure = reason;
    }
    // What was unpacked of a job that is tried again goes, to leave the disk its room, and so does
    // a record of a name it did not get.
    if (name.isEmpty()) {
        UnpackRecords::Remove(state, Stage::Placing, entry->juuid);
        QFuture<bool> removing = QtConcurrent::run([staging] { return QDir(staging).removeRecursively(); });
        const bool removed = co_await removing;
        ThrowIfKilled();
        NoteStagingLeft(removed);
    }
    co_return name;
}

// Syncs path off the event loop. The job folder's files go to disk before the folder takes its
// name, so that a crash never leaves a placed folder of empty files: one sync of the file system.
QCoro::Task<> UnzipThread::SyncToDisk(QString path, int (*sync)(const std::filesystem::path &)) {
    QFuture<int> syncing = QtConcurrent::run([path, sync] { return sync(FileMove::Native(path)); });
    const int error = co_await syncing;
    ThrowIfKilled();
    if (error != 0)
        failure = FileMove::Reason(error);
}

// Moves the waiting archive to the kept one of that name. The record of the kept archive goes
// first, so that a kept archive always names its job; the job is finished, and the record of the
// placed folder may go, only once both folders of the move, and any other whose sync failed, are
// synced.
QCoro::Task<> UnzipThread::KeepArchive(JobPtr entry, QString name, QString keptZipFolder) {
    const QString zip = WaitingArchives::PathFor(state, entry->juuid);
    // A move of an earlier pass or run may have lacked only its folders' syncs.
    QStringList unsettled = {keptZipFolder, state.unzipFolder};
    // The kept archives' folder is made here, not before unpacking, so that a file in its place
    // holds back only the keeping; both ways below rely on it.
    if (failure = FileMove::MakeFolders(keptZipFolder); !failure.isEmpty())
        co_return;
    if (QFileInfo::exists(zip)) {
        unsettled.clear();
        const QString kept = Child(keptZipFolder, name + kZipSuffix);
        const ArchiveKeeping::Move move{.zip = zip,
                                        .kept = kept,
                                        .name = name,
                                        .juuid = entry->juuid,
                                        .records = UnpackRecords::FolderOf(state, Stage::Kept),
                                        .keptZipFolder = keptZipFolder,
                                        .unzipFolder = state.unzipFolder};
        // Off the event loop: the record and the move are synced, which waits for the disk.
        QFuture<ArchiveKeeping::Outcome> moving =
            QtConcurrent::run([move, marks = unsynced, stopping = stop] {
                return ArchiveKeeping::Keep(move, *marks, *stopping);
            });
        const ArchiveKeeping::Outcome outcome = co_await moving;
        ThrowIfKilled();
        if (!outcome.recordError.isEmpty()) {
            failure =
                QStringLiteral("the record of the kept archive could not be written: ") + outcome.recordError;
            co_return;
        }
        const bool moved = outcome.moved;
        const QString &error = outcome.moveError;
        if (!error.isEmpty()) {
            const QString line = QStringLiteral("moving ") + zip + QStringLiteral(" to ") + kept +
                                 QStringLiteral(": ") + error;
            // A move that failed reaches stderr with the job's postponement, once.
            if (moved)
                state.log.Report(line, 0);
            else
                Log(line, 0);
        }
        if (!moved) {
            failure = error;
            co_return;
        }
    }
    QFuture<QString> syncing =
        QtConcurrent::run([marks = unsynced, unsettled] { return marks->Sync(unsettled); });
    const QString syncError = co_await syncing;
    ThrowIfKilled();
    failure = syncError;
}

// The job stays "unzipping" with its archive waiting, behind the jobs queued after it.
void UnzipThread::Postpone(const JobPtr &entry) {
    const QString line = QStringLiteral("cannot unpack ") + entry->juuid + QStringLiteral(" now: ") +
                         failure + QStringLiteral(" (job ") + entry->jobnumber + QLatin1Char(')');
    state.zipStack.append(entry);
    notices.Postponed(entry->juuid, entry->jobnumber, line);
}

// A pass of this run tells what it found; a folder placed by an earlier run that holds nothing but
// the error note was not unpacked either.
UnzipThread::NotUnpacked UnzipThread::PlacedEarlier(const QString &juuid, const QString &folder) const {
    if (const auto found = placedNotUnpacked.constFind(juuid); found != placedNotUnpacked.cend())
        return *found;
    if (HoldsOnlyTheErrorNote(folder))
        return {.reason = QStringLiteral("an earlier run left only the error note"), .noted = true};
    return {};
}

bool UnzipThread::IsKeptAlready(const QString &juuid) const {
    return !ItemExists(WaitingArchives::PathFor(state, juuid)) &&
           !UnpackRecords::Read(state, Stage::Kept, juuid).isEmpty();
}

void UnzipThread::Recover() {
    UnpackRecovery::Recover(state, KeptZipFolder());
}
