#pragma once

#include "core/Client.h"
#include "core/Job.h"
#include "reception/upload/ActiveUploads.h"
#include "reception/upload/PartialFileClaims.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class ServerState;
class SSLSocketWorker;
class ConnectionSlots;

// The protocol of one upload connection, on the main loop. It answers the port probe, reads the
// upload header, refuses uploads meant for another server or from unknown clients, has its
// SSLSocketWorker append the archive to the partial file juuid + ".zip" in the temporary folder
// (resuming from its length), keeps the job at "sending" with its percentage, and once the
// expected size has arrived moves the archive to the "ZIP" folder and queues the job for the unzip
// thread: the end of the upload, which the partial file's claim marks for the job's other
// connections, and which they wait for. It reaches its worker, which lives on a connection thread,
// only by queued calls, and is deleted once the worker is.
class UploadConnection : public QObject {
    Q_OBJECT

public:
    // server is the parent, the listener that keeps listenerSlots and owns activeUploads and
    // fileClaims. worker is not yet on its thread; handle is its socket's descriptor.
    UploadConnection(ServerState &serverState, ActiveUploads &activeUploads, PartialFileClaims &fileClaims,
                     ConnectionSlots &listenerSlots, QObject *server, SSLSocketWorker *worker,
                     qintptr handle);
    ~UploadConnection() override;

    // The listener kept an upload slot for this connection's waiting header.
    void SlotFreed();
    // The worker has read data from the peer (the start of a probe or header at least), whether or
    // not the connection has seen them yet.
    bool HasSpoken() const { return phase != Phase::Opening || spoke.load(); }
    // How long the peer has kept the connection waiting: the milliseconds since data last came
    // from it, the connection having read all of them. -1 while data from it wait unread (the
    // server's turn), or when the system cannot tell.
    qint64 StalledMs() const;
    // Drops the connection, whose peer has stalled before its request, so that a new one can be
    // served.
    void CloseToMakeRoom();

signals:
    // What the worker is told to do; see SSLSocketWorker.
    void respond(const QByteArray &text, bool addLF);
    void respondOnceSynced(const QStringList &folders, const QByteArray &text, const QString &leftover);
    void headerTaken();
    void ignore();
    void discard();
    void receive(const QString &partialFile, quint64 generation, const QString &clientRecord,
                 const QString &cuuid);
    void startProgress();
    void accept(qint64 count);
    void finish(qint64 count, const QString &waiting);
    void closeConnection();
    void drop();

private:
    enum class Phase {
        Opening,        // waiting for the probe or the upload header
        WaitingForSlot, // header read and checked; every upload slot is taken
        WaitingForEnd,  // header taken; the end of another connection's upload of the job is under way
        OpeningFile,    // header accepted; the worker opens the partial file
        Receiving,      // every byte is archive data
        Finishing,      // the whole archive arrived; the worker syncs, closes and moves the file
        Complete,       // "complete" sent; whatever still arrives is ignored
        Closing,        // answered and closing; whatever still arrives is ignored
    };

    void ConnectWorker(SSLSocketWorker *worker);
    void Event_Opening(const QByteArray &data);
    void Event_Opened(qint64 size);
    void Event_Received(qint64 count);
    void Event_Finished();
    void Event_MoveFailed(const QString &reason);
    void Event_WriteFailed(qint64 lost, const QString &reason);
    void Event_Ending();
    void Event_EndOver();

    // Steps of the opening.
    void ReadOpening();
    bool PassesGate();
    void AnswerUnrecognised();
    void AnswerProbe();
    void ReadHeader();
    void TakeUpload();
    // Answers the header of an upload received already, or has the partial file opened, unless the
    // end of the job's upload is under way.
    void AnswerOrOpen();
    bool WaitsForTheEnd();
    bool PassesChecks();
    bool MatchesHeldJob();
    void Refuse();
    bool AnswerIfReceived();
    void SendOffset(qint64 offset);
    void OpenPartialFile();
    void TakenOver();

    bool Store(qint64 count);
    void ShowProgress();
    // Ends the upload once the whole archive has arrived, accepting the last count bytes reported
    // with it; false while more is to come.
    bool CompleteIfWhole(qint64 count);
    // The end of the upload is over, done or failed: the job's other connections go on.
    void EndOver();
    JobPtr FindOrCreateJob(const Client &client);
    // The folders of the finished upload's move into the waiting folder: the waiting folder and the
    // partial file's.
    QStringList ArchiveFolders() const;
    QString Stamp();
    void Respond(const QByteArray &text, bool addLF = true);
    void Close();
    void LeaveWithoutAnswer(const QString &reason);
    void FailWithoutAnswer(const QString &reason);
    void ReleaseUpload();
    void ReleaseSlot();
    void Log(const QString &text);

    ServerState &state;
    ActiveUploads &uploads;
    PartialFileClaims &claims;
    ConnectionSlots &uploadSlots;
    // Cleared as the listener's QObject part is destroyed: from then on its slots are not asked.
    QPointer<QObject> listener;
    qintptr socket;
    // Set on the worker's thread as it reads the first data, before they reach this thread.
    std::atomic<bool> spoke = false;
    Phase phase = Phase::Opening;
    // The first data as the worker last reported them.
    QByteArray opening;
    qint64 totalbytes = 0;
    QString chunkfile;
    // The claim on chunkfile, once the header is taken; held until the worker is gone.
    std::shared_ptr<PartialFileClaim> claim;
    qint64 bytesexpected = 0;
    QString juuid;
    QString cuuid;
    QString jobnumber;
    QString jobsuuid;
    // The client recorded on disk for the juuid when the header was checked; empty when none is.
    QString recordedClient;
    JobPtr job;
    qint64 stampSecond = -1;
    QString stamp;
};
