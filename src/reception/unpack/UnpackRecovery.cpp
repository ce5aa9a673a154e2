#include "reception/unpack/UnpackRecovery.h"

#include "core/FileName.h"
#include "core/ServerState.h"
#include "core/Text.h"
#include "reception/shared/SyncedLengths.h"
#include "reception/shared/UnpackRecords.h"
#include "reception/shared/WaitingArchives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace UnpackRecovery {

namespace {

using WaitingArchives::kZipSuffix;

void QueueForRecovery(ServerState &state, const JobPtr &job) {
    state.log.Debug(QStringLiteral("found a zip for recovery: ") +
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
void CompleteIfKept(ServerState &state, const JobPtr &job, const QString &keptZipFolder) {
    const QString name = UnpackRecords::Read(state, UnpackRecords::Stage::Kept, job->juuid);
    if (name.isEmpty())
        return;
    const QString kept = QDir(keptZipFolder).filePath(name + kZipSuffix);
    if (!QFileInfo(kept).isFile())
        return;
    const QString partial = QDir(state.tempfolder).filePath(job->juuid + kZipSuffix);
    if (QFile leftover(partial); ItemExists(partial) && !leftover.remove())
        state.log.Report(QStringLiteral("cannot remove the leftover ") + partial + QStringLiteral(": ") +
                             leftover.errorString(),
                         0);
    else if (const QString unrecorded = SyncedLengths::Forget(partial); !unrecorded.isEmpty())
        state.log.Report(unrecorded, 0);
    state.log.Debug(QStringLiteral("Need to update progress for finished zip: ") + QFileInfo(kept).fileName(),
                    1);
    job->progress = 100;
    job->status = JobStatus::completed;
    state.log.Debug(job->juuid, 2);
}

} // namespace

void Recover(ServerState &state, const QString &keptZipFolder) {
    if (state.jobStack.IsEmpty())
        return;
    state.log.Debug(QStringLiteral("ZIP folder is at ") + QDir(keptZipFolder).absolutePath(), 3);
    // The stack may hold thousands of jobs and this runs on the event loop: the waiting archives are
    // listed once, and only unfinished jobs cost a look at the disk.
    const QSet<QString> waiting = WaitingArchives::WaitingJuuids(state);
    const bool haveKeptFolder = QFileInfo(keptZipFolder).isDir();
    for (const JobPtr &job : state.jobStack.Values()) {
        if (!IsSafeFileName(job->juuid))
            continue;
        if (waiting.contains(job->juuid)) {
            QueueForRecovery(state, job);
            continue;
        }
        if (haveKeptFolder && !SameText(job->status, JobStatus::completed) &&
            !SameText(job->status, JobStatus::accepted))
            CompleteIfKept(state, job, keptZipFolder);
    }
}

} // namespace UnpackRecovery
