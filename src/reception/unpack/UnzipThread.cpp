#include "reception/unpack/UnzipThread.h"

#include "core/FileName.h"
#include "core/Message.h"
#include "core/ServerState.h"
#include "core/Text.h"
#include "core/Translator.h"
#include "platform/files/DurableFiles.h"
#include "reception/shared/FileMove.h"
#include "reception/shared/UnpackRecords.h"
#include "reception/shared/UnsyncedFolders.h"
#include "reception/shared/UploadClients.h"
#include "reception/shared/WaitingArchives.h"
#include "reception/unpack/ArchiveUnpacking.h"
#include "reception/unpack/InstructionsFile.h"
#include "reception/unpack/JobFolder.h"
#include "reception/unpack/UnzipAlert.h"

#include <QCoroFuture>
#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStringEncoder>
#include <QtConcurrent>

#include <cerrno>
#include <sys/stat.h>

// Work off the event loop is started into a named future and awaited on the next line, never
// built inside the co_await expression: g++ 12 mishandles the temporaries of such an expression
// (a lambda or a QString built there was freed twice).

namespace {

using UnpackRecords::Stage;
using WaitingArchives::kZipSuffix;
const QString kErrorNote = QStringLiteral("__ERROR__.txt");
const QString kErrorText =
    QStringLiteral("En error occurred unzipping this file, please try to unzip it manually.");
// Short enough for the window's top line with the job number; the reason is in the log.
const QString kFailureMessage = QStringLiteral("Job %jobnumber% not unpacked yet: see the log");

// What keeping an archive came to: why its record could not be written, else whether the archive
// moved and why not.
struct Keeping {
    QString recordError;
    bool moved = false;
    QString moveError;
};

QString Child(const QString &folder, const QString &name) {
    return QDir(folder).filePath(name);
}

} // namespace

