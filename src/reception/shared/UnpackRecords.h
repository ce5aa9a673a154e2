#pragma once

#include <QString>

class ServerState;

// What the unzip thread has done with a job, on disk beside the job folders and the kept archives
// (so that they move and survive together), one small file per juuid holding the name of the
// job's folder. A restart reads them, so that a job folder is never unpacked twice and a kept
// archive is known by its job, not by its name alone.
namespace UnpackRecords {

enum class Stage {
    // Written before the job folder is renamed into place, with the name of the staging folder it
    // is renamed from; removed once its archive is kept, or when the rename fails.
    Placing,
    // Written before the archive is moved into the kept-archive folder, and left there.
    Kept,
};

// Where records of that stage are written.
QString FolderOf(const ServerState &state, Stage stage);
// Records name (and for Placing, the staging folder's name) for juuid in folder, which FolderOf
// gives, as JobRecords::Write does: empty when done, else what failed. Touches no shared state, so
// that the wait for the disk can be off the event loop.
QString Write(const QString &folder, const QString &juuid, const QString &name, const QString &staging = {});
// The name recorded for juuid at that stage; empty when there is none or it is not a plain name.
QString Read(const ServerState &state, Stage stage, const QString &juuid);
// Removes juuid's record of that stage, also where earlier runs kept it, as JobRecords::Remove
// does: empty when done, else the first failure.
QString Remove(const ServerState &state, Stage stage, const QString &juuid);

// Removes the Placing records whose staging folder is still in jobsFolder: a run stopped before
// their job was renamed into place, and a folder that has the recorded name is another job's.
// Runs before those staging folders are cleared away.
void ForgetUnplaced(const ServerState &state, const QString &jobsFolder);

// Removes the records that only an unfinished job needs, which a run stopped after keeping the
// job's archive left behind: its Placing record, its client's record in clientsFolder and the
// record of its upload's synced length. A job is
// finished once its Kept record exists and its archive no longer waits in unzipFolder. Takes plain
// paths, so it may run off the event loop.
void ForgetFinished(const QString &tempfolder, const QString &appDir, const QString &unzipFolder,
                    const QString &clientsFolder);

// Moves the records that earlier runs kept in the server's temporary folder to their place beside
// the jobs in appDir. A record that cannot be moved stays there and is still read. Touches no
// shared state, so it may run off the event loop.
void MoveFromTemporaryFolder(const QString &tempfolder, const QString &appDir);

} // namespace UnpackRecords
