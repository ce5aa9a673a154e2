#pragma once

#include <QString>

#include <functional>

// Job folders in the jobs folder. A job is unpacked into a hidden staging folder beside the job
// folders and renamed into place when it is whole, so a job folder never appears half-filled.
namespace JobFolder {

// Makes a new empty staging folder in jobsFolder; its path, or empty with error set.
QString MakeStaging(const QString &jobsFolder, QString &error);

// Removes the staging folders that an interrupted run or a failed try left in jobsFolder; false
// when one could not be removed whole.
bool RemoveLeftovers(const QString &jobsFolder);

// The job number as one file-name component, cut so that it, a "-" with a counter and ".zip"
// still fit in a name in both folders.
QString BaseName(const QString &jobnumber, const QString &jobsFolder, const QString &keptZipFolder);

// The first name of N, N-1, N-2, ... (N the base name) that neither a job folder nor a kept
// archive (the name followed by ".zip") has.
QString ChooseName(const QString &jobnumber, const QString &jobsFolder, const QString &keptZipFolder);

// Renames staging, whose files must be on disk already, into jobsFolder under the name ChooseName
// gives, calling record with the name before each try, so that a crash at any point leaves the
// name recorded, and syncs jobsFolder; the name, or empty with error set when it cannot be placed
// or record returns false. Once renamed the job is placed: when the sync after it fails, the name
// comes with error set, and jobsFolder must be synced again before the job is relied on.
QString Place(const QString &staging, const QString &jobnumber, const QString &jobsFolder,
              const QString &keptZipFolder, const std::function<bool(const QString &)> &record,
              QString &error);

} // namespace JobFolder
