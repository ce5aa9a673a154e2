#include "reception/upload/PartialFileWriter.h"

#include "reception/shared/FileMove.h"
#include "reception/upload/PartialFileClaim.h"

#include <QMutexLocker>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

void PartialFileWriter::Begin(const QString &partialFile, std::shared_ptr<PartialFileClaim> fileClaim,
                              quint64 connectionGeneration) {
    path = partialFile;
    claim = std::move(fileClaim);
    generation = connectionGeneration;
}

bool PartialFileWriter::Owned() const {
    return claim->Owns(generation);
}

// Nothing is created for a connection that has been taken over: the newer one owns the file. The
// length to resume from is settled before any other connection can write or measure.
PartialFileWriter::Opening PartialFileWriter::Open(QString &error) {
    auto opening = std::make_unique<QFile>(path);
    const QMutexLocker lock(&claim->mutex);
    if (!claim->Owns(generation))
        return Opening::TakenOver;
    if (!opening->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = opening->errorString();
        return Opening::Failed;
    }
    const SafeLength::Resume resume = SafeLength::Settle(*claim, opening->handle(), path);
    if (!resume.error.isEmpty()) {
        error = resume.error;
        return Opening::Failed;
    }
    stored = writebackFrom = syncedLength = resume.length;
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
    // The disk starts on what is stored as the upload goes, so that the syncs find little left to
    // write. Only a hint: a failure to write shows in the next sync.
    if (owned && stored - writebackFrom >= kWritebackStep) {
        ::sync_file_range(file->handle(), writebackFrom, stored - writebackFrom, SYNC_FILE_RANGE_WRITE);
        writebackFrom = stored;
    }
    return true;
}

bool PartialFileWriter::SyncDue() const {
    return file && !syncUnderWay && stored - syncedLength >= kSyncStep;
}

// The sync works on a descriptor of its own, so that the file may be closed or handed over
// meanwhile.
std::function<SafeLength::Synced()> PartialFileWriter::SyncWork() {
    syncUnderWay = true;
    const int descriptor = ::fcntl(file->handle(), F_DUPFD_CLOEXEC, 0);
    const int dupError = descriptor < 0 ? errno : 0;
    return [held = claim, descriptor, dupError, partial = path] {
        if (descriptor < 0)
            return SafeLength::Synced{dupError, 0, {}};
        SafeLength::Synced synced = SafeLength::Sync(*held, descriptor, partial, SafeLength::Record::Length);
        ::close(descriptor);
        return synced;
    };
}

void PartialFileWriter::SyncEnded(const SafeLength::Synced &result) {
    syncUnderWay = false;
    if (result.syncError == 0 && result.recordError.isEmpty())
        syncedLength = std::max(syncedLength, result.length);
}

std::optional<SafeLength::Cut> PartialFileWriter::CutBack() {
    if (!file)
        return std::nullopt;
    const QMutexLocker lock(&claim->mutex);
    if (!claim->Owns(generation))
        return std::nullopt;
    const SafeLength::Cut cut = SafeLength::CutBack(*claim, file->handle(), path);
    stored = writebackFrom = syncedLength = cut.kept;
    return cut;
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
        PartialFileSync::Outcome outcome = PartialFileSync::SyncOrCutBack(*held, syncing, partial);
        if (outcome.sync.error != 0)
            return outcome;
        {
            const QMutexLocker lock(&held->mutex);
            if (!held->Owns(owner))
                outcome.takenOver = true;
            else
                outcome.moveError = PartialFileSync::MoveToWaiting(partial, waiting);
        }
        if (!outcome.takenOver && outcome.moveError.isEmpty())
            outcome.forgetError = SafeLength::Forget(*held, partial);
        return outcome;
    };
}

// A connection that ends before its upload does leaves what it stored synced, so that the offset
// its sender's retry is told, even after a crash, is all of it.
std::function<QString()> PartialFileWriter::Close() {
    if (!file)
        return {};
    if (stored == syncedLength || !Owned()) {
        file->close();
        file.reset();
        return {};
    }
    const std::shared_ptr<QFile> closing(file.release());
    return [closing, held = claim, owner = generation, partial = path] {
        const SafeLength::Synced synced =
            SafeLength::Sync(*held, closing->handle(), partial, SafeLength::Record::Length);
        QString error = synced.recordError;
        if (synced.syncError != 0) {
            error = QStringLiteral("cannot sync ") + partial + QStringLiteral(": ") +
                    FileMove::Reason(synced.syncError);
            const QMutexLocker lock(&held->mutex);
            if (held->Owns(owner)) {
                const SafeLength::Cut cut = SafeLength::CutBack(*held, closing->handle(), partial);
                if (cut.cutError != 0)
                    error += QStringLiteral("; cannot cut it back: ") + FileMove::Reason(cut.cutError);
            }
        }
        closing->close();
        return error;
    };
}
