#pragma once

#include <QString>

// How much of each partial upload a successful sync has made safe: recorded beside the partial
// files, in their folder's `Synced`, one record per juuid holding the length in decimal. A header
// is answered, and an upload resumed, only from that length; bytes beyond it may be lost by a crash
// or a power cut, whatever the file's length says.
namespace SyncedLengths {

// The folder of the records beside the partial files in tempfolder.
QString FolderIn(const QString &tempfolder);
// The length recorded for the partial file at partialFile; 0 when none is, or when the record is
// not a length.
qint64 Read(const QString &partialFile);
// Records length for partialFile, synced to disk with its folder, as JobRecords::Write does: empty
// when done, else what failed.
QString Write(const QString &partialFile, qint64 length);
// Removes partialFile's record: empty when it is gone or was never there, else what failed.
QString Forget(const QString &partialFile);

} // namespace SyncedLengths
