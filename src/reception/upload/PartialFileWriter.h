#pragma once

#include "reception/upload/PartialFileSync.h"

#include <QFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class PartialFileClaim;

// The partial file of one upload as its connection's worker writes it, on the worker's thread:
// opened for appending under the file's claim, written only while the claim is this writer's,
// handed to the disk's writeback as it grows, and handed over whole for its sync.
class PartialFileWriter {
public:
    // How many stored bytes are handed to the disk's writeback at a time.
    static constexpr qint64 kWritebackStep = qint64{8} * 1024 * 1024;

    enum class Opening { Opened, Failed, AfterSync };

    // The file at partialFile, claimed through fileClaim, is the one to open.
    void Begin(const QString &partialFile, std::shared_ptr<PartialFileClaim> fileClaim);
    const QString &Path() const { return path; }
    // Bytes in the file.
    qint64 Stored() const { return stored; }
    // Why the last write or open failed.
    QString ErrorString() const { return file ? file->errorString() : QString(); }

    // Opens the file for appending and claims it for generation, then measures it. While another
    // connection is syncing it, nothing is opened: retry is called on context's thread once that
    // sync is over. Failed leaves the system's reason in error.
    Opening Open(quint64 generation, QObject *context, const std::function<void()> &retry, QString &error);
    // Appends count bytes from data while the claim is this writer's; a writer that has lost the
    // claim drops them, as a newer connection has measured the file. False when the write failed.
    bool Write(const char *data, qint64 count);
    // Marks the file as syncing and gives it up for the sync that the returned work does off this
    // thread. Empty, with nothing changed, when another connection has taken the claim.
    std::function<PartialFileSync::Outcome()> HandOverForSync();
    // Closes the file and lets go of the claim, if held.
    void Close();

private:
    QString path;
    std::unique_ptr<QFile> file;
    std::shared_ptr<PartialFileClaim> claim;
    qint64 stored = 0;
    // Where the bytes not yet handed to the disk's writeback begin.
    qint64 writebackFrom = 0;
};
