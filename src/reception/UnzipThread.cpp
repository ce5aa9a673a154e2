/*
 * A coroutine loop that waits for the first jobs pass and recovers what a restart left. On each
 * pass it takes the head of zipStack: the archive is unpacked into a staging folder, the
 * instructions file is re-encoded, the folder is placed among the jobs, the archive is moved to
 * the "ZIP" folder, and the job is marked completed. Blocking steps run through QtConcurrent and
 * are awaited. A failed archive move is remembered in unkeptArchives and the entry is queued
 * again, so a later pass retries only the move. noteUnwritten carries a failed error note from
 * WriteZipError to ProcessZip.
 */
#include "reception/UnzipThread.h"

#include "core/FileName.h"
#include "core/Message.h"
#include "core/ServerState.h"
#include "core/Text.h"
#include "core/Translator.h"
#include "reception/ArchiveUnpacking.h"
#include "reception/FileMove.h"
#include "reception/InstructionsFile.h"
#include "reception/JobFolder.h"
#include "reception/UnzipAlert.h"
#include "reception/WaitingArchives.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStringEncoder>
#include <QtConcurrent>

namespace {

using WaitingArchives::kZipSuffix;
const QString kErrorNote = QStringLiteral("__ERROR__.txt");
const QString kErrorText =
    QStringLiteral("En error occurred unzipping this file, please try to unzip it manually.");
// Message::Parm fills the %jobnumber% and %reason% fields.
const QString kFailureMessage = QStringLiteral("Job %jobnumber% could not be unpacked: %reason%");

QString Child(const QString &folder, const QString &name) {
    return QDir(folder).filePath(name);
}

struct ToolRun {
    bool started = false;
    QByteArray output;
};

// Runs the system archive tool to its end, in its own thread.
ToolRun RunDitto(const QString &ditto, const QString &zip, const QString &dest) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(dest);
    // The tool extracts the zip archive into the working directory, which is dest.
    process.start(ditto, {QStringLiteral("-x"), QStringLiteral("-k"), zip, QStringLiteral(".")});
    // A waiting time of -1 means no limit. A tool that never starts returns started false, which
    // UnZipWithDitto treats as a failure.
    if (!process.waitForStarted(-1))
        return {};
    process.waitForFinished(-1);
    // The channels are merged, so this holds both standard output and error output.
    return {true, process.readAll()};
}

} // namespace

UnzipThread::UnzipThread(ServerState &serverState, UnzipAlert &unzipAlert, QObject *parent)
    : QVThread(serverState.effects.timeScale, parent), state(serverState), alert(unzipAlert) {}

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
    // Recover needs the job stack that the first get-jobs pass fills.
    while (!state.firstGetJobsRan)
        co_await Sleep(kWaitForJobsMs);
    Recover();
    for (;;) {
        Log(QStringLiteral("In UnzipThread"), 2);
        if (!state.zipStack.isEmpty()) {
            Log(QStringLiteral("Processing zip"), 2);
            const JobPtr entry = state.zipStack.first();
            QCoro::Task<> processing = ProcessZip(entry);
            co_await processing;
            // The head is removed only if it is still this entry. Traced for a failed archive
            // move: a stack of [A] becomes [A, A] in KeepArchive, this removes the first A, and
            // the retry copy stays for the next pass. Every early return, such as an unsafe juuid,
            // also drops the entry here.
            if (!state.zipStack.isEmpty() && state.zipStack.first() == entry)
                state.zipStack.removeFirst();
        }
        co_await Sleep(kPassPeriodMs);
    }
}

