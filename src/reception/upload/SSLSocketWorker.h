#pragma once

#include "reception/upload/PartialFileClaims.h"
#include "reception/upload/PartialFileWriter.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QSslSocket>
#include <QString>
#include <QStringList>

#include <memory>
#include <type_traits>
#include <utility>

class ConnectionDeadline;
class ConnectionThreads;
class DebugLog;
class SocketProgressTimer;
class UnsyncedFolders;
struct ConnectionTimeouts;

// The TLS socket and partial file of one upload connection. It lives on a connection thread and
// decides nothing about the protocol: it hands the first data to its UploadConnection, which lives
// on the main loop, and does what that tells it by queued calls (send a line, receive into a file,
// close). While receiving it reads into one buffer, reports each batch of bytes and writes to the
// partial file only the bytes the connection has accepted: when the buffer is full, before every
// progress line, before "complete" and when it ends. Its handshake and stall time-outs run here. The
// disk syncs it waits for run on threads of their own, so that the connections sharing its thread do not
// wait for them.
class SSLSocketWorker : public QSslSocket {
    Q_OBJECT

public:
    // What the socket buffers, encrypted and decrypted, besides the worker's own buffer: more
    // waits in the network until it has been stored, which also bounds what unrecognised data can
    // take. A pass of the connection thread reads up to this much, so the sender and the thread do
    // not wait on each other between small pieces.
    static constexpr qint64 kReadBufferSize = qint64{256} * 1024;
    // The archive goes to the partial file in pieces of up to this size.
    static constexpr qint64 kWriteChunk = qint64{512} * 1024;
    // The kernel's receive buffer for the archive, where the system allows it: the window is wide
    // open from the first byte, where automatic sizing starts small and grows with what is read.
    static constexpr int kArchiveReceiveBuffer = 4 * 1024 * 1024;

    // debugLog, fileClaims and unsyncedFolders are shared with the other connections and must
    // outlive the worker.
    SSLSocketWorker(DebugLog &debugLog, PartialFileClaims &fileClaims, UnsyncedFolders &unsyncedFolders,
                    const ConnectionTimeouts &timeouts);
    ~SSLSocketWorker() override;

    // Takes ownership of the connection's progress timer (disabled until StartProgress).
    void SetProgressTimer(SocketProgressTimer *timer);
    SocketProgressTimer *ProgressTimer() const { return progressTimer; }
    // The accepted socket to take up in Start. Owned from now on: closed if Start never runs.
    void SetDescriptor(qintptr handle) { descriptor = handle; }
    // The threads that adopted the worker, which must outlive it: Receive moves it to a bulk
    // thread. Without them it stays where it is.
    void SetThreads(ConnectionThreads &connectionThreads) { threads = &connectionThreads; }

