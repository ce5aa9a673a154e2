#include "reception/SSLSocketWorker.h"

#include "core/CaseInsensitiveMap.h"
#include "core/Clock.h"
#include "core/FileName.h"
#include "core/Globals.h"
#include "core/Server.h"
#include "core/Text.h"
#include "reception/ConnectionDeadline.h"
#include "reception/SocketProgressTimer.h"
#include "reception/TCPServer.h"
#include "reception/UploadProtocol.h"
#include "reception/WaitingArchives.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <cmath>

using namespace UploadProtocol;

namespace {

// The connection that currently receives each juuid's archive. A new connection for the same
// juuid takes over: the sender has given up on the old one, which may linger half-open.
CaseInsensitiveMap<QPointer<SSLSocketWorker>> activeUploads;

void Log(const QString &text) {
    Globals::Debug(text, 0);
}

// A juuid names its archive files: one file-name component, with ".zip" added.
bool IsUsableJuuid(const QString &juuid) {
    return IsSafeFileName(juuid) && IsSafeFileName(juuid + WaitingArchives::kZipSuffix);
}

bool IsFinished(const JobPtr &job) {
    return job && (SameText(job->status, JobStatus::completed) || SameText(job->status, JobStatus::accepted));
}

// Unpacked in this run, or known to the central service as received.
bool IsUnpacked(const QString &juuid) {
    return IsFinished(Server::jobStack.Value(juuid)) || IsFinished(Server::historyStack.Value(juuid));
}

} // namespace

SSLSocketWorker::SSLSocketWorker(TCPServer *server, const ConnectionTimeouts &timeouts)
    : QSslSocket(server), listener(server), deadline(new ConnectionDeadline(timeouts, this)) {
    Log(QStringLiteral("SSLSocketWorker created"));
    connect(this, &QSslSocket::readyRead, this, &SSLSocketWorker::Event_DataAvailable);
    connect(this, &QSslSocket::errorOccurred, this, &SSLSocketWorker::Event_Error);
    connect(this, &QSslSocket::disconnected, this, &QObject::deleteLater);
    connect(this, &QSslSocket::encrypted, deadline, &ConnectionDeadline::HandshakeDone);
    connect(deadline, &ConnectionDeadline::expired, this, [this](const QString &reason) {
        Log(reason);
        phase = Phase::Closing;
        Close();
        abort();
        deleteLater();
    });
}

SSLSocketWorker::~SSLSocketWorker() {
    // The base's destructor may still signal; nothing of this class must run then.
    disconnect(this, nullptr, this, nullptr);
    CloseChunkStream();
    ReleaseUpload();
    Log(QStringLiteral("SSLSocketWorker destroyed"));
}

void SSLSocketWorker::StartHandshake() {
    deadline->Start();
    startServerEncryption();
}

void SSLSocketWorker::SlotFreed() {
    if (phase == Phase::Opening && bytesAvailable() > 0)
        Event_DataAvailable();
    else
        ReleaseSlot();
}

void SSLSocketWorker::SetProgressTimer(SocketProgressTimer *timer) {
    progressTimer = timer;
    timer->setParent(this);
}

void SSLSocketWorker::Respond(const QByteArray &text, bool addLF) {
    Globals::Debug(QString::fromUtf8(text), 4);
    if (state() != QAbstractSocket::ConnectedState)
        return;
    Globals::Debug(QString::fromUtf8(text), 0);
    write(addLF ? text + '\n' : text);
    flush();
}

void SSLSocketWorker::Close() { // NOLINT(bugprone-virtual-near-miss)
    if (progressTimer)
        progressTimer->socket = nullptr;
    CloseChunkStream();
    ReleaseUpload();
    ReleaseSlot();
    disconnectFromHost();
}

void SSLSocketWorker::Event_Error() {
    CloseChunkStream();
    Log(QStringLiteral("socket error: ") + QString::number(error()));
    Close();
}

void SSLSocketWorker::Event_DataAvailable() {
    deadline->Activity();
    switch (phase) {
    case Phase::Opening:
        ReadOpening();
        return;
    case Phase::Receiving:
        ReceiveArchive();
        return;
    case Phase::Complete:
    case Phase::Closing:
        skip(bytesAvailable());
        return;
    }
}

void SSLSocketWorker::ReadOpening() {
    if (!PassesGate() || WaitsForSlot())
        return;
    const QByteArray data = readAll();
    if (BeginsWith(data, ProbeText(Globals::REALSUUID))) {
        AnswerProbe(data);
        return;
    }
    // A header cut short by the network is taken and dropped: the sender retries.
    if (!BeginsWith(data, kHeaderMarker))
        return;
    // Bytes after the header in the same read are discarded: the sender waits for "offset:".
    ReadHeader(data);
    if (phase != Phase::Receiving) {
        ReleaseSlot();
        return;
    }
    if (Store(0))
        CompleteIfWhole();
}