QCoro::Task<> UnzipThread::ProcessZip(JobPtr entry) {
    const QString jobsFolder = JobsFolder();
    const QString keptZipFolder = KeptZipFolder();
    // The folders are made on every pass, so they exist even after being removed.
    QDir().mkpath(jobsFolder);
    QDir().mkpath(keptZipFolder);
    // juuid is used as a file name. An unsafe one is dropped from the stack without touching the
    // job's status.
    if (!IsSafeFileName(entry->juuid)) {
        Log(QStringLiteral("not a plain name, not unpacked: ") + entry->juuid, 0);
        co_return;
    }
    // The job folder was placed on an earlier pass, so only the archive move is tried again.
    if (const QString kept = unkeptArchives.value(entry->juuid); !kept.isEmpty()) {
        QCoro::Task<> keeping = KeepArchive(entry, kept);
        co_await keeping;
        co_return;
    }
    // Reset for each job. WriteZipError sets it when the error note cannot be written.
    noteUnwritten = false;
    QString error;
    const QString staging = JobFolder::MakeStaging(jobsFolder, error);
    if (staging.isEmpty()) {
        ReportUnplacedJob(entry, jobsFolder, keptZipFolder, error);
        co_return;
    }
    QCoro::Task<> unpacking = Unpack(WaitingArchives::PathFor(state, entry->juuid), staging, jobsFolder);
    co_await unpacking;
    QCoro::Task<> rewriting = CorrectInstructionsEncoding(staging);
    co_await rewriting;
    // Place returns the name of the placed folder, or an empty name with error set.
    const QString name = JobFolder::Place(staging, entry->jobnumber, jobsFolder, keptZipFolder, error);
    if (name.isEmpty()) {
        // The archive stays waiting, and only the staging folder is removed.
        QDir(staging).removeRecursively();
        ReportUnplacedJob(entry, jobsFolder, keptZipFolder, error);
        co_return;
    }
    // Without its note a failed job folder would look whole.
    if (noteUnwritten)
        ShowFailure(entry->jobnumber, QStringLiteral("the error note could not be written"));
    // The kept archive is named after the placed folder, plus the zip suffix.
    QCoro::Task<> keeping = KeepArchive(entry, Child(keptZipFolder, name + kZipSuffix));
    co_await keeping;
}

QCoro::Task<> UnzipThread::KeepArchive(JobPtr entry, QString kept) {
    const QString zip = WaitingArchives::PathFor(state, entry->juuid);
    // When the waiting archive is already gone, the job is still marked completed.
    if (QFileInfo::exists(zip)) {
        QFuture<std::pair<bool, QString>> moving = QtConcurrent::run([zip, kept] {
            QString error;
            const bool moved = FileMove::MoveFile(zip, kept, error);
            return std::pair(moved, error);
        });
        const auto [moved, error] = co_await moving;
        // An error text is logged even when the move succeeded.
        if (!error.isEmpty())
            Log(QStringLiteral("moving ") + zip + QStringLiteral(" to ") + kept + QStringLiteral(": ") +
                    error,
                0);
        if (!moved) {
            // The job folder is in place; the next pass with this job tries the move again.
            unkeptArchives.insert(entry->juuid, kept);
            state.zipStack.append(entry);
            ShowFailure(entry->jobnumber, error);
        } else {
            unkeptArchives.remove(entry->juuid);
        }
    }
    // The entry may be a separate object (QueueForRecovery makes one), so the real job is looked
    // up by juuid. It is marked completed whether or not the move succeeded.
    if (const JobPtr job = state.jobStack.Value(entry->juuid))
        job->status = JobStatus::completed;
}

// The job folder cannot be made: the archive stays waiting, so that the next start unpacks it
// again, and the note goes where it can be written.
void UnzipThread::ReportUnplacedJob(const JobPtr &entry, const QString &jobsFolder,
                                    const QString &keptZipFolder, const QString &error) {
    Log(QStringLiteral("cannot make a job folder for ") + entry->juuid + QStringLiteral(": ") + error, 0);
    // The note is named after the folder the job would have had. It is written in the jobs folder,
    // or in the kept-archive folder when that fails.
    const QString note = JobFolder::BaseName(entry->jobnumber, jobsFolder, keptZipFolder) + kErrorNote;
    if (!WriteNote(Child(jobsFolder, note)))
        WriteNote(Child(keptZipFolder, note));
    ShowFailure(entry->jobnumber, error);
    if (const JobPtr job = state.jobStack.Value(entry->juuid))
        job->status = JobStatus::completed;
}

void UnzipThread::ShowFailure(const QString &jobnumber, const QString &reason) {
    Message message;
    message.message = kFailureMessage;
    message.Parm(QStringLiteral("jobnumber"), jobnumber);
    message.Parm(QStringLiteral("reason"), reason);
    message.priority = 10;
    message.AddToStack(state.messageStack);
}

QCoro::Task<> UnzipThread::Unpack(QString zip, QString dest, QString jobsFolder) {
    // The declared size is read off the event loop. No value means the size is unknown, and
    // unpacking goes ahead unchecked.
    QFuture<std::optional<qint64>> reading = QtConcurrent::run(ArchiveUnpacking::DeclaredSize, zip);
    const std::optional<qint64> declared = co_await reading;
    // With 5 GB declared and 2 GB free, only the error note goes into staging. ProcessZip still
    // places that folder, holding just the note.
    if (declared && *declared > QStorageInfo(jobsFolder).bytesAvailable()) {
        Log(QStringLiteral("not enough free space to unpack ") + zip, 0);
        WriteZipError(dest);
        co_return;
    }
    const QString ditto = checkDittoAvailability();
    // The ditto tool is used when it is found on the search path; otherwise the built-in unpacking
    // is used.
    QCoro::Task<> unpacking = ditto.isEmpty() ? UnZip(zip, dest) : UnZipWithDitto(ditto, zip, dest);
    co_await unpacking;
}

