#include "reception/unpack/ArchiveKeeping.h"

#include "reception/shared/FileMove.h"
#include "reception/shared/UnpackRecords.h"
#include "reception/shared/UnsyncedFolders.h"

namespace ArchiveKeeping {

Outcome Keep(const Move &move, UnsyncedFolders &unsynced, const std::atomic_bool &stop) {
    Outcome keeping;
    keeping.recordError = UnpackRecords::Write(move.records, move.juuid, move.name);
    if (keeping.recordError.isEmpty())
        keeping.moved = FileMove::MoveFile(move.zip, move.kept, keeping.moveError, stop);
    if (!keeping.moved && keeping.recordError.isEmpty()) {
        unsynced.Mark(move.keptZipFolder);
        unsynced.Mark(move.unzipFolder);
    }
    return keeping;
}

} // namespace ArchiveKeeping