// Reads into the connection's one buffer and writes it to the partial file whenever it is full.
void SSLSocketWorker::ReceiveArchive() {
    while (phase == Phase::Receiving && bytesAvailable() > 0) {
        const qint64 count = read(buffer.get() + buffered, kWriteChunk - buffered);
        if (count <= 0)
            return;
        buffered += count;
        if (!Store(count) || (buffered == kWriteChunk && !FlushStored()))
            return;
        CompleteIfWhole();
    }
}

// Data that begin neither with an upload header nor with the probe stay unread (debug mode:
// answered and closed). Data too short to tell wait for more.
bool SSLSocketWorker::PassesGate() {
    const QByteArray probe = ProbeText(Globals::REALSUUID);
    const QByteArray waiting = peek(bytesAvailable());
    const Opening opening = ClassifyOpening(waiting, probe);
    if (opening == Opening::Unrecognised && Globals::DEBUGMODE) {
        Log(QString::fromUtf8(waiting));
        Log(QString::fromUtf8(probe));
        closeMe = true;
        phase = Phase::Closing;
        Respond(kUnrecognised.toByteArray());
        Close();
    }
    return opening == Opening::Recognised;
}

// An upload header waits unread while every upload slot is taken; the listener calls SlotFreed.
bool SSLSocketWorker::WaitsForSlot() {
    if (!BeginsWith(peek(kHeaderStart.size()), kHeaderStart) || !listener || listener->TakeSlot(this))
        return false;
    deadline->Working();
    return true;
}

void SSLSocketWorker::AnswerProbe(const QByteArray &data) {
    Log(QStringLiteral("check_port"));
    Log(QString::fromUtf8(data));
    closeMe = true;
    phase = Phase::Closing;
    Respond(ProbeReply(), false);
    Close();
}

void SSLSocketWorker::ReadHeader(const QByteArray &data) {
    Log(QStringLiteral("a new file"));
    QDir().mkpath(Server::tempfolder);

    const Header header = ParseHeader(data);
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

    if (!SameText(jobsuuid, Globals::REALSUUID) || !IsUsableJuuid(juuid)) {
        Refuse();
        return;
    }
    // Until the first client list has arrived nobody can be checked; the sender retries later.
    if (!Server::firstGetClientsRan) {
        LeaveWithoutAnswer(QStringLiteral("client list not loaded yet"));
        return;
    }
    if (!Server::clientStack.Contains(cuuid)) {
        Refuse();
        return;
    }
    // The partial file is named by the stored juuid when the job is known already.
    if (const JobPtr known = Server::jobStack.Value(juuid); known && IsUsableJuuid(known->juuid))
        juuid = known->juuid;
    Server::jobnumberLength = std::max<int>(Server::jobnumberLength, jobnumber.size());
    if (AnswerIfReceived() || !OpenPartialFile())
        return;

    SendOffset(totalbytes);
    if (progressTimer)
        progressTimer->start(SocketProgressTimer::kPeriodMs);
}

// An archive that has arrived whole (waiting in the "ZIP" folder, queued or unpacked) is not taken
// again: the sender hears at once that it is complete. A waiting archive that nothing queued,
// because the service's job list does not name its job, is queued now.
bool SSLSocketWorker::AnswerIfReceived() {
    const QFileInfo waiting(WaitingArchives::PathFor(juuid));
    const bool queued = WaitingArchives::IsQueued(juuid);
    const bool unpacked = IsUnpacked(juuid);
    if (!waiting.isFile() && !queued && !unpacked)
        return false;
    if (waiting.isFile() && !queued && !unpacked) {
        const ClientPtr client = Server::clientStack.Value(cuuid);
        job = FindOrCreateJob(*client);
        job->progress = 100;
        job->status = JobStatus::unzipping;
        Server::zipStack.append(job);
        Log(QStringLiteral("queued the waiting archive of ") + juuid);
    }
    Log(QStringLiteral("already received: ") + juuid);
    phase = Phase::Complete;
    deadline->Working();
    delete progressTimer;
    progressTimer = nullptr;
    SendOffset(waiting.isFile() ? waiting.size() : bytesexpected);
    Respond(kComplete.toByteArray());
    return true;
}

void SSLSocketWorker::SendOffset(qint64 offset) {
    Respond("offset:" + QByteArray::number(offset));
}

