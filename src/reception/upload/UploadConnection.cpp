#include "reception/upload/UploadConnection.h"

#include "core/Clock.h"
#include "core/Message.h"
#include "core/ServerState.h"
#include "reception/shared/WaitingArchives.h"
#include "reception/upload/ConnectionSlots.h"
#include "reception/upload/SSLSocketWorker.h"
#include "reception/upload/UploadProtocol.h"

#include <cmath>
#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace UploadProtocol;

UploadConnection::UploadConnection(ServerState &serverState, ActiveUploads &activeUploads,
                                   PartialFileClaims &fileClaims, ConnectionSlots &listenerSlots,
                                   QObject *server, SSLSocketWorker *worker, qintptr handle)
    : QObject(server), state(serverState), uploads(activeUploads), claims(fileClaims),
      uploadSlots(listenerSlots), listener(server), socket(handle) {
    ConnectWorker(worker);
}

UploadConnection::~UploadConnection() {
    EndOver();
    ReleaseUpload();
    ReleaseSlot();
}

// Every call between the two crosses threads, so every connection is queued, both ways; only the
// mark of the first data is set on the worker's thread, before the data reach this one.
void UploadConnection::ConnectWorker(SSLSocketWorker *worker) {
    constexpr auto queued = Qt::QueuedConnection;
    connect(
        worker, &SSLSocketWorker::opening, this, [this] { spoke = true; }, Qt::DirectConnection);
    connect(worker, &SSLSocketWorker::opening, this, &UploadConnection::Event_Opening, queued);
    connect(worker, &SSLSocketWorker::opened, this, &UploadConnection::Event_Opened, queued);
    connect(worker, &SSLSocketWorker::openFailed, this, &UploadConnection::FailWithoutAnswer, queued);
    connect(worker, &SSLSocketWorker::received, this, &UploadConnection::Event_Received, queued);
    connect(worker, &SSLSocketWorker::finished, this, &UploadConnection::Event_Finished, queued);
    connect(worker, &SSLSocketWorker::moveFailed, this, &UploadConnection::Event_MoveFailed, queued);
    connect(worker, &SSLSocketWorker::writeFailed, this, &UploadConnection::Event_WriteFailed, queued);
    connect(worker, &SSLSocketWorker::ending, this, &UploadConnection::Event_Ending, queued);
    connect(worker, &QObject::destroyed, this, &QObject::deleteLater, queued);
    connect(this, &UploadConnection::respond, worker, &SSLSocketWorker::Respond, queued);
    connect(this, &UploadConnection::respondOnceSynced, worker, &SSLSocketWorker::RespondOnceSynced, queued);
    connect(this, &UploadConnection::headerTaken, worker, &SSLSocketWorker::HeaderTaken, queued);
    connect(this, &UploadConnection::ignore, worker, &SSLSocketWorker::Ignore, queued);
    connect(this, &UploadConnection::discard, worker, &SSLSocketWorker::Discard, queued);
    connect(this, &UploadConnection::receive, worker, &SSLSocketWorker::Receive, queued);
    connect(this, &UploadConnection::startProgress, worker, &SSLSocketWorker::StartProgress, queued);
    connect(this, &UploadConnection::accept, worker, &SSLSocketWorker::Accept, queued);
    connect(this, &UploadConnection::finish, worker, &SSLSocketWorker::Finish, queued);
    connect(this, &UploadConnection::closeConnection, worker, &SSLSocketWorker::Close, queued);
    connect(this, &UploadConnection::drop, worker, &SSLSocketWorker::Drop, queued);
}

void UploadConnection::SlotFreed() {
    if (phase == Phase::WaitingForSlot)
        TakeUpload();
    else
        ReleaseSlot();
}

// The descriptor stays the worker's; once it has closed it, the number may name another file, which
// at worst spares this connection or closes it, whose end is under way.
qint64 UploadConnection::StalledMs() const {
    int waiting = 0;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::ioctl(int(socket), FIONREAD, &waiting) != 0 || waiting > 0 ||
        ::getsockopt(int(socket), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv)
        return -1;
    return info.tcpi_last_data_recv;
}

void UploadConnection::CloseToMakeRoom() {
    Log(QStringLiteral("closed to make room: the peer stalled before its request"));
    phase = Phase::Closing;
    emit drop();
}

void UploadConnection::SendOffset(qint64 offset) {
    Respond("offset:" + QByteArray::number(offset));
}

// The old peer is gone or has given up: nothing it still has queued needs to reach it.
void UploadConnection::TakenOver() {
    phase = Phase::Closing;
    emit drop();
}

void UploadConnection::Event_Opened(qint64 size) {
    if (phase != Phase::OpeningFile)
        return;
    totalbytes = size;
    phase = Phase::Receiving;
    SendOffset(totalbytes);
    emit startProgress();
    if (Store(0))
        CompleteIfWhole(0);
}

void UploadConnection::Event_Received(qint64 count) {
    if (phase != Phase::Receiving || !Store(count))
        return;
    if (!CompleteIfWhole(count))
        emit accept(count);
}