    // Takes up the descriptor and begins the TLS handshake, with the time-outs running. Without a
    // certificate and key the connection is closed instead.
    void Start();
    // Writes text (and an LF when addLF) while the connection is connected.
    void Respond(const QByteArray &text, bool addLF = true);
    // Syncs folders to disk, and any folder whose sync failed before, then writes text and an LF;
    // closes the connection instead when a sync fails. Text that Respond sends meanwhile goes out
    // first. A leftover file, unless empty, is removed first and its folder synced with them.
    void RespondOnceSynced(const QStringList &folders, const QByteArray &text, const QString &leftover);
    // The header was taken: from now on only a long pause in the data ends the connection.
    void HeaderTaken();
    // Whatever arrives from now on is ignored.
    void Ignore();
    // Drops the data read so far.
    void Discard();
    // Drops the data read so far (the header and anything beside it), syncs any folder whose sync
    // failed before, records cuuid in clientRecord unless that is empty, opens path for appending
    // and reports opened or openFailed; afterwards every byte is archive data, received into a
    // larger kernel buffer. generation is the connection's on the file's claim (see
    // PartialFileClaim): once a newer connection owns the file, the worker stops at its next step
    // without a word. With its threads set, the worker first moves to a bulk thread and does all
    // this there.
    void Receive(const QString &partialFile, quint64 generation, const QString &clientRecord,
                 const QString &cuuid);
    // Sends the byte count as "progress:" lines every 500 ms from now on.
    void StartProgress();
    // The connection accepted count more of the bytes reported.
    void Accept(qint64 count);
    // Accepts the last count bytes reported, writes the accepted bytes, syncs the file to disk,
    // closes it, gives it the name waiting and reports finished (or writeFailed, with the file cut
    // back, or moveFailed, with the synced file left where it is); ignores what follows. The disk's
    // work runs off this thread and the main loop, where a rename can wait long for a busy disk. A
    // worker whose connection has been taken over does none of it. All of it is done whether or not
    // the peer is still there, and after finished the worker stays for the answer's syncs.
    void Finish(qint64 count, const QString &waiting);
    // Writes the accepted bytes, closes the file and disconnects once what is queued has been
    // sent. Not an override of close(), which stays the plain socket operation.
    void Close(); // NOLINT(bugprone-virtual-near-miss)
    // Writes the accepted bytes, closes the file and drops the connection at once.
    void Drop();

signals:
    // The data read so far while the connection has not been taken up (probe or header).
    void opening(const QByteArray &data);
    // More bytes were read; each report is answered by Accept.
    void received(qint64 count);
    void opened(qint64 size);
    void openFailed(const QString &reason);
    // Finish has written every accepted byte, closed the file and given it its waiting name.
    void finished();
    // The whole file is on disk but could not take its waiting name.
    void moveFailed(const QString &reason);
    // lost accepted bytes could not be written, or the file could not be synced to disk and lost
    // stored bytes were cut off; the connection no longer receives.
    void writeFailed(qint64 lost, const QString &reason);
    // The connection ends on its own (peer gone, error, time-out). Bytes it still holds are
    // reported before it is deleted.
    void ending();

private:
    enum class Phase {
        Opening,   // the first data go to the connection as they grow
        Receiving, // every byte is archive data
        Ignoring,  // whatever arrives is skipped
    };

    void Event_DataAvailable();
    void Event_Error();
    // Logs what the last write sent and what is still to go.
    void Event_SendProgress(qint64 bytesSent);
    void Event_Disconnected();
    void QueueRead();
    void ReadArchive();
    void Report();
    // Writes the accepted bytes held in memory to the partial file. False when the connection is
    // no longer receiving, or the write failed, which is reported by writeFailed.
    bool FlushStored();
    // Records the upload's client; false when the worker stops, having reported why if it must.
    bool RecordClient(const QString &clientRecord, const QString &cuuid);
    void OpenPartialFile();
    bool WriteAccepted();
    void SyncStored(const QString &waiting);
    void SyncWhileReceiving();
    // Runs work on the sync threads and calls done with its result on this thread, unless the worker
    // is gone by then. The worker is not deleted while work is under way, unless its thread ends:
    // neither the peer's going nor the idle deadline deletes it before done has run.
    template <typename Work, typename Done> void OffThread(Work work, Done done);
    // Ends the receiving after a failed write or sync, with lost accepted bytes not written.
    void FailWriting(qint64 lost, const QString &why);
    // Sends the progress line that the timer says is due.
    void SendProgress();
    void StopProgress();
    void CloseFile();
    void StopReceiving();
    void EndIfSettled();
    void Log(const QString &text);

    DebugLog &log;
    PartialFileClaims &claims;
    UnsyncedFolders &unsynced;
    ConnectionThreads *threads = nullptr;
    ConnectionDeadline *deadline;
    SocketProgressTimer *progressTimer = nullptr;
    qintptr descriptor = -1;
    Phase phase = Phase::Opening;
    PartialFileWriter partial;
    std::unique_ptr<char[]> buffer;
    // buffer holds `filled` bytes: first the accepted ones, then those reported and not yet
    // accepted, then those not yet reported.
    qint64 filled = 0;
    qint64 accepted = 0;
    qint64 unreported = 0;
    bool reportPending = false;
    bool readQueued = false;
    // The peer is gone or the connection failed: it is deleted once every byte read is settled.
    bool peerGone = false;
    // finished was reported: the connection's answer, whose syncs make the finished upload's move
    // last, is still to come.
    bool answerDue = false;
    // Work of OffThread not yet done.
    int offThread = 0;
};

// Used by the answers and the receiving alike, on the worker's thread.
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
