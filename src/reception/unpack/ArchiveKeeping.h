#pragma once

#include <QString>

#include <atomic>

class UnsyncedFolders;

// The move of an unpacked job's archive from the waiting folder to the kept ones, after the record
// that names its job. Takes plain paths and waits for the disk, so it runs off the event loop.
namespace ArchiveKeeping {

// What keeping an archive came to: why its record could not be written, else whether the archive
// moved and why not.
struct Outcome {
    QString recordError;
    bool moved = false;
    QString moveError;
};

struct Move {
    QString zip;
    QString kept;
    // The kept archive's name, recorded for juuid in records (UnpackRecords' Kept folder).
    QString name;
    QString juuid;
    QString records;
    // The folders of the move: the kept archives' and the waiting one.
    QString keptZipFolder;
    QString unzipFolder;
};

// Records the kept name and moves the archive; a move that failed only in a folder's sync after the
// rename marks both folders in unsynced. A move that failed before it is not made, and marks none.
Outcome Keep(const Move &move, UnsyncedFolders &unsynced, const std::atomic_bool &stop);

} // namespace ArchiveKeeping
