#include "reception/upload/PartialFileWriter.h"

#include "reception/upload/PartialFileClaim.h"

#include <QMutexLocker>

#include <fcntl.h>

void PartialFileWriter::Begin(const QString &partialFile, std::shared_ptr<PartialFileClaim> fileClaim,
                              quint64 connectionGeneration) {
    path = partialFile;
    claim = std::move(fileClaim);
    generation = connectionGeneration;
}

bool PartialFileWriter::Owned() const {
    return claim->Owns(generation);
}

// Nothing is created for a connection that has been taken over: the newer one owns the file.
PartialFileWriter::Opening PartialFileWriter::Open(QString &error) {
    auto opening = std::make_unique<QFile>(path);
    const QMutexLocker lock(&claim->mutex);
    if (!claim->Owns(generation))
        return Opening::TakenOver;
    if (!opening->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = opening->errorString();
        return Opening::Failed;
    }
    stored = writebackFrom = opening->size();
    file = std::move(opening);
    return Opening::Opened;
}

bool PartialFileWriter::Write(const char *data, qint64 count) {
    bool owned = false;
    {
        const QMutexLocker lock(&claim->mutex);
        owned = claim->Owns(generation);
        if (owned && file->write(data, count) != count)
            return false;
    }
    stored += count;
    // The disk starts on what is stored as the upload goes, so that the sync before "complete"
    // finds little left to write. Only a hint: a failure to write shows in that sync.
    if (owned && stored - writebackFrom >= kWritebackStep) {
        ::sync_file_range(file->handle(), writebackFrom, stored - writebackFrom, SYNC_FILE_RANGE_WRITE);
        writebackFrom = stored;
    }
    return true;
}

// The file goes with the work; the move is decided under the claim, as every step is.
std::function<PartialFileSync::Outcome()> PartialFileWriter::HandOverForEnd(const QString &waiting) {
    {
        const QMutexLocker lock(&claim->mutex);
        if (!claim->Owns(generation))
            return {};
    }
    const std::shared_ptr<QFile> syncing(file.release());
    return [syncing, held = claim, owner = generation, partial = path, waiting] {
        PartialFileSync::Outcome outcome = PartialFileSync::SyncOrCutBack(syncing);
        if (outcome.sync.error != 0)
            return outcome;
        const QMutexLocker lock(&held->mutex);
        if (!held->Owns(owner))
            outcome.takenOver = true;
        else
            outcome.moveError = PartialFileSync::MoveToWaiting(partial, waiting);
        return outcome;
    };
}

void PartialFileWriter::Close() {
    if (!file)
        return;
    file->close();
    file.reset();
}
