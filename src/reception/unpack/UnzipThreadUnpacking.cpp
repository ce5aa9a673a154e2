// The unzip thread's unpacking of one archive into a staging folder: the room on the disk, the
// system archive tool or the zip library, the error note and the instructions file's encoding.
#include "reception/unpack/UnzipThread.h"

#include "core/FileName.h"
#include "core/ServerState.h"
#include "core/Translator.h"
#include "reception/shared/FileMove.h"
#include "reception/unpack/ArchiveUnpacking.h"
#include "reception/unpack/InstructionsFile.h"
#include "reception/unpack/UnzipAlert.h"

#include <QCoroFuture>
#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStringEncoder>
#include <QtConcurrent>

#include <cerrno>
#include <sys/stat.h>

// As in the thread's pass, work off the event loop is started into a named future and awaited on
// the next line, never built inside the co_await expression (g++ 12 frees its temporaries twice).

namespace {

const QString kErrorNote = QStringLiteral("__ERROR__.txt");
const QString kErrorText =
    QStringLiteral("En error occurred unzipping this file, please try to unzip it manually.");

} // namespace

QCoro::Task<> UnzipThread::Unpack(QString zip, QString dest, QString jobsFolder) {
    QFuture<std::optional<ArchiveUnpacking::DeclaredSize>> reading =
        QtConcurrent::run(ArchiveUnpacking::ReadDeclaredSize, zip);
    const std::optional<ArchiveUnpacking::DeclaredSize> declared = co_await reading;
    ThrowIfKilled();
    if (const QStorageInfo disk(jobsFolder); declared && disk.isValid()) {
        // A size that the packed bytes cannot make is a lie: the archive is at fault, as one that
        // cannot be opened is, and the operator is told the same way.
        if (declared->size > declared->possible && declared->size > disk.bytesTotal()) {
            WriteZipError(dest);
            if (!failure.isEmpty())
                co_return;
            notUnpacked = {.reason = QStringLiteral("larger than the disk"), .noted = true};
            if (alertShown.contains(zip))
                co_return;
            alertShown.insert(zip);
            co_await alert.Show(QStringLiteral("Error: the archive is larger than the disk"));
            ThrowIfKilled();
            co_return;
        }
        // A job larger than the room left, or than the whole disk, waits for room: a disk can be
        // cleared or grown.
        if (declared->size > disk.bytesTotal()) {
            failure = QStringLiteral("it unpacks to %1 bytes, more than the whole disk of %2 holds")
                          .arg(declared->size)
                          .arg(jobsFolder);
            co_return;
        }
        if (declared->size > disk.bytesAvailable()) {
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
        notUnpacked.reason = QStringLiteral("it cannot be opened as an archive");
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
    const QString path = QDir(dest).filePath(kErrorNote);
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

bool UnzipThread::HoldsOnlyTheErrorNote(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) ==
           QStringList({kErrorNote});
}

QCoro::Task<> UnzipThread::CorrectInstructionsEncoding(QString dest) {
    const QString name = SafeFileName(state.translator.GetTranslation(QStringLiteral("_instructions")) +
                                      QStringLiteral(".txt"));
    const QString path = QDir(dest).filePath(name);
    QFuture<QString> rewriting = QtConcurrent::run(InstructionsFile::Rewrite, path, QStringConverter::System);
    const QString logLine = co_await rewriting;
    ThrowIfKilled();
    if (!logLine.isEmpty())
        Log(logLine, 0);
}
