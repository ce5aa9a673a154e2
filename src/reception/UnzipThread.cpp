#include "reception/UnzipThread.h"

#include "core/FileName.h"
#include "core/Globals.h"
#include "core/Server.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "core/Translator.h"
#include "reception/ArchiveUnpacking.h"
#include "reception/UnzipAlert.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtConcurrent>

#include <algorithm>

namespace {

const QString kZipSuffix = QStringLiteral(".zip");
const QString kErrorNote = QStringLiteral("__ERROR__.txt");
const QString kErrorText =
    QStringLiteral("En error occurred unzipping this file, please try to unzip it manually.");

void Log(const QString &text, int level) {
    Globals::Debug(text, level);
}

QString Child(const QString &folder, const QString &name) {
    return QDir(folder).filePath(name);
}

// Also true for a link whose target is missing, which still takes the name.
bool ItemExists(const QString &path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString JobsFolder() {
    return Settings::BesideApp(SafeFileName(Translator::GetTranslation(QStringLiteral("Jobs"))));
}

QString KeptZipFolder() {
    return Settings::BesideApp(QStringLiteral("ZIP"));
}

QString WaitingArchive(const QString &juuid) {
    return Child(Server::unzipFolder, juuid + kZipSuffix);
}

// The job number, then the number followed by "-1", "-2", ... until neither a job folder nor a
// kept archive has the name.
QString ChooseJobFolderName(const QString &jobnumber, const QString &jobsFolder,
                            const QString &keptZipFolder) {
    const QString base = SafeFileName(jobnumber);
    QString name = base;
    for (int n = 1;
         ItemExists(Child(jobsFolder, name)) || ItemExists(Child(keptZipFolder, name + kZipSuffix)); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

// Writes a regular file at path through a temporary file. A link at path is replaced, never
// followed.
bool WriteRegularFile(const QString &path, const QByteArray &bytes) {
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

bool IsQueued(const QString &juuid) {
    return std::any_of(Server::zipStack.cbegin(), Server::zipStack.cend(),
                       [&](const JobPtr &queued) { return SameText(queued->juuid, juuid); });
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
    process.start(ditto, {QStringLiteral("-x"), QStringLiteral("-k"), zip, QStringLiteral(".")});
    if (!process.waitForStarted(-1))
        return {};
    process.waitForFinished(-1);
    return {true, process.readAll()};
}

} // namespace

UnzipThread::UnzipThread(UnzipAlert &alert, QObject *parent) : QVThread(parent), alert(alert) {}

QCoro::Task<> UnzipThread::Event_Run() {
    while (!Server::firstGetJobsRan)
        co_await Sleep(kWaitForJobsMs);
    Recover();
    for (;;) {
        Log(QStringLiteral("In UnzipThread"), 2);
        if (!Server::zipStack.isEmpty()) {
            Log(QStringLiteral("Processing zip"), 2);
            const JobPtr entry = Server::zipStack.first();
            QCoro::Task<> processing = ProcessZip(entry);
            co_await processing;
            if (!Server::zipStack.isEmpty() && Server::zipStack.first() == entry)
                Server::zipStack.removeFirst();
        }
        co_await Sleep(kPassPeriodMs);
    }
}

QCoro::Task<> UnzipThread::ProcessZip(JobPtr entry) {
    const QString jobsFolder = JobsFolder();
    const QString keptZipFolder = KeptZipFolder();
    QDir().mkpath(jobsFolder);
    QDir().mkpath(keptZipFolder);

    const QString name = ChooseJobFolderName(entry->jobnumber, jobsFolder, keptZipFolder);
    const QString dest = Child(jobsFolder, name);
    if (!IsSafeFileName(entry->juuid) || !QDir().mkdir(dest)) {
        Log(QStringLiteral("cannot make the job folder ") + dest + QStringLiteral(" for ") + entry->juuid, 0);
        co_return;
    }
    const QString zip = WaitingArchive(entry->juuid);
    QCoro::Task<> unpacking = Unpack(zip, dest, jobsFolder);
    co_await unpacking;

    if (QFileInfo::exists(zip)) {
        const QString kept = Child(keptZipFolder, name + kZipSuffix);
        QFuture<bool> moving = QtConcurrent::run([zip, kept] { return QFile::rename(zip, kept); });
        const bool moved = co_await moving;
        if (!moved)
            Log(QStringLiteral("cannot move ") + zip + QStringLiteral(" to ") + kept, 0);
    }
    CorrectInstructionsEncoding(dest);
    if (const JobPtr job = Server::jobStack.Value(entry->juuid))
        job->status = JobStatus::completed;
}

QCoro::Task<> UnzipThread::Unpack(QString zip, QString dest, QString jobsFolder) {
    QFuture<std::optional<qint64>> reading = QtConcurrent::run(ArchiveUnpacking::DeclaredSize, zip);
    const std::optional<qint64> declared = co_await reading;
    if (declared && *declared > QStorageInfo(jobsFolder).bytesAvailable()) {
        Log(QStringLiteral("not enough free space to unpack ") + zip, 0);
        WriteZipError(dest);
        co_return;
    }
    const QString ditto = checkDittoAvailability();
    QCoro::Task<> unpacking = ditto.isEmpty() ? UnZip(zip, dest) : UnZipWithDitto(ditto, zip, dest);
    co_await unpacking;
}

QString UnzipThread::checkDittoAvailability() const {
    return QStandardPaths::findExecutable(QStringLiteral("ditto"));
}

QCoro::Task<> UnzipThread::UnZipWithDitto(QString ditto, QString zip, QString dest) {
    QFuture<ToolRun> running = QtConcurrent::run(RunDitto, ditto, zip, dest);
    const ToolRun run = co_await running;
    if (!run.started || !run.output.isEmpty())
        WriteZipError(dest);
}

QCoro::Task<> UnzipThread::UnZip(QString zip, QString dest) {
    QFuture<ArchiveUnpacking::Outcome> unpacking = QtConcurrent::run(ArchiveUnpacking::Unpack, zip, dest);
    const ArchiveUnpacking::Outcome outcome = co_await unpacking;
    for (const QString &notice : outcome.macDataNotices)
        Log(notice, 1);
    if (!outcome.opened) {
        QCoro::Task<> showing = alert.Show(QStringLiteral("Error: ") + outcome.openError);
        co_await showing;
        co_return;
    }
    if (outcome.failed)
        WriteZipError(dest);
}

void UnzipThread::WriteZipError(const QString &dest) {
    const QString text = Translator::GetTranslation(kErrorText) + QLatin1Char('\n');
    if (!WriteRegularFile(Child(dest, kErrorNote), QStringEncoder(QStringConverter::System)(text)))
        Log(QStringLiteral("cannot write ") + Child(dest, kErrorNote), 0);
}

void UnzipThread::CorrectInstructionsEncoding(const QString &dest) {
    const QString name =
        SafeFileName(Translator::GetTranslation(QStringLiteral("_instructions")) + QStringLiteral(".txt"));
    const QString path = Child(dest, name);
    const QFileInfo info(path);
    if (!ItemExists(path))
        return;
    if (info.isSymLink() || !info.isFile()) {
        Log(QStringLiteral("not a regular file, left alone: ") + path, 0);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log(QStringLiteral("cannot read ") + path, 0);
        return;
    }
    QStringDecoder decode(QStringConverter::System);
    const QString text = decode(file.readAll());
    file.close();
    // Text that does not read in the system's encoding stays as it came rather than be damaged.
    if (decode.hasError()) {
        Log(QStringLiteral("not in the system's text encoding, left alone: ") + path, 0);
        return;
    }
    if (!WriteRegularFile(path, QStringEncoder(QStringConverter::System)(text)))
        Log(QStringLiteral("cannot write ") + path, 0);
}

void UnzipThread::Recover() {
    if (Server::jobStack.IsEmpty())
        return;
    const QString keptZipFolder = KeptZipFolder();
    Log(QStringLiteral("ZIP folder is at ") + QDir(keptZipFolder).absolutePath(), 3);
    for (const JobPtr &job : Server::jobStack.Values()) {
        if (!IsSafeFileName(job->juuid))
            continue;
        const QString waiting = WaitingArchive(job->juuid);
        if (QFileInfo(waiting).isFile()) {
            Log(QStringLiteral("found a zip for recovery: ") + QFileInfo(waiting).fileName(), 1);
            // An upload that completed before this first pass is queued already.
            if (!IsQueued(job->juuid)) {
                auto entry = std::make_shared<Job>();
                entry->juuid = job->juuid;
                entry->jobnumber = job->jobnumber;
                Server::zipStack.append(entry);
            }
            job->progress = 100;
            continue;
        }
        const QString kept = Child(keptZipFolder, SafeFileName(job->jobnumber) + kZipSuffix);
        const bool stillUploading = ItemExists(Child(Server::tempfolder, job->juuid + kZipSuffix));
        if (!SameText(job->status, JobStatus::completed) && !SameText(job->status, JobStatus::accepted) &&
            QFileInfo(keptZipFolder).isDir() && QFileInfo(kept).isFile() && !stillUploading) {
            Log(QStringLiteral("Need to update progress for finished zip: ") + QFileInfo(kept).fileName(), 1);
            job->progress = 100;
            job->status = JobStatus::completed;
            Log(job->juuid, 2);
        }
    }
}
