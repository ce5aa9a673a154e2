#include "reception/UploadConnection.h"

#include "core/Clock.h"
#include "core/FileName.h"
#include "core/Message.h"
#include "core/ServerState.h"
#include "core/Text.h"
#include "reception/SSLSocketWorker.h"
#include "reception/TCPServer.h"
#include "reception/UnpackRecords.h"
#include "reception/UploadClients.h"
#include "reception/UploadProtocol.h"
#include "reception/WaitingArchives.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace UploadProtocol;

namespace {

// A juuid names its archive files: one file-name component, with ".zip" added.
bool IsUsableJuuid(const QString &juuid) {
    return IsSafeFileName(juuid) && IsSafeFileName(juuid + WaitingArchives::kZipSuffix);
}

bool IsFinished(const JobPtr &job) {
    return job && (SameText(job->status, JobStatus::completed) || SameText(job->status, JobStatus::accepted));
}

// Unpacked in this run, or known to the central service as received.
bool IsUnpacked(const ServerState &state, const QString &juuid) {
    return IsFinished(state.jobStack.Value(juuid)) || IsFinished(state.historyStack.Value(juuid));
}

// Kept by this or an earlier run, whether or not the service's lists name the job.
bool IsKept(const ServerState &state, const QString &juuid) {
    return !UnpackRecords::Read(state, UnpackRecords::Stage::Kept, juuid).isEmpty();
}

} // namespace

UploadConnection::UploadConnection(ServerState &serverState, ActiveUploads &activeUploads, TCPServer *server,
                                   SSLSocketWorker *worker, qintptr handle)
    : QObject(server), state(serverState), uploads(activeUploads), listener(server), socket(handle) {
    ConnectWorker(worker);
}

