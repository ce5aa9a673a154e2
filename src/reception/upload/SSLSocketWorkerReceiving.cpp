// The worker's receiving of an upload's archive: the records it rests on, the partial file's
// opening, reading into the buffer, the reports and the accepted writes, and the sync of the whole.
#include "reception/upload/SSLSocketWorker.h"

#include "core/DebugLog.h"
#include "core/Text.h"
#include "reception/shared/FileMove.h"
#include "reception/shared/JobRecords.h"
#include "reception/shared/UnsyncedFolders.h"
#include "reception/shared/UploadClients.h"
#include "reception/upload/ConnectionDeadline.h"
#include "reception/upload/ConnectionThreads.h"
#include "reception/upload/PartialFileSync.h"
#include "reception/upload/SocketProgressTimer.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Whether the system lets a socket have a receive buffer of kArchiveReceiveBuffer. Where it does
// not, the kernel's automatic sizing, which any fixed size switches off, does better.
bool ArchiveReceiveBufferAllowed() {
    static const bool allowed = [] {
        QFile limit(QStringLiteral("/proc/sys/net/core/rmem_max"));
        return limit.open(QIODevice::ReadOnly) &&
               limit.readAll().trimmed().toLongLong() >= SSLSocketWorker::kArchiveReceiveBuffer;
    }();
    return allowed;
}

// The client recorded in the file at path; empty when none is.
QString RecordedClient(const QString &path) {
    const QFileInfo record(path);
    return JobRecords::Read(record.path(), record.fileName());
}

} // namespace

// The count is read after the flush, which adds what it stored.
void SSLSocketWorker::SendProgress() {
    if (FlushStored())
        Respond("progress:" + QByteArray::number(progressTimer->progress));
}

void SSLSocketWorker::Receive(const QString &partialFile, quint64 generation, const QString &clientRecord,
                              const QString &cuuid) {
    // The upload is taken up and received on a bulk thread, so that neither its records nor its
    // data hold up the handshakes and answers of the opening threads. The worker belongs there from
    // the move on, so the rest runs there; what arrives meanwhile is passed over as before.
    if (ConnectionThreads *opening = std::exchange(threads, nullptr)) {
        opening->ToBulk(this);
        QMetaObject::invokeMethod(
            this, [=, this] { Receive(partialFile, generation, clientRecord, cuuid); }, Qt::QueuedConnection);
        return;
    }
    skip(bytesAvailable());
    // A connection taken over before it got here leaves everything to the newer one.
    partial.Begin(partialFile, claims.For(partialFile), generation);
    if (!partial.Owned()) {
        Ignore();
        return;
    }
    // The header is answered only once the records it rests on, the client's among them, are on disk.
    if (const QString unsyncedError = unsynced.Sync(); !unsyncedError.isEmpty()) {
        emit openFailed(unsyncedError);
        Ignore();
        return;
    }
    if (!RecordClient(clientRecord, cuuid))
        return;
    deadline->Working();
    OpenPartialFile();
}

// A connection taken over meanwhile stops without a word: the newer one records the client. A
// record of the same client made by another connection of the job, older or newer, is no error:
// once its folder is synced it serves as this one's.
bool SSLSocketWorker::RecordClient(const QString &clientRecord, const QString &cuuid) {
    if (clientRecord.isEmpty())
        return true;
    const QString folder = QFileInfo(clientRecord).path();
    const auto recordedAlready = [&] { return SameText(RecordedClient(clientRecord), cuuid); };
    QString recordError;
    if (partial.Owned())
        recordError =
            recordedAlready() ? unsynced.Sync({folder}) : UploadClients::Record(clientRecord, cuuid);
    // A record that took its name may lack only its folder's sync: it is read back on the retry.
    if (!recordError.isEmpty() && QFileInfo::exists(clientRecord))
        unsynced.Mark(folder);
    if (!partial.Owned()) {
        Ignore();
        return false;
    }
    // Another connection's record took the name between this one's clearing of it and its link.
    const QString nameTaken =
        QStringLiteral("naming ") + clientRecord + QStringLiteral(": ") + FileMove::Reason(EEXIST);
    if (recordError == nameTaken && recordedAlready())
        recordError = unsynced.Sync({folder});
    if (recordError.isEmpty())
        return true;
    emit openFailed(QStringLiteral("cannot record the client: ") + recordError);
    Ignore();
    return false;
}

// The uploads' folder, if it went while the server runs, is made again, its name synced, before
// the file is made in it.
void SSLSocketWorker::OpenPartialFile() {
    QString openError = FileMove::MakeFolders(QFileInfo(partial.Path()).path());
    const PartialFileWriter::Opening opening =
        openError.isEmpty() ? partial.Open(openError) : PartialFileWriter::Opening::Failed;
    switch (opening) {
    case PartialFileWriter::Opening::TakenOver:
        Ignore();
        return;
    case PartialFileWriter::Opening::Failed:
        emit openFailed(QStringLiteral("cannot open ") + partial.Path() + QStringLiteral(": ") + openError);
        Ignore();
        return;
    case PartialFileWriter::Opening::Opened:
        break;
    }
    if (progressTimer)
        progressTimer->progress = partial.Stored();
    buffer = std::make_unique<char[]>(kWriteChunk);
    if (ArchiveReceiveBufferAllowed())
        setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kArchiveReceiveBuffer);
    phase = Phase::Receiving;
    emit opened(partial.Stored());
    EndIfSettled();
}

void SSLSocketWorker::StartProgress() {
    if (progressTimer)
        progressTimer->start();
}

