/*
 * Maps each stage to a record kind and passes the call on to JobRecords. A recorded name that is
 * not a plain file name reads back as empty.
 */
#include "reception/UnpackRecords.h"

#include "core/FileName.h"
#include "reception/JobRecords.h"

namespace UnpackRecords {

namespace {

QString Kind(Stage stage) {
    // Every stage other than Placing uses the "Kept" records.
    return stage == Stage::Placing ? QStringLiteral("Placing") : QStringLiteral("Kept");
}

} // namespace

bool Write(const ServerState &state, Stage stage, const QString &juuid, const QString &name) {
    return JobRecords::Write(state, Kind(stage), juuid, name);
}

QString Read(const ServerState &state, Stage stage, const QString &juuid) {
    const QString name = JobRecords::Read(state, Kind(stage), juuid);
    return IsSafeFileName(name) ? name : QString();
}

void Remove(const ServerState &state, Stage stage, const QString &juuid) {
    JobRecords::Remove(state, Kind(stage), juuid);
}

} // namespace UnpackRecords
