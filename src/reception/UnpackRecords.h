#pragma once

#include <QString>

class ServerState;

// What the unzip thread has done with a job, on disk in the server's temporary folder, one small
// file per juuid holding the name of the job's folder. A restart reads them, so that a job folder
// is never unpacked twice and a kept archive is known by its job, not by its name alone.
namespace UnpackRecords {

enum class Stage {
    // Written before the job folder is renamed into place, removed once its archive is kept.
    Placing,
    // Written before the archive is moved into the kept-archive folder, and left there.
    Kept,
};

// Records name for juuid at that stage, through a temporary file, and syncs the record's folder;
// false when it cannot be written.
bool Write(const ServerState &state, Stage stage, const QString &juuid, const QString &name);
// The name recorded for juuid at that stage; empty when there is none or it is not a plain name.
QString Read(const ServerState &state, Stage stage, const QString &juuid);
void Remove(const ServerState &state, Stage stage, const QString &juuid);

} // namespace UnpackRecords
