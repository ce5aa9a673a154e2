#include "reception/upload/SSLSocketWorker.h"

#include "core/DebugLog.h"
#include "reception/shared/FileMove.h"
#include "reception/shared/SyncedLengths.h"
#include "reception/shared/UnsyncedFolders.h"
#include "reception/upload/ConnectionDeadline.h"
#include "reception/upload/SocketProgressTimer.h"

#include <QFileInfo>
#include <QSslConfiguration>
#include <QSslKey>

#include <cerrno>
#include <utility>

#include <unistd.h>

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
    // Work under way off this thread (the end of an upload, the syncs of an answer) still reports
    // what it did: the worker goes once that is settled.
    connect(deadline, &ConnectionDeadline::expired, this, [this](const QString &reason) {
        Log(reason);
        StopReceiving();
        emit ending();
        abort();
        peerGone = true;
        EndIfSettled();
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
    connect(timer, &SocketProgressTimer::due, this, &SSLSocketWorker::SendProgress);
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

// A name just given to a file lasts a crash only once its folder is on disk: the answer waits for
// that, off the main loop and off this thread.
void SSLSocketWorker::RespondOnceSynced(const QStringList &folders, const QByteArray &text,
                                        const QString &leftover) {
    answerDue = false;
    OffThread(
        [&marks = unsynced, &debugLog = log, folders, leftover] {
            QStringList syncing = folders;
            if (!leftover.isEmpty()) {
                if (::unlink(QFile::encodeName(leftover).constData()) == 0) {
                    syncing.append(QFileInfo(leftover).path());
                    if (const QString unrecorded = SyncedLengths::Forget(leftover); !unrecorded.isEmpty())
                        debugLog.Report(unrecorded, 0);
                } else if (errno != ENOENT)
                    debugLog.Report(QStringLiteral("cannot remove the leftover ") + leftover +
                                        QStringLiteral(": ") + FileMove::Reason(errno),
                                    0);
            }
            return marks.Sync(syncing);
        },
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
    answerDue = false;
    StopReceiving();
    disconnectFromHost();
    EndIfSettled();
}

void SSLSocketWorker::Drop() {
    answerDue = false;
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
    if (!peerGone || offThread > 0 || answerDue)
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
    case Phase::Ignoring:
        skip(bytesAvailable());
        return;
    }
}

void SSLSocketWorker::Log(const QString &text) {
    log.Debug(text, 0);
}
