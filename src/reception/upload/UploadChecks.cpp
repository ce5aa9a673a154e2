#include "reception/upload/UploadChecks.h"

#include "core/FileName.h"
#include "core/ServerState.h"
#include "core/Text.h"
#include "reception/shared/UnpackRecords.h"
#include "reception/shared/WaitingArchives.h"

namespace UploadChecks {

namespace {

bool IsFinished(const JobPtr &job) {
    return job && (SameText(job->status, JobStatus::completed) || SameText(job->status, JobStatus::accepted));
}

} // namespace

bool IsUsableJuuid(const QString &juuid) {
    return IsSafeFileName(juuid) && IsSafeFileName(juuid + WaitingArchives::kZipSuffix);
}

bool IsUnpacked(const ServerState &state, const QString &juuid) {
    return IsFinished(state.jobStack.Value(juuid)) || IsFinished(state.historyStack.Value(juuid));
}

bool IsKept(const ServerState &state, const QString &juuid) {
    return !UnpackRecords::Read(state, UnpackRecords::Stage::Kept, juuid).isEmpty();
}

// The client is known by its id, held with the job or on disk beside the upload; a job that only
// the service's job list names, with no upload here, is known only by its client's name. A job
// listed without its size is held to what its upload names.
bool FitsHeldJob(const ServerState &state, const QString &juuid, const QString &cuuid, qint64 bytesexpected,
                 const QString &recordedClient) {
    const JobPtr held = state.jobStack.Value(juuid);
    const QString holder = held && !held->cuuid.isEmpty() ? held->cuuid : recordedClient;
    if (!holder.isEmpty() && !SameText(holder, cuuid))
        return false;
    if (!held)
        return true;
    if (holder.isEmpty() && !held->clientname.isEmpty()) {
        const ClientPtr client = state.clientStack.Value(cuuid);
        if (!client || !SameText(client->name, held->clientname))
            return false;
    }
    return held->bytes <= 0 || held->bytes == bytesexpected;
}

} // namespace UploadChecks