bool SSLSocketWorker::Refuse() {
    closeMe = true;
    phase = Phase::Closing;
    Respond(kRefusal.toByteArray());
    Close();
    return false;
}

bool SSLSocketWorker::OpenPartialFile() {
    if (const QPointer<SSLSocketWorker> *stale = activeUploads.Find(juuid);
        stale && *stale && *stale != this) {
        Log(QStringLiteral("taking over the upload of ") + juuid);
        // The old peer is gone or has given up: nothing it still has queued needs to reach it.
        (*stale)->CloseChunkStream();
        (*stale)->phase = Phase::Closing;
        (*stale)->abort();
    }
    chunkfile = QDir(Server::tempfolder).filePath(juuid + WaitingArchives::kZipSuffix);
    auto file = std::make_unique<QFile>(chunkfile);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        LeaveWithoutAnswer(QStringLiteral("cannot open ") + chunkfile + QStringLiteral(": ") +
                           file->errorString());
        return false;
    }
    totalbytes = file->size();
    chunkstream = std::move(file);
    buffer = std::make_unique<char[]>(kWriteChunk);
    activeUploads.Insert(juuid, this);
    phase = Phase::Receiving;
    deadline->Working();
    return true;
}

bool SSLSocketWorker::Store(qint64 count) {
    ClientPtr client = Server::clientStack.Value(cuuid);
    if (!client) {
        // Bytes that are not stored must not be counted either; the sender resumes from the file.
        buffered -= count;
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

void SSLSocketWorker::ShowProgress() {
    if (progressTimer)
        progressTimer->progress = totalbytes;
    if (bytesexpected > 0)
        job->progress = int(std::floor(double(totalbytes) / double(bytesexpected) * 100.0));
}

bool SSLSocketWorker::FlushStored() {
    if (buffered == 0 || !chunkstream || !chunkstream->isOpen())
        return phase == Phase::Receiving;
    const qint64 written = chunkstream->write(buffer.get(), buffered);
    const qint64 lost = buffered - std::max<qint64>(written, 0);
    buffered = 0;
    if (lost == 0)
        return true;
    // The count must not run ahead of the file: the sender resumes from the file's length.
    totalbytes -= lost;
    ShowProgress();
    LeaveWithoutAnswer(QStringLiteral("cannot write ") + chunkfile + QStringLiteral(": ") +
                       chunkstream->errorString());
    return false;
}

// The job of this upload in the job stack, made from the header when the stack lacks it.
JobPtr SSLSocketWorker::FindOrCreateJob(const Client &client) {
    if (JobPtr known = Server::jobStack.Value(juuid))
        return known;
    Log(QStringLiteral("creating new job for reconnect"));
    auto created = std::make_shared<Job>();
    created->juuid = juuid;
    created->jobnumber = jobnumber;
    created->bytes = bytesexpected;
    Server::jobStack.Insert(juuid, created);
    created->clientname = client.name;
    return created;
}

void SSLSocketWorker::CompleteIfWhole() {
    if (phase != Phase::Receiving || totalbytes < bytesexpected || !FlushStored())
        return;
    CloseChunkStream();
    QDir().mkpath(Server::unzipFolder);
    const QString waiting = WaitingArchives::PathFor(juuid);
    if (!QFile::rename(chunkfile, waiting)) {
        LeaveWithoutAnswer(QStringLiteral("cannot move ") + chunkfile + QStringLiteral(" to ") + waiting);
        return;
    }
    job->progress = 100;
    job->status = JobStatus::unzipping;
    Server::zipStack.append(job);
    Log(QStringLiteral("closed file"));
    phase = Phase::Complete;
    ReleaseUpload();
    ReleaseSlot();
    delete progressTimer;
    progressTimer = nullptr;
    Respond(kComplete.toByteArray());
}

// The local time as SQL date-time text, worked out once a second: reads arrive far more often and
// the text only changes by the second.
QString SSLSocketWorker::Stamp() {
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != stampSecond) {
        stampSecond = second;
        stamp = Clock::NowSql();
    }
    return stamp;
}

void SSLSocketWorker::CloseChunkStream() {
    if (!chunkstream || !chunkstream->isOpen())
        return;
    FlushStored();
    chunkstream->close();
}

void SSLSocketWorker::LeaveWithoutAnswer(const QString &reason) {
    Log(reason);
    phase = Phase::Closing;
    Close();
}

void SSLSocketWorker::ReleaseUpload() {
    if (const QPointer<SSLSocketWorker> *active = activeUploads.Find(juuid); active && *active == this)
        activeUploads.Remove(juuid);
}

void SSLSocketWorker::ReleaseSlot() {
    if (listener)
        listener->ReleaseSlot(this);
}
