/*
 * Removes a finished job's Placing and client records. It keeps the juuids whose removal failed in
 * left, so that RemoveLeft retries them until both records are gone.
 */
#include "reception/unpack/FinishedJobRecords.h"

#include "core/ServerState.h"
#include "reception/shared/UnpackRecords.h"
#include "reception/shared/UploadClients.h"

#include <iterator>

void FinishedJobRecords::Remove(const QString &juuid) {
    const QString failure = RemoveRecordsOf(juuid);
    // A juuid already in left was reported before, so the journal gets one line per job, not one
    // per failed try.
    if (failure.isEmpty() || left.contains(juuid))
        return;
    left.insert(juuid);
    state.log.Report(QStringLiteral("a record of the finished job ") + juuid +
                         QStringLiteral(" could not be removed: ") + failure +
                         QStringLiteral("; it is tried again on each pass"),
                     0);
}

void FinishedJobRecords::RemoveLeft() {
    for (auto juuid = left.begin(); juuid != left.end();)
        juuid = RemoveRecordsOf(*juuid).isEmpty() ? left.erase(juuid) : std::next(juuid);
}

QString FinishedJobRecords::RemoveRecordsOf(const QString &juuid) const {
    const QString placing = UnpackRecords::Remove(state, UnpackRecords::Stage::Placing, juuid);
    const QString client = UploadClients::Forget(state, juuid);
    return placing.isEmpty() ? client : placing;
}