UnzipThread::UnzipThread(ServerState &serverState, UnzipAlert &unzipAlert,
                         std::shared_ptr<UnsyncedFolders> unsyncedFolders, QObject *parent)
    : QVThread(serverState.effects.timeScale, parent), state(serverState), alert(unzipAlert),
      unsynced(std::move(unsyncedFolders)) {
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
    notUnpacked.clear();
    // A folder made here is synced with the app folder before a job counts on it.
    if (failure = FileMove::MakeFolders(jobsFolder); !failure.isEmpty()) {
        Postpone(entry);
        co_return;
    }
    // A job folder placed by an earlier pass or run is not unpacked again: only its archive is kept,
    // once the jobs folder, whose sync after the rename may have failed, is synced.
    QString name = UnpackRecords::Read(state, Stage::Placing, entry->juuid);
    if (name.isEmpty() || !QFileInfo(Child(jobsFolder, name)).isDir())
        name = co_await UnpackIntoPlace(entry, jobsFolder, keptZipFolder);
    else
        co_await SyncToDisk(jobsFolder, qvfiles::SyncItem);
    if (failure.isEmpty())
        co_await KeepArchive(entry, name, keptZipFolder);
    if (!failure.isEmpty()) {
        Postpone(entry);
        co_return;
    }
    EndFailureNotice(entry->juuid);
    alertShown.remove(WaitingArchives::PathFor(state, entry->juuid));
    UploadClients::Forget(state, entry->juuid);
    if (notUnpacked.isEmpty())
        DebugLog::Journal(QStringLiteral("job %1 (%2) unpacked into %3")
                              .arg(entry->jobnumber, entry->juuid, Child(jobsFolder, name)),
                          1);
    else
        state.log.Report(
            QStringLiteral("job %1 (%2) not unpacked, %3: %4; its folder %5 holds the error note")
                .arg(entry->jobnumber, entry->juuid, notUnpacked,
                     WaitingArchives::PathFor(state, entry->juuid), Child(jobsFolder, name)),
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
// first, so that a kept archive always names its job; the record of the placed folder goes last,
// once both folders of the move, and any other whose sync failed, are synced.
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
        // Off the event loop: the record and the move are synced, which waits for the disk.
        QFuture<Keeping> moving = QtConcurrent::run(
            [zip, kept, name, juuid = entry->juuid, keptZipFolder, unzipFolder = state.unzipFolder,
             marks = unsynced, records = UnpackRecords::FolderOf(state, Stage::Kept), stopping = stop] {
                Keeping keeping;
                keeping.recordError = UnpackRecords::Write(records, juuid, name);
                if (keeping.recordError.isEmpty())
                    keeping.moved = FileMove::MoveFile(zip, kept, keeping.moveError, *stopping);
                // The move may have failed only in a folder's sync after the rename.
                if (!keeping.moved && keeping.recordError.isEmpty()) {
                    marks->Mark(keptZipFolder);
                    marks->Mark(unzipFolder);
                }
                return keeping;
            });
        const Keeping outcome = co_await moving;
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
    if (!syncError.isEmpty()) {
        failure = syncError;
        co_return;
    }
    UnpackRecords::Remove(state, Stage::Placing, entry->juuid);
}

// The job stays "unzipping" with its archive waiting, behind the jobs queued after it.
// Every pass tries it again: the reason reaches stderr, like the operator's message, once.
void UnzipThread::Postpone(const JobPtr &entry) {
    const QString line = QStringLiteral("cannot unpack ") + entry->juuid + QStringLiteral(" now: ") +
                         failure + QStringLiteral(" (job ") + entry->jobnumber + QLatin1Char(')');
    state.zipStack.append(entry);
    if (toldOfFailure.contains(entry->juuid)) {
        Log(line, 0);
        return;
    }
    state.log.Report(line, 0);
    toldOfFailure.insert(entry->juuid, entry->jobnumber);
    ShowFailure(entry->jobnumber);
}

// At priority 0, so that any later message in that line replaces it.
void UnzipThread::ShowFailure(const QString &jobnumber) {
    Message message;
    message.message = kFailureMessage;
    message.Parm(QStringLiteral("jobnumber"), jobnumber);
    message.shortenable = QStringLiteral("jobnumber");
    message.AddToStack(state.messageStack);
}

// The notice is taken down once its job has landed. All jobs share its key, so a notice of another
// job that still waits is put up again.
void UnzipThread::EndFailureNotice(const QString &juuid) {
    if (!toldOfFailure.remove(juuid))
        return;
    Message clear;
    clear.message = kFailureMessage;
    clear.clear = true;
    clear.AddToStack(state.messageStack);
    if (!toldOfFailure.isEmpty())
        ShowFailure(toldOfFailure.cbegin().value());
}

QCoro::Task<> UnzipThread::Unpack(QString zip, QString dest, QString jobsFolder) {
    QFuture<std::optional<qint64>> reading = QtConcurrent::run(ArchiveUnpacking::DeclaredSize, zip);
    const std::optional<qint64> declared = co_await reading;
    ThrowIfKilled();
    if (const QStorageInfo disk(jobsFolder); declared && disk.isValid()) {
        // An archive larger than the whole disk can never land; one larger than the room left waits
        // for room.
        // The declared size may be a lie: the archive is at fault, as one that cannot be opened is,
        // and the operator is told the same way.
        if (*declared > disk.bytesTotal()) {
            WriteZipError(dest);
            if (!failure.isEmpty())
                co_return;
            notUnpacked = QStringLiteral("larger than the disk");
            if (alertShown.contains(zip))
                co_return;
            alertShown.insert(zip);
            co_await alert.Show(QStringLiteral("Error: the archive is larger than the disk"));
            ThrowIfKilled();
            co_return;
        }
        if (*declared > disk.bytesAvailable()) {
            failure = FileMove::Reason(ENOSPC);
            co_return;
        }
    }
    const QString ditto = checkDittoAvailability();
    if (ditto.isEmpty())
        co_await UnZip(zip, dest);
    else
        co_await UnZipWithDitto(ditto, zip, dest);
}

QString UnzipThread::checkDittoAvailability() const {
    return QStandardPaths::findExecutable(QStringLiteral("ditto"));
}

// The tool runs as a child process awaited on the event loop, so that Kill can end it.
QCoro::Task<> UnzipThread::UnZipWithDitto(QString ditto, QString zip, QString dest) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(dest);
    connect(this, &QVThread::killRequested, &process, &QProcess::kill);
    process.start(ditto, {QStringLiteral("-x"), QStringLiteral("-k"), zip, QStringLiteral(".")});
    auto awaitable = qCoro(process);
    const bool started = co_await awaitable.waitForStarted(-1);
    if (started)
        co_await awaitable.waitForFinished(-1);
    ThrowIfKilled();
    // A tool that cannot be started (no descriptor for its pipes, no memory) says nothing of the
    // archive: the job waits.
    if (!started) {
        failure = process.errorString();
        co_return;
    }
    if (!process.readAll().isEmpty())
        WriteZipError(dest);
}

