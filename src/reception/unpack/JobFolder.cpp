/*
 * Makes and places job folders. A job is unpacked into a hidden staging folder named .unpacking-
 * plus a random hex number inside jobsFolder. It is then renamed to a name from its job number
 * that is free both as a folder and as a kept .zip. Place writes the job's record through the
 * caller's callback before each rename. RemoveLeftovers clears staging folders that a stopped run
 * left behind.
 */
#include "reception/unpack/JobFolder.h"

#include "core/FileName.h"
#include "platform/files/DurableFiles.h"
#include "reception/shared/FileMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace JobFolder {

namespace {

const QString kStagingPrefix = QStringLiteral(".unpacking-");
const QString kZipSuffix = QStringLiteral(".zip");
// Room for "-", a counter of up to ten digits and ".zip" after the base name.
constexpr qsizetype kSuffixBytes = 15;
// How many random staging names, or names lost to another item, are tried before failing with
// EEXIST.
constexpr int kAttempts = 100;

bool IsStagingName(const QString &name) {
    // Matches what MakeStaging makes: the prefix and one to eight lowercase hex digits, as a
    // 32-bit number printed in base 16 gives.
    static const QRegularExpression staging(QStringLiteral("^\\.unpacking-[0-9a-f]{1,8}$"));
    return staging.match(name).hasMatch();
}

qsizetype NameMax(const QString &folder) {
    const long max = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    // pathconf gives -1 when the limit is unknown or the call fails; 255 is then assumed.
    return max > 0 ? qsizetype(max) : 255;
}

} // namespace

QString MakeStaging(const QString &jobsFolder, QString &error) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString name = kStagingPrefix + QString::number(QRandomGenerator::global()->generate(), 16);
        const QString path = QDir(jobsFolder).filePath(name);
        if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
            return path;
        const int reason = errno;
        // An item at the path means the random name was taken, so another is tried; without one
        // the failure is real.
        if (!ItemExists(path)) {
            error =
                QStringLiteral("making the folder ") + path + QStringLiteral(": ") + FileMove::Reason(reason);
            return {};
        }
    }
    error = FileMove::Reason(EEXIST);
    return {};
}

bool RemoveLeftovers(const QString &jobsFolder) {
    const QDir folder(jobsFolder);
    bool removed = true;
    for (const QString &name :
         folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot))
        if (IsStagingName(name))
            removed = QDir(folder.filePath(name)).removeRecursively() && removed;
    return removed;
}

QString BaseName(const QString &jobnumber, const QString &jobsFolder, const QString &keptZipFolder) {
    // With both limits at 255, the base is capped at 240 bytes, which leaves 15 for the suffix.
    const qsizetype max = std::min(NameMax(jobsFolder), NameMax(keptZipFolder)) - kSuffixBytes;
    const QString base = SafeFileName(CapFileName(SafeFileName(jobnumber), max));
    // A job folder must never look like what recovery clears away.
    return IsStagingName(base) ? QLatin1Char('_') + base : base;
}

QString ChooseName(const QString &jobnumber, const QString &jobsFolder, const QString &keptZipFolder) {
    const QString base = BaseName(jobnumber, jobsFolder, keptZipFolder);
    QString name = base;
    // If 42 is taken as a folder or as 42.zip, the loop goes on to 42-1, then 42-2, and so on.
    for (int n = 1; ItemExists(QDir(jobsFolder).filePath(name)) ||
                    ItemExists(QDir(keptZipFolder).filePath(name + kZipSuffix));
         ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

QString Place(const QString &staging, const QString &jobnumber, const QString &jobsFolder,
              const QString &keptZipFolder, const std::function<bool(const QString &)> &record,
              QString &error) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString name = ChooseName(jobnumber, jobsFolder, keptZipFolder);
        // The record is written before the rename, so a run stopped right after the rename still
        // knows the folder's job.
        if (!record(name)) {
            error = QStringLiteral("the job's record could not be written");
            return {};
        }
        const QString placed = QDir(jobsFolder).filePath(name);
        const int renaming = qvfiles::RenameNoReplace(FileMove::Native(staging), FileMove::Native(placed));
        if (renaming == 0) {
            // The rename is done, so the name is returned even when the folder's sync fails; error
            // then holds the reason.
            if (const int syncing = qvfiles::SyncFolderOf(FileMove::Native(placed)); syncing != 0)
                error = FileMove::Reason(syncing);
            return name;
        }
        // Another item took the name meanwhile: the next choice passes it by.
        if (renaming != EEXIST && renaming != ENOTEMPTY) {
            error = FileMove::Reason(renaming);
            return {};
        }
    }
    error = FileMove::Reason(EEXIST);
    return {};
}

} // namespace JobFolder
