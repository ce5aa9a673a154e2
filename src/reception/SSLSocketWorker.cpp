#include "reception/SSLSocketWorker.h"

#include "core/DebugLog.h"
#include "reception/ConnectionDeadline.h"
#include "reception/ConnectionThreads.h"
#include "reception/FileMove.h"
#include "reception/PartialFileClaims.h"
#include "reception/PartialFileSync.h"
#include "reception/SocketProgressTimer.h"
#include "reception/UnsyncedFolders.h"
#include "reception/UploadClients.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslKey>

#include <cstring>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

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

} // namespace

template <typename Work, typename Done> void SSLSocketWorker::OffThread(Work work, Done done) {
    auto *watcher = new QFutureWatcher<std::invoke_result_t<Work>>(this);
    ++offThread;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done = std::move(done)] {
        watcher->deleteLater();
        --offThread;
        done(watcher->result());
        EndIfSettled();
    });
    watcher->setFuture(claims.Syncs().Run(std::move(work)));
}

SSLSocketWorker::SSLSocketWorker(DebugLog &debugLog, PartialFileClaims &fileClaims,
                                 UnsyncedFolders &unsyncedFolders, const ConnectionTimeouts &timeouts)
    : log(debugLog), claims(fileClaims), unsynced(unsyncedFolders),
      deadline(new ConnectionDeadline(timeouts, this)) {
    Log(QStringLiteral("SSLSocketWorker created"));
    connect(this, &QSslSocket::readyRead, this, &SSLSocketWorker::Event_DataAvailable);
    // Queued: the TLS backend signals an error from inside its own processing, and ending the
    // connection there frees what the backend goes on to use.
    connect(this, &QSslSocket::errorOccurred, this, &SSLSocketWorker::Event_Error, Qt::QueuedConnection);
    connect(this, &QSslSocket::bytesWritten, this, &SSLSocketWorker::Event_SendProgress);
    connect(this, &QSslSocket::disconnected, this, &SSLSocketWorker::Event_Disconnected);
    connect(this, &QSslSocket::encrypted, deadline, &ConnectionDeadline::HandshakeDone);
    connect(deadline, &ConnectionDeadline::expired, this, [this](const QString &reason) {
        Log(reason);
        StopReceiving();
        emit ending();
        abort();
        deleteLater();
    });
}

SSLSocketWorker::~SSLSocketWorker() {
    // The base's destructor may still signal; nothing of this class must run then.
    disconnect(this, nullptr, this, nullptr);
    CloseFile();
    if (descriptor >= 0)
        ::close(int(descriptor));
    Log(QStringLiteral("SSLSocketWorker destroyed"));
}

void SSLSocketWorker::SetProgressTimer(SocketProgressTimer *timer) {
    progressTimer = timer;
    timer->setParent(this);
}

void SSLSocketWorker::Start() {
    const qintptr handle = std::exchange(descriptor, -1);
    if (!setSocketDescriptor(handle)) {
        Log(QStringLiteral("socket error: ") + QString::number(error()));
        ::close(int(handle));
        deleteLater();
        return;
    }
    // The TLS backend cannot start a server handshake without a certificate and key, and fails
    // on the client's first data if asked to: such a connection is closed at once.
    if (sslConfiguration().localCertificate().isNull() || sslConfiguration().privateKey().isNull()) {
        Log(QStringLiteral("no certificate: connection closed"));
        abort();
        deleteLater();
        return;
    }
    // Answers are short lines, often two in a row ("offset:" then "complete" for an archive that
    // is already whole): with Nagle's algorithm the second would wait for the peer's delayed
    // acknowledgement, about 40 ms.
    setSocketOption(QAbstractSocket::LowDelayOption, 1);
    deadline->Start();
    startServerEncryption();
}

void SSLSocketWorker::Respond(const QByteArray &text, bool addLF) {
    log.Debug(QString::fromUtf8(text), 4);
    if (state() != QAbstractSocket::ConnectedState)
        return;
    log.Debug(QString::fromUtf8(text), 0);
    write(addLF ? text + '\n' : text);
    flush();
}

void SSLSocketWorker::HeaderTaken() {
    deadline->Working();
}

void SSLSocketWorker::Ignore() {
    StopReceiving();
    deadline->Working();
    skip(bytesAvailable());
    EndIfSettled();
}

