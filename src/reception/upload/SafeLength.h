#pragma once

#include <QString>

class PartialFileClaim;

// The length of a partial file that a sync made safe, kept in step with the file: each sync
// records what it covered, and whatever no sync is known to cover is cut off before anything rests
// on it. All of these hold the claim's syncMutex while they work.
namespace SafeLength {

// What a sync of a partial file and the record of its length came to.
struct Synced {
    // 0 when the file's data up to length are on disk; EIO without a sync when an earlier sync
    // failed and nothing has cut the file back since.
    int syncError = 0;
    qint64 length = 0;
    // Why the length could not be recorded, after a sync that succeeded; empty when it was.
    QString recordError;
};

// Whether a sync records the length it covered: not the sync of an upload's end, whose file is
// about to leave its partial name.
enum class Record { Length, Nothing };

// Syncs the data of the partial file at path, open as fd, and records the length the sync
// covered while path still names that file, as record says. Any thread; the owner of the file may
// write on meanwhile.
Synced Sync(PartialFileClaim &claim, int fd, const QString &path, Record record);

// Removes the record of the partial file at path, which has left that name; empty when done, else
// what failed.
QString Forget(PartialFileClaim &claim, const QString &path);

// What the file was left at: its length and, when that is more than is known safe, why it could
// not be cut back (an error number, 0 when it was); a record that could not be written.
struct Cut {
    qint64 kept = 0;
    int cutError = 0;
    QString recordError;
};

// Cuts the partial file at path, open as fd, back to its recorded length (to empty when none is
// recorded, or when the record is longer than the file and so not of its bytes), and makes the
// record say so. Call as the file's owner, with claim.mutex held or while nobody else may write.
Cut CutBack(PartialFileClaim &claim, int fd, const QString &path);

// The length the partial file at path, open as fd, may be resumed from, which a header is answered
// with: its whole length when every byte beyond the record is this server's own and a sync now
// makes them safe, else what CutBack leaves. error is empty when the length is safe and recorded,
// else what failed. Call as the file's owner, with claim.mutex held.
struct Resume {
    qint64 length = 0;
    QString error;
};
Resume Settle(PartialFileClaim &claim, int fd, const QString &path);

} // namespace SafeLength