// Half a buffer of accepted bytes goes to the file at once, so that reading seldom has to wait for
// the connection to accept more.
void SSLSocketWorker::Accept(qint64 count) {
    accepted += count;
    reportPending = false;
    const bool flushNow = filled == kWriteChunk || accepted >= kWriteChunk / 2;
    if (phase == Phase::Receiving && (!flushNow || FlushStored())) {
        Report();
        ReadArchive();
    }
    EndIfSettled();
}

// The report of the last bytes is answered here rather than by Accept: a worker whose peer is gone
// ends once every report is answered, and must not end before the end of the upload is under way.
void SSLSocketWorker::Finish(qint64 count, const QString &waiting) {
    accepted += count;
    reportPending = false;
    if (FlushStored())
        SyncStored(waiting);
    Ignore();
}

// The socket signals every few kilobytes it decrypts; reading once per pass of the event loop
// takes them in large pieces.
void SSLSocketWorker::QueueRead() {
    if (std::exchange(readQueued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            readQueued = false;
            ReadArchive();
            EndIfSettled();
        },
        Qt::QueuedConnection);
}

// Reads into the connection's one buffer and writes the accepted part whenever it is full. A full
// buffer with nothing accepted yet waits for Accept.
void SSLSocketWorker::ReadArchive() {
    while (phase == Phase::Receiving && bytesAvailable() > 0) {
        if (filled == kWriteChunk && (accepted == 0 || !FlushStored()))
            break;
        const qint64 count = read(buffer.get() + filled, kWriteChunk - filled);
        if (count <= 0)
            break;
        filled += count;
        unreported += count;
    }
    Report();
}

// One report at a time is on its way: what arrives meanwhile goes into the next one.
void SSLSocketWorker::Report() {
    if (reportPending || unreported == 0 || phase != Phase::Receiving)
        return;
    reportPending = true;
    emit received(std::exchange(unreported, 0));
}

bool SSLSocketWorker::FlushStored() {
    if (phase != Phase::Receiving)
        return false;
    if (accepted == 0 || WriteAccepted())
        return true;
    FailWriting(std::exchange(accepted, 0), partial.ErrorString());
    return false;
}

// The whole archive goes to disk once, and takes its waiting name, before it is reported finished
// and "complete" is answered. A connection that has lost the file leaves it to the one that took it.
void SSLSocketWorker::SyncStored(const QString &waiting) {
    std::function<PartialFileSync::Outcome()> end = partial.HandOverForEnd(waiting);
    if (!end)
        return;
    const qint64 length = partial.Stored();
    StopReceiving();
    OffThread(std::move(end), [this, length](const PartialFileSync::Outcome &outcome) {
        if (outcome.takenOver)
            return;
        if (!outcome.forgetError.isEmpty())
            log.Report(outcome.forgetError, 0);
        if (outcome.sync.error == 0 && outcome.moveError.isEmpty()) {
            answerDue = true;
            emit finished();
            return;
        }
        if (outcome.sync.error == 0) {
            emit moveFailed(outcome.moveError);
            return;
        }
        QString why = FileMove::Reason(outcome.sync.error);
        if (outcome.cutError != 0)
            why += QStringLiteral("; cannot cut it back: ") + FileMove::Reason(outcome.cutError);
        FailWriting(length - outcome.kept, why);
    });
}

void SSLSocketWorker::FailWriting(qint64 lost, const QString &why) {
    const QString reason = QStringLiteral("cannot write ") + partial.Path() + QStringLiteral(": ") + why;
    filled = unreported = 0;
    phase = Phase::Ignoring;
    StopReceiving();
    emit writeFailed(lost, reason);
}

// Writes the accepted bytes and keeps the rest at the start of the buffer.
bool SSLSocketWorker::WriteAccepted() {
    if (!partial.Write(buffer.get(), accepted))
        return false;
    if (progressTimer)
        progressTimer->progress = partial.Stored();
    std::memmove(buffer.get(), buffer.get() + accepted, std::size_t(filled - accepted));
    filled -= accepted;
    accepted = 0;
    if (partial.SyncDue())
        SyncWhileReceiving();
    return true;
}

// What is stored is synced as the upload goes, off this thread, so that a sender cut off is told
// an offset that holds after a crash, and little is sent again. A failed sync ends the receiving:
// the file is cut back to what an earlier sync made safe, and the sender sends the rest again.
void SSLSocketWorker::SyncWhileReceiving() {
    OffThread(partial.SyncWork(), [this](const SafeLength::Synced &synced) {
        partial.SyncEnded(synced);
        if (!synced.recordError.isEmpty())
            log.Report(synced.recordError, 0);
        if (synced.syncError == 0 || phase != Phase::Receiving)
            return;
        const qint64 held = partial.Stored();
        const std::optional<SafeLength::Cut> cut = partial.CutBack();
        if (!cut)
            return;
        QString why = FileMove::Reason(synced.syncError);
        if (cut->cutError != 0)
            why += QStringLiteral("; cannot cut it back: ") + FileMove::Reason(cut->cutError);
        FailWriting(held - cut->kept + std::exchange(accepted, 0), why);
    });
}

void SSLSocketWorker::StopProgress() {
    delete progressTimer;
    progressTimer = nullptr;
}

// Writes what was accepted, closes the file and ignores whatever arrives from now on.
void SSLSocketWorker::StopReceiving() {
    StopProgress();
    CloseFile();
    phase = Phase::Ignoring;
}

// The sync of what the connection stored runs on, and is waited for at quit, once the worker is
// gone.
void SSLSocketWorker::CloseFile() {
    if (phase == Phase::Receiving)
        FlushStored();
    if (std::function<QString()> sync = partial.Close())
        claims.Syncs().Start([sync = std::move(sync), &debugLog = log] {
            if (const QString error = sync(); !error.isEmpty())
                debugLog.Report(error, 0);
        });
}