QCoro::Task<> UnzipThread::UnZip(QString zip, QString dest) {
    QFuture<ArchiveUnpacking::Outcome> unpacking = QtConcurrent::run(
        [zip, dest, stopping = stop] { return ArchiveUnpacking::Unpack(zip, dest, *stopping); });
    const ArchiveUnpacking::Outcome outcome = co_await unpacking;
    ThrowIfKilled();
    for (const QString &notice : outcome.macDataNotices)
        Log(notice, 1);
    if (!outcome.unreadable.isEmpty()) {
        failure = outcome.unreadable;
        co_return;
    }
    if (!outcome.opened) {
        // Once per job: a job postponed for our side later on meets the same archive on every pass.
        if (alertShown.contains(zip))
            co_return;
        alertShown.insert(zip);
        state.log.Report(
            QStringLiteral("cannot open ") + zip + QStringLiteral(" as an archive: ") + outcome.openError, 0);
        const QString text = QStringLiteral("Error: ") + outcome.openError;
        co_await alert.Show(text);
        ThrowIfKilled();
        co_return;
    }
    if (!outcome.unwritten.isEmpty())
        failure = outcome.unwritten;
    else if (outcome.failed)
        WriteZipError(dest);
}

// Without its note a failed job folder would look whole: it is not placed until the note is there.
void UnzipThread::WriteZipError(const QString &dest) {
    const QString path = Child(dest, kErrorNote);
    const QString text = state.translator.GetTranslation(kErrorText) + QLatin1Char('\n');
    // As readable as the job's folder, as the files unpacked into it are.
    struct stat folder {};
    const int statError = ::stat(QFile::encodeName(dest).constData(), &folder) == 0 ? 0 : errno;
    const QString error =
        statError != 0
            ? QStringLiteral("cannot read ") + dest + QStringLiteral(": ") + FileMove::Reason(statError)
            : FileMove::WriteFile(path, QStringEncoder(QStringConverter::System)(text),
                                  folder.st_mode & 0666);
    if (error.isEmpty())
        return;
    Log(error, 0);
    failure = QStringLiteral("the error note could not be written");
}

QCoro::Task<> UnzipThread::CorrectInstructionsEncoding(QString dest) {
    const QString name = SafeFileName(state.translator.GetTranslation(QStringLiteral("_instructions")) +
                                      QStringLiteral(".txt"));
    const QString path = Child(dest, name);
    QFuture<QString> rewriting = QtConcurrent::run(InstructionsFile::Rewrite, path, QStringConverter::System);
    const QString logLine = co_await rewriting;
    ThrowIfKilled();
    if (!logLine.isEmpty())
        Log(logLine, 0);
}

void UnzipThread::Recover() {
    if (state.jobStack.IsEmpty())
        return;
    const QString keptZipFolder = KeptZipFolder();
    Log(QStringLiteral("ZIP folder is at ") + QDir(keptZipFolder).absolutePath(), 3);
    // The stack may hold thousands of jobs and this runs on the event loop: the waiting archives are
    // listed once, and only unfinished jobs cost a look at the disk.
    const QSet<QString> waiting = WaitingArchives::WaitingJuuids(state);
    const bool haveKeptFolder = QFileInfo(keptZipFolder).isDir();
    for (const JobPtr &job : state.jobStack.Values()) {
        if (!IsSafeFileName(job->juuid))
            continue;
        if (waiting.contains(job->juuid)) {
            QueueForRecovery(job);
            continue;
        }
        if (haveKeptFolder && !SameText(job->status, JobStatus::completed) &&
            !SameText(job->status, JobStatus::accepted))
            CompleteIfKept(job, keptZipFolder);
    }
}

void UnzipThread::QueueForRecovery(const JobPtr &job) {
    Log(QStringLiteral("found a zip for recovery: ") +
            QFileInfo(WaitingArchives::PathFor(state, job->juuid)).fileName(),
        1);
    // An upload that completed before this first pass is queued already.
    if (!WaitingArchives::IsQueued(state, job->juuid)) {
        auto entry = std::make_shared<Job>();
        entry->juuid = job->juuid;
        entry->jobnumber = job->jobnumber;
        state.zipStack.append(entry);
    }
    job->progress = 100;
}

// Only an archive recorded as this job's when it was kept: another job with the same number may
// have an archive under that name. A partial upload of a kept job is a name whose removal a power
// cut undid after the upload's move into the waiting folder: it is never resumed, and goes.
void UnzipThread::CompleteIfKept(const JobPtr &job, const QString &keptZipFolder) {
    const QString name = UnpackRecords::Read(state, Stage::Kept, job->juuid);
    if (name.isEmpty())
        return;
    const QString kept = Child(keptZipFolder, name + kZipSuffix);
    if (!QFileInfo(kept).isFile())
        return;
    const QString partial = Child(state.tempfolder, job->juuid + kZipSuffix);
    if (QFile leftover(partial); ItemExists(partial) && !leftover.remove())
        state.log.Report(QStringLiteral("cannot remove the leftover ") + partial + QStringLiteral(": ") +
                             leftover.errorString(),
                         0);
    Log(QStringLiteral("Need to update progress for finished zip: ") + QFileInfo(kept).fileName(), 1);
    job->progress = 100;
    job->status = JobStatus::completed;
    Log(job->juuid, 2);
}
