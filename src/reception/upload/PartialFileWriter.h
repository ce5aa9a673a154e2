#pragma once

#include "reception/upload/PartialFileSync.h"
#include "reception/upload/SafeLength.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PartialFileClaim;

// The partial file of one upload as its connection's worker writes it, on the worker's thread:
// opened for appending while the claim gives it to this writer's connection, written only while
// it does, handed to the disk's writeback as it grows, and handed over whole for the end of the
// upload. A writer whose connection has been taken over touches the file no more.
class PartialFileWriter {
public:
    // How many stored bytes are handed to the disk's writeback at a time.
    static constexpr qint64 kWritebackStep = qint64{8} * 1024 * 1024;
    // How many stored bytes may wait for a sync: at most this much is sent again after a crash.
    // The writeback has written most of it by then, so the sync costs little.
    static constexpr qint64 kSyncStep = qint64{32} * 1024 * 1024;

    enum class Opening { Opened, Failed, TakenOver };

    // The file at partialFile, claimed through fileClaim for the connection of generation, is the one
    // to open.
    void Begin(const QString &partialFile, std::shared_ptr<PartialFileClaim> fileClaim, quint64 generation);
    const QString &Path() const { return path; }
    // Whether the claim still gives the file to this writer's connection.
    bool Owned() const;
    // Bytes in the file.
    qint64 Stored() const { return stored; }
    // Why the last write or open failed.
    QString ErrorString() const { return file ? file->errorString() : QString(); }

    // Opens the file for appending, creating it, and settles the length to resume from (see
    // SafeLength::Settle), unless a newer connection owns it. Failed leaves the reason in error.
    Opening Open(QString &error);
    // Appends count bytes from data while the file is this writer's; a writer that has lost it
    // drops them, as a newer connection has measured the file. False when the write failed.
    bool Write(const char *data, qint64 count);
    // Gives the file up for the returned work, which syncs it off this thread and then, while the
    // file is still this writer's, gives it the name waiting. Empty, with nothing changed, when a
    // newer connection owns the file.
    std::function<PartialFileSync::Outcome()> HandOverForEnd(const QString &waiting);
    // Whether enough has been stored since the last sync for another, and none is under way.
    bool SyncDue() const;
    // Work that syncs what is stored so far, off this thread, and records the length it covered;
    // the writer goes on meanwhile. Hand its result to SyncEnded.
    std::function<SafeLength::Synced()> SyncWork();
    void SyncEnded(const SafeLength::Synced &result);
    // After a failed sync: cuts the file back to what an earlier sync made safe, while the file is
    // this writer's; empty, with nothing changed, when it is not or the file is not open.
    std::optional<SafeLength::Cut> CutBack();
    // Closes the file, if open. Returns the work, to be run off this thread, that syncs the file
    // and records its length when it holds bytes not yet synced and is still this writer's (cutting
    // it back when the sync fails); it returns what failed, empty when nothing did. Empty when there
    // is nothing to sync.
    std::function<QString()> Close();

private:
    QString path;
    std::unique_ptr<QFile> file;
    std::shared_ptr<PartialFileClaim> claim;
    quint64 generation = 0;
    qint64 stored = 0;
    // Where the bytes not yet handed to the disk's writeback begin.
    qint64 writebackFrom = 0;
    // The length the last sync of this writer made safe, or the length opened with.
    qint64 syncedLength = 0;
    bool syncUnderWay = false;
};