void SSLSocketWorker::Discard() {
    skip(bytesAvailable());
}

void SSLSocketWorker::Receive(const QString &partialFile, quint64 generation, const QString &clientRecord,
                              const QString &cuuid) {
    // The upload is taken up and received on a bulk thread, so that neither its records nor its
    // data hold up the handshakes and answers of the opening thread. The worker belongs there from
    // the move on, so the rest runs there; what arrives meanwhile is passed over as before.
    if (ConnectionThreads *opening = std::exchange(threads, nullptr)) {
        opening->ToBulk(this);
        QMetaObject::invokeMethod(
            this, [=, this] { Receive(partialFile, generation, clientRecord, cuuid); }, Qt::QueuedConnection);
        return;
    }
    skip(bytesAvailable());
    // The header is answered only once the records it rests on, the client's among them, are on disk.
    if (const QString unsyncedError = unsynced.Sync(); !unsyncedError.isEmpty()) {
        emit openFailed(unsyncedError);
        Ignore();
        return;
    }
    const QString recordError =
        clientRecord.isEmpty() ? QString() : UploadClients::Record(clientRecord, cuuid);
    if (!recordError.isEmpty()) {
        // A record that took its name may lack only its folder's sync: it is read back on the retry.
        if (QFileInfo::exists(clientRecord))
            unsynced.Mark(QFileInfo(clientRecord).path());
        emit openFailed(QStringLiteral("cannot record the client: ") + recordError);
        Ignore();
        return;
    }
    path = partialFile;
    claim = claims.For(path);
    phase = Phase::OpeningFile;
    deadline->Working();
    OpenPartialFile(generation);
}