// Bytes that are not accepted are not counted either: the worker drops them and the sender
// resumes from the file.
bool UploadConnection::Store(qint64 count) {
    ClientPtr client = state.clientStack.Value(cuuid);
    if (!client) {
        LeaveWithoutAnswer(QStringLiteral("client left the client list: ") + cuuid);
        return false;
    }
    job = FindOrCreateJob(*client);
    totalbytes += count;
    job->status = JobStatus::sending;
    ShowProgress();
    const QString now = Stamp();
    job->lastupdate = now;
    client->date_activity = now;
    return true;
}

void UploadConnection::ShowProgress() {
    if (bytesexpected > 0)
        job->progress = int(std::floor(double(totalbytes) / double(bytesexpected) * 100.0));
}

void UploadConnection::Event_WriteFailed(qint64 lost, const QString &reason) {
    if (phase != Phase::Receiving && phase != Phase::Finishing)
        return;
    EndOver();
    // The count must not run ahead of the file: the sender resumes from the file's length.
    totalbytes -= lost;
    ShowProgress();
    // A full or failing disk needs the operator; the sender only sees the connection end.
    Message message;
    message.message = QStringLiteral("The upload of job %jobnumber% stopped: %reason%");
    message.Parm(QStringLiteral("jobnumber"), jobnumber);
    message.Parm(QStringLiteral("reason"), reason);
    message.priority = 10;
    message.AddToStack(state.messageStack);
    FailWithoutAnswer(reason);
}

// The peer is gone: what the worker still reports is stored as usual, but the slot is free.
void UploadConnection::Event_Ending() {
    ReleaseSlot();
    if (phase == Phase::Opening || phase == Phase::WaitingForSlot || phase == Phase::WaitingForEnd ||
        phase == Phase::OpeningFile)
        phase = Phase::Closing;
}

// The job of this upload in the job stack, made from the header when the stack lacks it.
JobPtr UploadConnection::FindOrCreateJob(const Client &client) {
    if (JobPtr known = state.jobStack.Value(juuid)) {
        if (known->cuuid.isEmpty())
            known->cuuid = cuuid;
        return known;
    }
    Log(QStringLiteral("creating new job for reconnect"));
    auto created = std::make_shared<Job>();
    created->juuid = juuid;
    created->jobnumber = jobnumber;
    created->bytes = bytesexpected;
    state.jobStack.Insert(juuid, created);
    created->clientname = client.name;
    created->cuuid = cuuid;
    return created;
}

// The last bytes' acceptance and the end go to the worker as one call, so that a worker whose peer
// is gone never sees them accepted without the end that follows.
bool UploadConnection::CompleteIfWhole(qint64 count) {
    if (phase != Phase::Receiving || totalbytes < bytesexpected)
        return false;
    phase = Phase::Finishing;
    claim->ending = true;
    emit finish(count, WaitingArchives::PathFor(state, juuid));
    return true;
}

// The worker has written the whole archive, synced it to disk, closed the file and moved it into
// the waiting folder. The job is queued here, by the connection that owns the end, and only then
// is the end over.
void UploadConnection::Event_Finished() {
    if (phase != Phase::Finishing)
        return;
    job->progress = 100;
    job->status = JobStatus::unzipping;
    state.zipStack.append(job);
    Log(QStringLiteral("closed file"));
    EndOver();
    phase = Phase::Complete;
    ReleaseUpload();
    ReleaseSlot();
    // The archive's data are on disk already; its new name is once the worker has synced the folders
    // it left and entered.
    emit respondOnceSynced(ArchiveFolders(), kComplete.toByteArray(), QString());
}

// The synced archive is left where it is, unanswered: the sender's retry finds it whole.
void UploadConnection::Event_MoveFailed(const QString &reason) {
    if (phase != Phase::Finishing)
        return;
    EndOver();
    FailWithoutAnswer(reason);
}

void UploadConnection::EndOver() {
    if (phase == Phase::Finishing && claim->ending)
        claim->EndOver();
}

QStringList UploadConnection::ArchiveFolders() const {
    return {state.unzipFolder, state.tempfolder};
}

// The local time as SQL date-time text, worked out once a second: reads arrive far more often and
// the text only changes by the second.
QString UploadConnection::Stamp() {
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != stampSecond) {
        stampSecond = second;
        stamp = state.NowSql();
    }
    return stamp;
}

void UploadConnection::Respond(const QByteArray &text, bool addLF) {
    emit respond(text, addLF);
}

// Ends the connection once what is queued has been sent; the partial file stays for a resume.
void UploadConnection::Close() {
    ReleaseUpload();
    ReleaseSlot();
    emit closeConnection();
}

void UploadConnection::LeaveWithoutAnswer(const QString &reason) {
    Log(reason);
    phase = Phase::Closing;
    Close();
}

// A failure of our side (the disk, a move) also goes to stderr.
void UploadConnection::FailWithoutAnswer(const QString &reason) {
    DebugLog::Journal(reason, 0);
    LeaveWithoutAnswer(reason);
}

void UploadConnection::ReleaseUpload() {
    if (const QPointer<UploadConnection> *active = uploads.receivers.Find(juuid); active && *active == this)
        uploads.receivers.Remove(juuid);
}

void UploadConnection::ReleaseSlot() {
    if (listener)
        uploadSlots.ReleaseSlot(this);
}

void UploadConnection::Log(const QString &text) {
    state.log.Debug(text, 0);
}