QString UnzipThread::checkDittoAvailability() const {
    return QStandardPaths::findExecutable(QStringLiteral("ditto"));
}

QCoro::Task<> UnzipThread::UnZipWithDitto(QString ditto, QString zip, QString dest) {
    QFuture<ToolRun> tool = QtConcurrent::run(RunDitto, ditto, zip, dest);
    const ToolRun run = co_await tool;
    // Any output from the tool, whatever it says, counts as a failure.
    if (!run.started || !run.output.isEmpty())
        WriteZipError(dest);
}

QCoro::Task<> UnzipThread::UnZip(QString zip, QString dest) {
    QFuture<ArchiveUnpacking::Outcome> unpacking = QtConcurrent::run(ArchiveUnpacking::Unpack, zip, dest);
    const ArchiveUnpacking::Outcome outcome = co_await unpacking;
    for (const QString &notice : outcome.macDataNotices)
        Log(notice, 1);
    // An archive that cannot be opened only raises the alert. No error note is written, and
    // ProcessZip still places the folder.
    if (!outcome.opened) {
        QCoro::Task<> showing = alert.Show(QStringLiteral("Error: ") + outcome.openError);
        co_await showing;
        co_return;
    }
    if (outcome.failed)
        WriteZipError(dest);
}

void UnzipThread::WriteZipError(const QString &dest) {
    if (!WriteNote(Child(dest, kErrorNote)))
        noteUnwritten = true;
}

bool UnzipThread::WriteNote(const QString &path) {
    // The note text is translated and written in the system encoding.
    const QString text = state.translator.GetTranslation(kErrorText) + QLatin1Char('\n');
    if (FileMove::WriteRegularFile(path, QStringEncoder(QStringConverter::System)(text)))
        return true;
    Log(QStringLiteral("cannot write ") + path, 0);
    return false;
}

QCoro::Task<> UnzipThread::CorrectInstructionsEncoding(QString dest) {
    // The instructions file name is translated and made safe. A non-empty result from Rewrite is
    // logged.
    const QString name = SafeFileName(state.translator.GetTranslation(QStringLiteral("_instructions")) +
                                      QStringLiteral(".txt"));
    QFuture<QString> rewriting =
        QtConcurrent::run(InstructionsFile::Rewrite, Child(dest, name), QStringConverter::System);
    const QString logLine = co_await rewriting;
    if (!logLine.isEmpty())
        Log(logLine, 0);
}

void UnzipThread::Recover() {
    // Leftovers in the jobs folder are cleared before any job is looked at.
    JobFolder::RemoveLeftovers(JobsFolder());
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
        // A job whose archive waits is queued again, whatever its status says.
        if (waiting.contains(job->juuid)) {
            QueueForRecovery(job);
            continue;
        }
        // Jobs already completed or accepted are skipped. Any other job is completed if its kept
        // archive exists.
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
        // This entry holds only juuid and jobnumber. KeepArchive finds the real job again through
        // jobStack.
        auto entry = std::make_shared<Job>();
        entry->juuid = job->juuid;
        entry->jobnumber = job->jobnumber;
        state.zipStack.append(entry);
    }
    job->progress = 100;
}

void UnzipThread::CompleteIfKept(const JobPtr &job, const QString &keptZipFolder) {
    const QString kept =
        Child(keptZipFolder, JobFolder::BaseName(job->jobnumber, JobsFolder(), keptZipFolder) + kZipSuffix);
    // A partial file juuid + ".zip" in the temporary folder means the upload can still resume, so
    // the job is left as it is even when a kept archive with its name exists.
    const bool stillUploading = ItemExists(Child(state.tempfolder, job->juuid + kZipSuffix));
    if (QFileInfo(kept).isFile() && !stillUploading) {
        Log(QStringLiteral("Need to update progress for finished zip: ") + QFileInfo(kept).fileName(), 1);
        job->progress = 100;
        job->status = JobStatus::completed;
        Log(job->juuid, 2);
    }
}
