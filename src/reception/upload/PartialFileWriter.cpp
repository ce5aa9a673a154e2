#include "reception/upload/PartialFileWriter.h"

#include "reception/upload/PartialFileClaim.h"

#include <QMutexLocker>

#include <fcntl.h>

void PartialFileWriter::Begin(const QString &partialFile, std::shared_ptr<PartialFileClaim> fileClaim) {
    path = partialFile;
    claim = std::move(fileClaim);
}

// A file that another connection is syncing is measured once the sync is over: a failed sync cuts
// it back.
PartialFileWriter::Opening PartialFileWriter::Open(quint64 generation, QObject *context,
                                                   const std::function<void()> &retry, QString &error) {
    auto opening = std::make_unique<QFile>(path);
    const QMutexLocker lock(&claim->mutex);
    if (claim->syncing) {
        QObject::connect(&claim->syncEnd, &PartialFileSyncEnd::ended, context, retry,
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        return Opening::AfterSync;
    }
    if (!opening->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = opening->errorString();
        return Opening::Failed;
    }
    claim->Take(this, generation);
    stored = writebackFrom = opening->size();
    file = std::move(opening);
    return Opening::Opened;
}

bool PartialFileWriter::Write(const char *data, qint64 count) {
    {
        const QMutexLocker lock(&claim->mutex);
        if (claim->holder == this && file->write(data, count) != count)
            return false;
    }
    stored += count;
    // The disk starts on what is stored as the upload goes, so that the sync before "complete"
    // finds little left to write. Only a hint: a failure to write shows in that sync.
    if (stored - writebackFrom >= kWritebackStep) {
        ::sync_file_range(file->handle(), writebackFrom, stored - writebackFrom, SYNC_FILE_RANGE_WRITE);
        writebackFrom = stored;
    }
    return true;
}

// The file and its claim go with the sync.
std::function<PartialFileSync::Outcome()> PartialFileWriter::HandOverForSync() {
    {
        const QMutexLocker lock(&claim->mutex);
        if (claim->holder != this)
            return {};
        claim->syncing = true;
    }
    const std::shared_ptr<QFile> syncing(file.release());
    return [syncing, held = claim, holder = static_cast<const void *>(this)] {
        return PartialFileSync::SyncOrCutBack(syncing, held, holder);
    };
}

void PartialFileWriter::Close() {
    if (!file)
        return;
    file->close();
    file.reset();
    const QMutexLocker lock(&claim->mutex);
    if (claim->holder == this)
        claim->holder = nullptr;
}