UploadConnection::~UploadConnection() {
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
// at worst spares this connection, whose end is under way.
bool UploadConnection::HasBytesWaiting() const {
    int waiting = 0;
    return ::ioctl(int(socket), FIONREAD, &waiting) == 0 && waiting > 0;
}

bool UploadConnection::SentNothing() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(int(socket), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received &&
           info.tcpi_bytes_received == 0;
}

void UploadConnection::CloseToMakeRoom() {
    Log(QStringLiteral("closed to make room: nothing received yet"));
    phase = Phase::Closing;
    emit drop();
}

void UploadConnection::Event_Opening(const QByteArray &data) {
    if (phase != Phase::Opening)
        return;
    opening = data;
    ReadOpening();
}

void UploadConnection::ReadOpening() {
    if (!PassesGate())
        return;
    if (BeginsWith(opening, ProbeText(state.REALSUUID))) {
        AnswerProbe();
        return;
    }
    // A header cut short by the network is no header either; the sender retries.
    if (!BeginsWith(opening, kHeaderMarker)) {
        AnswerUnrecognised();
        return;
    }
    // Bytes after the header in the same read are discarded: the sender waits for "offset:".
    ReadHeader();
}

// Data that begin neither with an upload header nor with the probe stay unread. Data too short to
// tell wait for more.
bool UploadConnection::PassesGate() {
    const Opening kind = ClassifyOpening(opening, ProbeText(state.REALSUUID));
    if (kind == Opening::Unrecognised && state.log.DEBUGMODE)
        AnswerUnrecognised();
    return kind == Opening::Recognised;
}

// What is neither probe nor header is dropped unanswered, holding no upload slot; in debug mode it
// is answered and the connection closed.
void UploadConnection::AnswerUnrecognised() {
    if (!state.log.DEBUGMODE) {
        opening.clear();
        emit discard();
        return;
    }
    Log(QString::fromUtf8(opening));
    Log(QString::fromUtf8(ProbeText(state.REALSUUID)));
    phase = Phase::Closing;
    Respond(kUnrecognised.toByteArray());
    Close();
}

void UploadConnection::AnswerProbe() {
    Log(QStringLiteral("check_port"));
    Log(QString::fromUtf8(opening));
    phase = Phase::Closing;
    Respond(ProbeReply(), false);
    Close();
}

void UploadConnection::ReadHeader() {
    Log(QStringLiteral("a new file"));
    QDir().mkpath(state.tempfolder);

    const Header header = ParseHeader(opening);
    jobsuuid = header.jobsuuid;
    if (header.wellFormed) {
        juuid = header.juuid;
        jobnumber = header.jobnumber;
        cuuid = header.cuuid;
        bytesexpected = header.bytesexpected;
    }
    Log(QStringLiteral("bytesexpected: ") + QString::number(bytesexpected));
    Log(QStringLiteral("juuid: ") + juuid);
    Log(QStringLiteral("jobnumber: ") + jobnumber);
    Log(QStringLiteral("cuuid: ") + cuuid);
    TakeUpload();
}

// Only a header that passes its checks takes an upload slot; while every slot is taken it waits
// unread and is checked again once the listener has kept one for it (SlotFreed).
void UploadConnection::TakeUpload() {
    if (!PassesChecks())
        return;
    if (listener && !listener->TakeSlot(this)) {
        if (phase != Phase::WaitingForSlot)
            emit headerTaken();
        phase = Phase::WaitingForSlot;
        return;
    }
    if (!AnswerIfReceived())
        OpenPartialFile();
    if (phase != Phase::OpeningFile)
        ReleaseSlot();
}

// False when the header is refused or left without answer.
bool UploadConnection::PassesChecks() {
    if (!SameText(jobsuuid, state.REALSUUID) || !IsUsableJuuid(juuid)) {
        Refuse();
        return false;
    }
    // Until the first client list has arrived nobody can be checked; the sender retries later.
    if (!state.firstGetClientsRan) {
        LeaveWithoutAnswer(QStringLiteral("client list not loaded yet"));
        return false;
    }
    // The partial file and its records are named by the stored juuid when the job is known already.
    if (const JobPtr known = state.jobStack.Value(juuid); known && IsUsableJuuid(known->juuid))
        juuid = known->juuid;
    if (!state.clientStack.Contains(cuuid) || !MatchesHeldJob()) {
        Refuse();
        return false;
    }
    state.jobnumberLength = std::max<int>(state.jobnumberLength, jobnumber.size());
    return true;
}

// A job that is held, or being received, keeps its client and size: a header that names another
// would otherwise complete it early or take its upload over. The client is known by its id, held
// with the job and on disk beside the upload; a job that only the service's job list names, with
// no upload here, is known only by its client's name. A job listed without its size is held to
// what its upload names.
bool UploadConnection::MatchesHeldJob() {
    recordedClient = UploadClients::Recorded(state, juuid);
    if (const QPointer<UploadConnection> *active = uploads.receivers.Find(juuid);
        active && *active && *active != this)
        return SameText((*active)->cuuid, cuuid) && (*active)->bytesexpected == bytesexpected;
    const JobPtr held = state.jobStack.Value(juuid);
    const QString holder = held && !held->cuuid.isEmpty() ? held->cuuid : recordedClient;
    if (!holder.isEmpty() && !SameText(holder, cuuid))
        return false;
    if (!held)
        return true;
    if (holder.isEmpty() && !held->clientname.isEmpty()) {
        const ClientPtr client = state.clientStack.Value(cuuid);
        if (!client || !SameText(client->name, held->clientname))
            return false;
    }
    return held->bytes <= 0 || held->bytes == bytesexpected;
}

// An archive that has arrived whole (waiting in the "ZIP" folder, queued, unpacked or kept) is not
// taken again: the sender hears at once that it is complete. A waiting archive that nothing queued,
// because the service's job list does not name its job, is queued now, also when a run stopped
// before it was moved to the kept ones.
bool UploadConnection::AnswerIfReceived() {
    const QFileInfo waiting(WaitingArchives::PathFor(state, juuid));
    const bool queued = WaitingArchives::IsQueued(state, juuid);
    const bool unpacked = IsUnpacked(state, juuid) || (!waiting.isFile() && IsKept(state, juuid));
    if (!waiting.isFile() && !queued && !unpacked)
        return false;
    if (waiting.isFile() && !queued && !unpacked) {
        const ClientPtr client = state.clientStack.Value(cuuid);
        job = FindOrCreateJob(*client);
        job->progress = 100;
        job->status = JobStatus::unzipping;
        state.zipStack.append(job);
        Log(QStringLiteral("queued the waiting archive of ") + juuid);
    }
    Log(QStringLiteral("already received: ") + juuid);
    phase = Phase::Complete;
    emit ignore();
    SendOffset(waiting.isFile() ? waiting.size() : bytesexpected);
    // A waiting archive's name rests on both folders of its move; an unpacked job on the folders
    // its unpacking synced, which failed syncs would have marked.
    emit respondOnceSynced(waiting.isFile() ? ArchiveFolders() : QStringList(), kComplete.toByteArray());
    return true;
}

void UploadConnection::SendOffset(qint64 offset) {
    Respond("offset:" + QByteArray::number(offset));
}

void UploadConnection::Refuse() {
    phase = Phase::Closing;
    Respond(kRefusal.toByteArray());
    Close();
}

// The worker opens the file; a connection still receiving the same juuid is dropped. It may still
// hold bytes: the partial file's claim keeps it from writing once the new worker has opened it.
void UploadConnection::OpenPartialFile() {
    if (const QPointer<UploadConnection> *stale = uploads.receivers.Find(juuid);
        stale && *stale && *stale != this) {
        Log(QStringLiteral("taking over the upload of ") + juuid);
        (*stale)->TakenOver();
    }
    chunkfile = QDir(state.tempfolder).filePath(juuid + WaitingArchives::kZipSuffix);
    uploads.receivers.Insert(juuid, this);
    phase = Phase::OpeningFile;
    // The upload is known as its client's before any byte of it is held; the worker records it.
    const QString clientRecord =
        SameText(recordedClient, cuuid) ? QString() : UploadClients::RecordPath(state, juuid);
    emit receive(chunkfile, ++uploads.openings, clientRecord, cuuid);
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
        CompleteIfWhole();
}

void UploadConnection::Event_Received(qint64 count) {
    if (phase != Phase::Receiving || !Store(count))
        return;
    emit accept(count);
    CompleteIfWhole();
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
    if (phase == Phase::Opening || phase == Phase::WaitingForSlot || phase == Phase::OpeningFile)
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

void UploadConnection::CompleteIfWhole() {
    if (phase != Phase::Receiving || totalbytes < bytesexpected)
        return;
    phase = Phase::Finishing;
    emit finish(WaitingArchives::PathFor(state, juuid));
}

// The worker has written the whole archive, synced it to disk, closed the file and moved it into
// the waiting folder.
void UploadConnection::Event_Finished() {
    if (phase != Phase::Finishing)
        return;
    job->progress = 100;
    job->status = JobStatus::unzipping;
    state.zipStack.append(job);
    Log(QStringLiteral("closed file"));
    phase = Phase::Complete;
    ReleaseUpload();
    ReleaseSlot();
    // The archive's data are on disk already; its new name is once the worker has synced the folders
    // it left and entered.
    emit respondOnceSynced(ArchiveFolders(), kComplete.toByteArray());
}

// The synced archive is left where it is, unanswered: the sender's retry finds it whole.
void UploadConnection::Event_MoveFailed(const QString &reason) {
    if (phase == Phase::Finishing)
        FailWithoutAnswer(reason);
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
        listener->ReleaseSlot(this);
}

void UploadConnection::Log(const QString &text) {
    state.log.Debug(text, 0);
}
