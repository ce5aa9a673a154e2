// The opening of an upload connection: the port probe, the upload header and its checks, the wait
// for an upload slot, the answer to an archive that has arrived already and the partial file's
// opening.
#include "reception/upload/UploadConnection.h"

#include "core/ServerState.h"
#include "core/Text.h"
#include "reception/shared/UploadClients.h"
#include "reception/shared/WaitingArchives.h"
#include "reception/upload/ConnectionSlots.h"
#include "reception/upload/UploadChecks.h"
#include "reception/upload/UploadProtocol.h"

#include <QDir>
#include <QFileInfo>

using namespace UploadChecks;
using namespace UploadProtocol;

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
    // The worker makes the uploads' folder, durably, if it went while the server runs.
    Log(QStringLiteral("a new file"));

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
    if (listener && !uploadSlots.TakeSlot(this)) {
        if (phase != Phase::WaitingForSlot)
            emit headerTaken();
        phase = Phase::WaitingForSlot;
        return;
    }
    AnswerOrOpen();
}

void UploadConnection::AnswerOrOpen() {
    if (WaitsForTheEnd())
        return;
    if (!AnswerIfReceived())
        OpenPartialFile();
    if (phase != Phase::OpeningFile)
        ReleaseSlot();
}

// While another connection of the job ends its upload, this one keeps its slot and waits, with only
// the idle limit running, and is then answered from what the end left.
bool UploadConnection::WaitsForTheEnd() {
    chunkfile = QDir(state.tempfolder).filePath(juuid + WaitingArchives::kZipSuffix);
    claim = claims.For(chunkfile);
    if (!claim->ending)
        return false;
    Log(QStringLiteral("waiting for the end of the upload of ") + juuid);
    if (phase != Phase::WaitingForSlot)
        emit headerTaken();
    phase = Phase::WaitingForEnd;
    connect(&claim->end, &UploadEnd::ended, this, &UploadConnection::Event_EndOver,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    return true;
}

void UploadConnection::Event_EndOver() {
    if (phase == Phase::WaitingForEnd)
        AnswerOrOpen();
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
// would otherwise complete it early or take its upload over.
bool UploadConnection::MatchesHeldJob() {
    recordedClient = UploadClients::Recorded(state, juuid);
    if (const QPointer<UploadConnection> *active = uploads.receivers.Find(juuid);
        active && *active && *active != this)
        return SameText((*active)->cuuid, cuuid) && (*active)->bytesexpected == bytesexpected;
    return FitsHeldJob(state, juuid, cuuid, bytesexpected, recordedClient);
}

// An archive that has arrived whole (waiting in the "ZIP" folder, queued, unpacked or kept) is not
// taken again: the sender hears at once that it is complete. A waiting archive that nothing queued,
// because the service's job list does not name its job, is queued now, also when a run stopped
// before it was moved to the kept ones. A partial file of the job left beside it (a power cut that
// kept both names of its move) goes, unless a connection still receives the job.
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
    const QPointer<UploadConnection> *active = uploads.receivers.Find(juuid);
    const bool receiving = active && *active && *active != this;
    // A waiting archive's name rests on both folders of its move; an unpacked job on the folders
    // its unpacking synced, which failed syncs would have marked.
    emit respondOnceSynced(waiting.isFile() ? ArchiveFolders() : QStringList(), kComplete.toByteArray(),
                           receiving ? QString() : chunkfile);
    return true;
}

void UploadConnection::Refuse() {
    phase = Phase::Closing;
    Respond(kRefusal.toByteArray());
    Close();
}

// The worker opens the file; a connection still receiving the same juuid is dropped. It may still
// be at work on its thread: the partial file's claim keeps it from touching the disk from now on.
void UploadConnection::OpenPartialFile() {
    if (const QPointer<UploadConnection> *stale = uploads.receivers.Find(juuid);
        stale && *stale && *stale != this) {
        Log(QStringLiteral("taking over the upload of ") + juuid);
        (*stale)->TakenOver();
    }
    uploads.receivers.Insert(juuid, this);
    phase = Phase::OpeningFile;
    // From now on the stale connection's worker touches the file no more.
    const quint64 generation = ++uploads.openings;
    claim->Give(generation);
    // The upload is known as its client's before any byte of it is held; the worker records it.
    const QString clientRecord =
        SameText(recordedClient, cuuid) ? QString() : UploadClients::RecordPath(state, juuid);
    emit receive(chunkfile, generation, clientRecord, cuuid);
}
