#pragma once

#include "core/Client.h"
#include "core/Job.h"

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QSslSocket>
#include <QString>

#include <memory>

class ConnectionDeadline;
class SocketProgressTimer;
class TCPServer;
struct ConnectionTimeouts;

// One upload connection. It answers the port probe, reads the upload header, refuses uploads
// meant for another server or from unknown clients, appends the archive to the partial file
// juuid + ".zip" in the temporary folder (resuming from its length), keeps the job at "sending"
// with its percentage, and once the expected size has arrived moves the archive to the "ZIP"
// folder and queues the job for the unzip thread.
class SSLSocketWorker : public QSslSocket {
    Q_OBJECT

public:
    // What a connection holds in memory at most: more waits in the network until it has been
    // stored, which also bounds what unrecognised data can take.
    static constexpr qint64 kReadBufferSize = 64 * 1024;
    // The archive goes to the partial file in pieces of this size, and before every progress line
    // and "complete", so that the bytes reported are in the file.
    static constexpr qint64 kWriteChunk = 512 * 1024;

    // listener is the parent; it keeps the count of uploads at work.
    SSLSocketWorker(TCPServer *listener, const ConnectionTimeouts &timeouts);
    ~SSLSocketWorker() override;

    // Begins the TLS handshake on an accepted connection, with the connection's time-outs running.
    void StartHandshake();
    // The listener kept an upload slot for this connection's waiting header.
    void SlotFreed();

    // Takes ownership of the connection's progress timer (disabled until the header is accepted).
    void SetProgressTimer(SocketProgressTimer *timer);
    SocketProgressTimer *ProgressTimer() const { return progressTimer; }

    // Writes text (and an LF when addLF) while the connection is connected.
    void Respond(const QByteArray &text, bool addLF = true);
    // Ends the connection once what is queued has been sent; the partial file stays for a resume.
    void Close();
    // Writes the archive bytes held in memory to the partial file. False when the connection is no
    // longer receiving, or the write failed, which ends the connection without counting the bytes.
    bool FlushStored();

private:
    enum class Phase {
        Opening,   // waiting for the probe or the upload header
        Receiving, // header accepted; every byte is archive data
        Complete,  // "complete" sent; whatever still arrives is ignored
        Closing,   // answered and closing; whatever still arrives is ignored
    };

    void Event_DataAvailable();
    void Event_Error();

    // Steps of one DataAvailable event.
    bool PassesGate();
    bool WaitsForSlot();
    void AnswerProbe(const QByteArray &data);
    void ReadHeader(const QByteArray &data);
    bool Refuse();
    bool AnswerIfReceived();
    void SendOffset(qint64 offset);
    bool OpenPartialFile();
    void ReadOpening();
    void ReceiveArchive();
    bool Store(qint64 count);
    void ShowProgress();
    void CompleteIfWhole();

    JobPtr FindOrCreateJob(const Client &client);
    QString Stamp();
    void CloseChunkStream();
    void LeaveWithoutAnswer(const QString &reason);
    void ReleaseUpload();
    void ReleaseSlot();

    QPointer<TCPServer> listener;
    ConnectionDeadline *deadline;
    Phase phase = Phase::Opening;
    qint64 totalbytes = 0;
    std::unique_ptr<char[]> buffer;
    qint64 buffered = 0;
    QString chunkfile;
    std::unique_ptr<QFile> chunkstream;
    qint64 bytesexpected = 0;
    QString juuid;
    QString cuuid;
    QString jobnumber;
    QString jobsuuid;
    SocketProgressTimer *progressTimer = nullptr;
    bool closeMe = false;
    JobPtr job;
    qint64 stampSecond = -1;
    QString stamp;
};