// A file that another connection is syncing is measured once the sync is over: a failed sync cuts
// it back.
void SSLSocketWorker::OpenPartialFile(quint64 generation) {
    if (phase != Phase::OpeningFile)
        return;
    auto opening = std::make_unique<QFile>(path);
    QString openError;
    {
        const QMutexLocker lock(&claim->mutex);
        if (claim->syncing) {
            connect(
                &claim->syncEnd, &PartialFileSyncEnd::ended, this,
                [this, generation] { OpenPartialFile(generation); },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
            return;
        }
        if (opening->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            claim->Take(this, generation);
            stored = writebackFrom = opening->size();
            file = std::move(opening);
        } else {
            openError = opening->errorString();
        }
    }
    if (!file) {
        emit openFailed(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + openError);
        Ignore();
        return;
    }
    if (progressTimer)
        progressTimer->progress = stored;
    buffer = std::make_unique<char[]>(kWriteChunk);
    if (ArchiveReceiveBufferAllowed())
        setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kArchiveReceiveBuffer);
    phase = Phase::Receiving;
    emit opened(stored);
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

void SSLSocketWorker::Finish(const QString &waiting) {
    if (FlushStored())
        SyncStored(waiting);
    Ignore();
}

// A name just given to a file lasts a crash only once its folder is on disk: the answer waits for
// that, off the main loop and off this thread.
void SSLSocketWorker::RespondOnceSynced(const QStringList &folders, const QByteArray &text) {
    OffThread([&marks = unsynced, folders] { return marks.Sync(folders); },
              [this, text](const QString &error) {
                  if (error.isEmpty()) {
                      Respond(text);
                      return;
                  }
                  // A failing disk needs the operator: the journal says so.
                  log.Report(error, 0);
                  Close();
              });
}

void SSLSocketWorker::Close() { // NOLINT(bugprone-virtual-near-miss)
    StopReceiving();
    disconnectFromHost();
    EndIfSettled();
}

void SSLSocketWorker::Drop() {
    StopReceiving();
    abort();
    EndIfSettled();
}

// A failure while receiving, or the peer closing, leaves what was read in the socket: it is read
// and reported as usual and the connection ends once every byte is settled.
void SSLSocketWorker::Event_Error() {
    Log(QStringLiteral("socket error: ") + QString::number(error()));
    emit ending();
    peerGone = true;
    if (phase != Phase::Receiving) {
        StopReceiving();
        disconnectFromHost();
    }
    EndIfSettled();
}

// The connection has no message text of its own: the second line stays "message = ".
void SSLSocketWorker::Event_SendProgress(qint64 bytesSent) {
    constexpr int kLevel = 3;
    if (!log.Logs(kLevel))
        return;
    log.Debug(QStringLiteral("bytes sent, left = %1, %2").arg(bytesSent).arg(bytesToWrite()), kLevel);
    log.Debug(QStringLiteral("message = "), kLevel);
}

void SSLSocketWorker::Event_Disconnected() {
    peerGone = true;
    EndIfSettled();
}

void SSLSocketWorker::EndIfSettled() {
    if (!peerGone || offThread > 0)
        return;
    if (phase == Phase::Receiving)
        ReadArchive();
    // A write that failed while reading ended the receiving: nothing is left to settle.
    if (phase == Phase::Receiving) {
        if (bytesAvailable() > 0 || unreported > 0 || reportPending)
            return;
        StopReceiving();
    }
    deleteLater();
}

void SSLSocketWorker::Event_DataAvailable() {
    deadline->Activity();
    switch (phase) {
    case Phase::Opening:
        emit opening(peek(bytesAvailable()));
        return;
    case Phase::Receiving:
        QueueRead();
        return;
    case Phase::OpeningFile:
    case Phase::Ignoring:
        skip(bytesAvailable());
        return;
    }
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
    FailWriting(std::exchange(accepted, 0), file->errorString());
    return false;
}

// The whole archive goes to disk once, and takes its waiting name, before it is reported finished
// and "complete" is answered.
// The file and its claim go with the sync. A connection that has lost the claim leaves the file to
// the one that took it.
void SSLSocketWorker::SyncStored(const QString &waiting) {
    {
        const QMutexLocker lock(&claim->mutex);
        if (claim->holder != this)
            return;
        claim->syncing = true;
    }
    const std::shared_ptr<QFile> syncing(file.release());
    const qint64 length = stored;
    StopReceiving();
    OffThread(
        [syncing, held = claim, holder = static_cast<const void *>(this), partial = path, waiting] {
            const PartialFileSync::Outcome outcome = PartialFileSync::SyncOrCutBack(syncing, held, holder);
            const QString moveError =
                outcome.sync.error == 0 ? PartialFileSync::MoveToWaiting(partial, waiting) : QString();
            return std::pair(outcome, moveError);
        },
        [this, length](const std::pair<PartialFileSync::Outcome, QString> &finishing) {
            const auto &[outcome, moveError] = finishing;
            if (outcome.sync.error == 0 && moveError.isEmpty()) {
                emit finished();
                return;
            }
            if (outcome.sync.error == 0) {
                emit moveFailed(moveError);
                return;
            }
            QString why = FileMove::Reason(outcome.sync.error);
            if (outcome.cutError != 0)
                why += QStringLiteral("; cannot cut it back: ") + FileMove::Reason(outcome.cutError);
            FailWriting(length - outcome.kept, why);
        });
}

void SSLSocketWorker::FailWriting(qint64 lost, const QString &why) {
    const QString reason = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + why;
    filled = unreported = 0;
    phase = Phase::Ignoring;
    StopReceiving();
    emit writeFailed(lost, reason);
}

// Writes the accepted bytes and keeps the rest at the start of the buffer. A connection that has
// lost its claim on the file drops them instead: a newer connection has measured the file.
bool SSLSocketWorker::WriteAccepted() {
    {
        const QMutexLocker lock(&claim->mutex);
        if (claim->holder == this && file->write(buffer.get(), accepted) != accepted)
            return false;
    }
    stored += accepted;
    // The disk starts on what is stored as the upload goes, so that the sync before "complete"
    // finds little left to write. Only a hint: a failure to write shows in that sync.
    if (stored - writebackFrom >= kWritebackStep) {
        ::sync_file_range(file->handle(), writebackFrom, stored - writebackFrom, SYNC_FILE_RANGE_WRITE);
        writebackFrom = stored;
    }
    if (progressTimer)
        progressTimer->progress = stored;
    std::memmove(buffer.get(), buffer.get() + accepted, std::size_t(filled - accepted));
    filled -= accepted;
    accepted = 0;
    return true;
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

void SSLSocketWorker::Log(const QString &text) {
    log.Debug(text, 0);
}

void SSLSocketWorker::CloseFile() {
    if (phase == Phase::Receiving)
        FlushStored();
    if (!file)
        return;
    file->close();
    file.reset();
    const QMutexLocker lock(&claim->mutex);
    if (claim->holder == this)
        claim->holder = nullptr;
}
