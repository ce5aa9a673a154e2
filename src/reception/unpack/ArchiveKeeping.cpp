#include "reception/unpack/ArchiveKeeping.h"

#include "reception/shared/FileMove.h"
#include "reception/shared/UnpackRecords.h"
#include "reception/shared/UnsyncedFolders.h"

namespace ArchiveKeeping {

Outcome Keep(const Move &move, UnsyncedFolders &unsynced, const std::atomic_bool &stop) {
    Outcome keeping;
    keeping.recordError = UnpackRecords::Write(move.records, move.juuid, move.name);
    if (!keeping.recordError.isEmpty())
        return keeping;
    const qvfiles::MoveOutcome moving =
        qvfiles::MoveFile(FileMove::Native(move.zip), FileMove::Native(move.kept), stop);
    keeping.moved = moving.error == 0;
    if (!keeping.moved)
        keeping.moveError = FileMove::Reason(moving.error);
    // The move is made, but a name it gave or took away lasts only once its folder is synced again.
    if (moving.folderUnsynced) {
        unsynced.Mark(move.keptZipFolder);
        unsynced.Mark(move.unzipFolder);
    }
    return keeping;
}

} // namespace ArchiveKeeping
