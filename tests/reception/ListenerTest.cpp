#include "ReceptionFixture.h"

#include "core/Certificate.h"
#include "core/Globals.h"
#include "core/StartupFiles.h"
#include "platform/files/FileDescriptor.h"
#include "reception/upload/ConnectionThreads.h"
#include "reception/upload/FreeDescriptors.h"
#include "reception/upload/SSLSocketWorker.h"
#include "reception/upload/SocketProgressTimer.h"
#include "reception/upload/UploadProtocol.h"
#include "support/DescriptorLimit.h"
#include "support/WaitUntil.h"

#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

using ListenerTest = ReceptionTest;

namespace {

// The first byte of a TLS record, sent by a peer that has begun its handshake: the system lets the
// connection through at once, and the handshake waits for the rest.
const QByteArray kHandshakeBegun = QByteArray::fromHex("16");

} // namespace

TEST_F(ListenerTest, ANewListenerHasPortZeroAndDoesNotListen) {
    TCPServer fresh(state, unsynced);
    EXPECT_EQ(fresh.Port(), 0);
    EXPECT_FALSE(fresh.IsListening());
    fresh.ListenOnPort(0);
    EXPECT_FALSE(fresh.IsListening());
}

TEST_F(ListenerTest, EveryConnectionHasItsOwnDisabledProgressTimerAndTheSameCertificate) {
    std::unique_ptr<QSslSocket> first(listener->AddSSLWorker());
    std::unique_ptr<QSslSocket> second(listener->AddSSLWorker());
    const auto *a = static_cast<SSLSocketWorker *>(first.get());
    const auto *b = static_cast<SSLSocketWorker *>(second.get());
    ASSERT_TRUE(a->ProgressTimer() && b->ProgressTimer());
    EXPECT_NE(a->ProgressTimer(), b->ProgressTimer());
    for (const SSLSocketWorker *worker : {a, b}) {
        EXPECT_FALSE(worker->ProgressTimer()->isActive());
        EXPECT_FALSE(worker->ProgressTimer()->isSingleShot());
        EXPECT_EQ(worker->ProgressTimer()->interval(), 500);
        EXPECT_EQ(worker->ProgressTimer()->socket, worker);
        EXPECT_FALSE(worker->sslConfiguration().localCertificate().isNull());
        EXPECT_FALSE(worker->sslConfiguration().privateKey().isNull());
    }
    EXPECT_EQ(a->sslConfiguration().localCertificate(), b->sslConfiguration().localCertificate());
}

// The certificate file is read once, when the listener is made: connections get that certificate
// after the file has been replaced, and after it has gone. The sender accepts only the first one.
TEST_F(ListenerTest, TheCertificateFileIsReadOnceWhenTheListenerIsMade) {
    const QString certificateFile = state.tempfolder + QStringLiteral("/qv.crt");
    const QString firstCertificate = scratch.filePath("first.crt");
    ASSERT_TRUE(QFile::copy(certificateFile, firstCertificate));
    const QString file = MakeFile("certificate.zip", 1000);
    const auto uploadCompletes = [&](const QString &juuid) {
        SenderEndpoint endpoint = Endpoint();
        endpoint.certificateFile = firstCertificate;
        const UploadOutcome outcome = Run(UploadSender::Upload(endpoint, JobFor(juuid, file)));
        return outcome.complete ? std::string("complete") : outcome.error.toStdString();
    };
    EXPECT_EQ(uploadCompletes("j-first"), "complete");

    StartupFiles::WriteOwnerOnlyFile(certificateFile,
                                     Certificate::ForCertificateFile(Certificate::Generate()));
    EXPECT_EQ(uploadCompletes("j-replaced"), "complete");

    ASSERT_TRUE(QFile::remove(certificateFile));
    EXPECT_EQ(uploadCompletes("j-removed"), "complete");
}

TEST_F(ListenerTest, AListenerErrorQueuesOneMessageAndStopsUntilAPortIsNamedAgain) {
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, FreePort()));
    listener->ListenOnPort(occupant.serverPort());
    EXPECT_FALSE(listener->IsListening());
    ASSERT_EQ(state.messageStack.size(), 1);
    const Message &message = state.messageStack.first();
    EXPECT_EQ(message.message, "error::server::" + QString::number(QAbstractSocket::AddressInUseError));
    EXPECT_EQ(message.priority, 10);
    EXPECT_EQ(message.destination, "default");

    occupant.close();
    listener->ListenOnPort(listener->Port());
    EXPECT_TRUE(listener->IsListening());
    listener->ListenOnPort(FreePort());
    EXPECT_TRUE(listener->IsListening());
    EXPECT_EQ(state.messageStack.size(), 1);
}

// Opens a connection whose header is accepted and that has sent part of the file.
static void BeginUpload(const SenderEndpoint &endpoint, SenderConnection &connection, const UploadJob &job) {
    ASSERT_TRUE(QCoro::waitFor(connection.Open(endpoint, 10000ms))) << connection.ErrorText().toStdString();
    connection.Send(UploadSender::HeaderFor(job));
    const auto offset = QCoro::waitFor(connection.NextLine(10000ms));
    ASSERT_TRUE(offset);
    ASSERT_EQ(offset->text, "offset:0");
    ASSERT_TRUE(QCoro::waitFor(connection.SendFile(job.file, 0, 100, 10000ms)));
}

TEST_F(ListenerTest, FortyUploadsAreReceivedAndTheFortyFirstHeaderWaits) {
    const QString file = MakeFile("forty.zip", 1000);
    std::vector<std::unique_ptr<SenderConnection>> uploads;
    for (int i = 0; i < TCPServer::kMaximumConnections; ++i) {
        uploads.push_back(std::make_unique<SenderConnection>());
        ASSERT_NO_FATAL_FAILURE(
            BeginUpload(Endpoint(), *uploads.back(), JobFor(QStringLiteral("j%1").arg(i), file)));
    }
    EXPECT_EQ(listener->WorkingCount(), TCPServer::kMaximumConnections);

    // The forty-first is served as far as its header, which waits unread until an upload ends.
    SenderConnection waiting;
    ASSERT_TRUE(Run(waiting.Open(Endpoint(), 10000ms)));
    waiting.Send(UploadSender::HeaderFor(JobFor("j-41", file)));
    EXPECT_FALSE(Run(waiting.NextLine(500ms)));
    EXPECT_FALSE(QFile::exists(PartialFile("j-41")));
    // The probe needs no slot.
    EXPECT_EQ(Run(UploadSender::Probe(Endpoint(), qvtest::testSuuid)), UploadProtocol::ProbeReply());

    uploads.front()->Close();
    const auto offset = Run(waiting.NextLine(10000ms));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->text, "offset:0");
    EXPECT_EQ(listener->WorkingCount(), TCPServer::kMaximumConnections);
}

TEST_F(ListenerTest, TwoHundredIdleConnectionsDoNotLockOutAnUpload) {
    // Time-outs long enough that the idle connections stay for the whole test.
    listener->SetTimeouts({60000, 60000, 60000});
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    const auto allConnected = [&] {
        return std::all_of(idle.begin(), idle.end(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        });
    };
    // In batches, so that the system's queue of connections not yet accepted never overflows.
    for (int batch = 0; batch < 8; ++batch) {
        for (int i = 0; i < 25; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, listener->Port());
            // The first byte of a TLS record: the peer is in its handshake, and is let through.
            idle.back()->write(kHandshakeBegun);
        }
        ASSERT_TRUE(qvtest::WaitUntil(allConnected, 20000));
    }
    ASSERT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 200; }, 20000));

    const QString file = MakeFile("good.zip", 50000);
    const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor("j-good", file)));
    EXPECT_TRUE(outcome.complete) << outcome.error.toStdString();
    EXPECT_EQ(ReadFile(WaitingArchive("j-good")), ReadFile(file));
    EXPECT_TRUE(allConnected());
}

// Idle peers past the handshake never keep a new connection waiting: while descriptors last the
// listener holds them all, and the port probe is answered and an upload gets its offset beside them.
TEST_F(ListenerTest, IdlePeersPastTheHandshakeDoNotHoldUpTheProbeOrAnUpload) {
    listener->SetTimeouts({600000, 600000, 600000});
    constexpr int kBatch = 32;
    constexpr std::size_t kIdle = 256;
    std::vector<std::unique_ptr<SenderConnection>> idle;
    while (idle.size() < kIdle) {
        std::vector<QCoro::Task<bool>> opening;
        for (int i = 0; i < kBatch; ++i) {
            idle.push_back(std::make_unique<SenderConnection>());
            opening.push_back(idle.back()->Open(Endpoint(), 60000ms));
        }
        for (QCoro::Task<bool> &open : opening)
            ASSERT_TRUE(Run(std::move(open)));
    }

    EXPECT_EQ(Run(UploadSender::Probe(Endpoint(), qvtest::testSuuid)), UploadProtocol::ProbeReply());
    SenderConnection upload;
    ASSERT_TRUE(Run(upload.Open(Endpoint(), 60000ms)));
    upload.Send(UploadSender::HeaderFor(JobFor("j-beside-idle", MakeFile("idle.zip", 1000))));
    const auto offset = Run(upload.NextLine(60000ms));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->text, "offset:0");
    EXPECT_TRUE(std::all_of(idle.begin(), idle.end(), [](const auto &peer) { return peer->IsOpen(); }));
}

namespace {

// Peers in Python that stall in their opening and connect again as soon as they are closed: argv[2]
// send one byte, argv[3] a TLS ClientHello. They connect once a line arrives on stdin, print
// "ready" once each has sent its bytes, and end when stdin ends, printing how many times a peer
// was closed.
const char *const kStallingPeers = R"(
import selectors, socket, ssl, sys
port, one_byte, hello = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
try:
    context.wrap_bio(incoming, outgoing).do_handshake()
except ssl.SSLWantReadError:
    pass
client_hello = outgoing.read()
sys.stdin.readline()
selector = selectors.DefaultSelector()
def connect(payload):
    peer = socket.socket()
    peer.setblocking(False)
    peer.connect_ex(("127.0.0.1", port))
    selector.register(peer, selectors.EVENT_WRITE, payload)
for count, payload in ((one_byte, b"\x16"), (hello, client_hello)):
    for _ in range(count):
        connect(payload)
selector.register(sys.stdin, selectors.EVENT_READ)
sent, closed = 0, 0
while True:
    for key, events in selector.select():
        if key.fileobj is sys.stdin:
            print(closed, flush=True)
            sys.exit(0)
        peer = key.fileobj
        try:
            if events & selectors.EVENT_WRITE:
                if peer.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    peer.send(key.data)
                    selector.modify(peer, selectors.EVENT_READ, key.data)
                    sent += 1
                    if sent == one_byte + hello:
                        print("ready", flush=True)
                    continue
            elif peer.recv(4096):
                continue
        except BlockingIOError:
            continue
        except OSError:
            pass
        selector.unregister(peer)
        peer.close()
        connect(key.data)
        closed += 1
)";

// Runs the upload sender in a process of its own once its input ends, so that it is started while
// descriptors are plenty and neither it nor its wait runs on the listener's loop.
void StartSender(QProcess &sender, const QStringList &arguments) {
    sender.start(
        "sh", QStringList{"-c", "read go; exec \"$0\" \"$@\"", QStringLiteral(QV_UPLOAD_SENDER_EXECUTABLE)} +
                  arguments);
}

} // namespace

// Peers that stall before their request, connecting again as soon as they are closed, never cost a
// peer that is making progress: the listener holds as many as its descriptors allow, and when those
// run short it closes the peer that has stalled longest. Meanwhile the probe is answered and an
// upload completes, each at its first attempt, and a connection whose request has begun is kept,
// though it stalls longer than any.
TEST_F(ListenerTest, ReconnectingStalledPeersDoNotHoldUpTheProbeOrAnUpload) {
    struct Flood {
        const char *name;
        int stallersOfEachKind;
        // Descriptors left free beyond those open; 0 raises the limit to the hard one instead.
        int spareDescriptors;
    };
    const Flood floods[] = {
        {"more stalled peers than descriptors", 40, 60},
        {"more stalled peers than a few hundred", 160, 0},
    };
    const QString file = MakeFile("flood.zip", 3'000'000);
    // Starts the connection threads, which need descriptors of their own.
    ASSERT_TRUE(Run(UploadSender::Upload(Endpoint(), JobFor("j-before", file))).complete);
    int round = 0;
    for (const Flood &flood : floods) {
        SCOPED_TRACE(flood.name);
        const QString juuid = QStringLiteral("j-flood-%1").arg(++round);
        QProcess stallers;
        stallers.start("python3", {"-c", kStallingPeers, QString::number(listener->Port()),
                                   QString::number(flood.stallersOfEachKind),
                                   QString::number(flood.stallersOfEachKind)});
        QProcess probe;
        StartSender(probe,
                    {"--port", QString::number(listener->Port()), "--probe", "--token", qvtest::testSuuid});
        QProcess upload;
        StartSender(upload, {"--port", QString::number(listener->Port()), "--certificate",
                             Endpoint().certificateFile, "--token", qvtest::testSuuid, "--juuid", juuid,
                             "--jobnumber", "1234", "--cuuid", kCuuid, file});
        for (QProcess *process : {&stallers, &probe, &upload})
            ASSERT_TRUE(process->waitForStarted());
        const QByteArray probeText = UploadProtocol::ProbeText(qvtest::testSuuid);
        SenderConnection begun;
        ASSERT_TRUE(Run(begun.Open(Endpoint(), 60000ms)));
        begun.Send(probeText.left(8));
        ASSERT_TRUE(Run(begun.Drain(60000ms)));
        const auto ended = qScopeGuard([&] {
            for (QProcess *process : {&stallers, &probe, &upload})
                process->closeWriteChannel();
            for (QProcess *process : {&stallers, &probe, &upload})
                process->waitForFinished(60000);
        });
        std::optional<qvtest::DescriptorLimit> limit;
        if (flood.spareDescriptors > 0) {
            limit.emplace(flood.spareDescriptors);
            ASSERT_TRUE(limit->Lowered());
        } else {
            limit.emplace(qvtest::DescriptorLimit::ToHardLimit{});
            // Each connection is counted at three descriptors, its socket, partial file and a sync.
            if (CountFreeDescriptors().free < 4 * 2 * flood.stallersOfEachKind)
                GTEST_SKIP() << "the hard limit on open files is too low for " << flood.name;
        }
        stallers.write("go\n");
        ASSERT_TRUE(
            qvtest::WaitUntil([&] { return stallers.readAllStandardOutput().startsWith("ready"); }, 60000))
            << stallers.readAllStandardError().constData();
        // The listener has no room left beside the stalled peers.
        if (flood.spareDescriptors > 0) {
            ASSERT_TRUE(qvtest::WaitUntil([] {
                const DescriptorCount count = CountFreeDescriptors();
                return count.free - ConnectionAcceptor::ReservedDescriptors(count.limit, 0) <
                       ConnectionAcceptor::kDescriptorsPerConnection;
            }));
        }

        probe.closeWriteChannel();
        upload.closeWriteChannel();
        ASSERT_TRUE(qvtest::WaitUntil(
            [&] { return probe.state() == QProcess::NotRunning && upload.state() == QProcess::NotRunning; },
            120000));
        limit.reset();
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().constData();
        EXPECT_EQ(upload.exitCode(), 0) << upload.readAllStandardError().constData();
        EXPECT_TRUE(upload.readAllStandardOutput().endsWith("complete\n"));
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), ReadFile(file));
        begun.Send(probeText.mid(8));
        EXPECT_TRUE(Run(begun.WaitClosed(60000ms)));
        EXPECT_EQ(begun.AllReceived(), UploadProtocol::ProbeReply());

        stallers.closeWriteChannel();
        ASSERT_TRUE(qvtest::WaitUntil([&] { return stallers.state() == QProcess::NotRunning; }, 60000));
        const int closed = stallers.readAllStandardOutput().trimmed().toInt();
        // Under the descriptors' limit every stalled peer is held; beyond it they made room.
        if (flood.spareDescriptors == 0)
            EXPECT_EQ(closed, 0);
        else
            EXPECT_GT(closed, 0);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 0; }, 60000));
    }
}

// The queue of connections not yet accepted is as long as the system allows, so that a flood of
// connections does not drop a peer's first attempt.
TEST_F(ListenerTest, TheListenQueueIsAsLongAsTheSystemAllows) {
    QProcess sockets;
    sockets.start("ss", {"-ltnH", QStringLiteral("sport = :%1").arg(listener->Port())});
    ASSERT_TRUE(sockets.waitForFinished(60000));
    const QList<QByteArray> columns = sockets.readAllStandardOutput().simplified().split(' ');
    ASSERT_GE(columns.size(), 3) << sockets.readAllStandardError().constData();
    EXPECT_EQ(columns[2], ReadFile(QStringLiteral("/proc/sys/net/core/somaxconn")).trimmed());
}

// Peers that connect and send nothing are held back by the system, outside the queue of connections
// to accept, and closed without ever being taken as connections; the probe sent meanwhile is
// answered.
TEST_F(ListenerTest, PeersThatSendNothingAreHeldBackAndClosedWithoutBecomingConnections) {
    listener->SetTimeouts(kPatientTimeouts);
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, listener->Port());
    }
    ASSERT_TRUE(qvtest::WaitUntil([&] {
        return std::all_of(silent.begin(), silent.end(),
                           [](const auto &peer) { return peer->state() == QAbstractSocket::ConnectedState; });
    }));
    EXPECT_EQ(Run(UploadSender::Probe(Endpoint(), qvtest::testSuuid)), UploadProtocol::ProbeReply());
    // The probe's connection has ended; no other was taken.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 0; }));

    bool taken = false;
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] {
            taken = taken || listener->ConnectionCount() > 0;
            return std::all_of(silent.begin(), silent.end(), [](const auto &peer) {
                return peer->state() == QAbstractSocket::UnconnectedState;
            });
        },
        120000));
    EXPECT_FALSE(taken);
    EXPECT_TRUE(listener->IsListening());
}

// Receiving connections never hold up another connection's handshake or the probe. Each upload's
// partial file is a pipe that nobody reads yet, so opening it holds the thread that receives the
// upload; with more uploads than there are connection threads, new connections are still opened,
// every header is taken and the probe is answered. Once the pipes are read, every upload gets its
// offset from the thread it moved to.
TEST_F(ListenerTest, HandshakesAndTheProbeAreServedWhileEveryReceivingThreadIsHeld) {
    listener->SetTimeouts(kPatientTimeouts);
    const QString file = MakeFile("held.zip", 1000);
    constexpr int kUploads = ConnectionThreads::kMaximumThreads;
    const auto juuid = [](int i) { return QStringLiteral("j-held-%1").arg(i); };
    std::deque<qvfiles::FileDescriptor> readers;
    // Lets the held threads go, also when the test fails before it means to.
    const auto readPipes = [&] {
        for (int i = int(readers.size()); i < kUploads; ++i)
            readers.emplace_back(
                ::open(QFile::encodeName(PartialFile(juuid(i))).constData(), O_RDONLY | O_NONBLOCK));
    };
    const auto release = qScopeGuard(readPipes);
    std::vector<std::unique_ptr<SenderConnection>> uploads;
    for (int i = 0; i < kUploads; ++i) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(PartialFile(juuid(i))).constData(), 0600), 0);
        uploads.push_back(std::make_unique<SenderConnection>());
        ASSERT_TRUE(Run(uploads.back()->Open(Endpoint(), 60000ms))) << "upload " << i;
        uploads.back()->Send(UploadSender::HeaderFor(JobFor(juuid(i), file)));
    }
    EXPECT_TRUE(qvtest::WaitUntil([&] { return listener->WorkingCount() == kUploads; }, 60000));
    EXPECT_EQ(Run(UploadSender::Probe(Endpoint(), qvtest::testSuuid)), UploadProtocol::ProbeReply());

    readPipes();
    for (const qvfiles::FileDescriptor &reader : readers)
        ASSERT_TRUE(reader.Valid());
    for (const auto &upload : uploads) {
        const auto offset = Run(upload->NextLine(60000ms));
        ASSERT_TRUE(offset);
        EXPECT_EQ(offset->text, "offset:0");
        upload->Close();
    }
    EXPECT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 0; }, 60000));
}

TEST_F(ListenerTest, StalledConnectionsAreDropped) {
    // Short enough to wait for, long enough for a busy machine's handshakes and headers.
    listener->SetTimeouts({2000, 4000, 5000});
    const QString file = MakeFile("stall.zip", 1000);

    QTcpSocket noHandshake;
    noHandshake.connectToHost(QHostAddress::LocalHost, listener->Port());
    noHandshake.write(kHandshakeBegun);
    ASSERT_TRUE(noHandshake.waitForConnected(10000));
    SenderConnection noHeader;
    ASSERT_TRUE(Run(noHeader.Open(Endpoint(), 10000ms)));
    SenderConnection paused;
    ASSERT_NO_FATAL_FAILURE(BeginUpload(Endpoint(), paused, JobFor("j-paused", file)));
    // The stalled connections keep the short time-outs they were accepted with (connections are
    // accepted in the order they came, and the last one has had its answer); the upload beside
    // them gets patient ones, so that a busy machine does not make it stall as well.
    listener->SetTimeouts(kPatientTimeouts);
    const UploadOutcome whole = Run(UploadSender::Upload(Endpoint(), JobFor("j-whole", file)));
    ASSERT_TRUE(whole.complete);

    EXPECT_TRUE(
        qvtest::WaitUntil([&] { return noHandshake.state() == QAbstractSocket::UnconnectedState; }, 10000));
    EXPECT_TRUE(Run(noHeader.WaitClosed(10000ms)));
    EXPECT_TRUE(Run(paused.WaitClosed(10000ms)));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 0; }, 10000));
    EXPECT_EQ(ReadFile(PartialFile("j-paused")), ReadFile(file).left(100));
    EXPECT_EQ(listener->WorkingCount(), 0);
}

// The connection fails while more has arrived than the buffer has room for and the partial file
// cannot be written: the worker reports the failure and ends at once, without waiting for its
// time-out or for its connection to close it.
TEST_F(ListenerTest, AWorkerWhosePeerIsGoneEndsAtOnceWhenItsLastWriteFails) {
    listener->SetTimeouts({60000, 60000, 60000});
    ASSERT_TRUE(QFile::link("/dev/full", PartialFile("j-full")));
    QTcpServer accepting;
    ASSERT_TRUE(accepting.listen(QHostAddress::LocalHost, 0));
    QPointer<SSLSocketWorker> worker(static_cast<SSLSocketWorker *>(listener->AddSSLWorker()));
    QObject::connect(&accepting, &QTcpServer::newConnection, worker, [&] {
        const std::unique_ptr<QTcpSocket> plain(accepting.nextPendingConnection());
        worker->SetDescriptor(::dup(int(plain->socketDescriptor())));
        worker->Start();
    });
    qint64 reported = 0;
    bool failed = false;
    QObject::connect(worker, &SSLSocketWorker::received, worker, [&](qint64 count) { reported += count; });
    QObject::connect(worker, &SSLSocketWorker::writeFailed, worker, [&] { failed = true; });

    SenderConnection peer;
    ASSERT_TRUE(Run(peer.Open({QStringLiteral("127.0.0.1"), accepting.serverPort(), {}}, 10000ms)));
    worker->Receive(PartialFile("j-full"), 1, {}, {});
    peer.Send(QByteArray(100, 'a'));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return reported == 100; }, 10000));
    worker->Accept(100);

    // The connection fails, reported once, while more is unread than the buffer has room for.
    worker->setReadBufferSize(0);
    QObject::disconnect(worker, &QSslSocket::readyRead, worker, nullptr);
    peer.Send(QByteArray(SSLSocketWorker::kWriteChunk, 'b'));
    ASSERT_TRUE(
        qvtest::WaitUntil([&] { return worker->bytesAvailable() == SSLSocketWorker::kWriteChunk; }, 10000));
    emit worker->errorOccurred(QAbstractSocket::NetworkError);
    // Off the worker threads deferred deletions run only when asked for.
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return worker.isNull();
        },
        10000));
    EXPECT_TRUE(failed);
    delete worker.data();
}

// Two servers in one process keep apart: the same upload, sent to both at once, is received whole
// by each into its own folder and stacks; neither connection takes the other's over.
TEST_F(ListenerTest, TwoServerStatesInOneProcessReceiveTheSameUploadApart) {
    ServerState other;
    ASSERT_NO_FATAL_FAILURE(Prepare(other, scratch.filePath("other-data"), scratch.filePath("other-app")));
    TCPServer otherListener(other, std::make_shared<UnsyncedFolders>());
    otherListener.ListenOnPort(FreePort());
    ASSERT_TRUE(otherListener.IsListening());
    const QString file = MakeFile("both.zip", 3000);
    const UploadJob job = JobFor("j-both", file);

    SenderConnection first;
    SenderConnection second;
    BeginUpload(Endpoint(), first, job);
    BeginUpload(EndpointOf(other, otherListener), second, job);
    for (SenderConnection *connection : {&first, &second}) {
        ASSERT_TRUE(Run(connection->SendFile(file, 100, 2900, 10000ms)));
        const std::optional<ReceivedLine> line = NextLineAfterProgress(*connection, 10000ms);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, "complete");
    }

    for (const ServerState *server : {&state, &other}) {
        ASSERT_EQ(server->zipStack.size(), 1);
        EXPECT_EQ(server->zipStack.first(), server->jobStack.Value("j-both"));
        EXPECT_EQ(ReadFile(server->unzipFolder + "/j-both.zip"), ReadFile(file));
    }
    EXPECT_NE(state.zipStack.first(), other.zipStack.first());
}

namespace {

// A TLS client in Python that offers only what its arguments allow; prints "refused" when the
// handshake fails and "accepted" when it succeeds.
const char *const kHandshakeClient = R"(
import socket, ssl, sys
port, version, ciphers = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
ctx.minimum_version = ctx.maximum_version = getattr(ssl.TLSVersion, version)
ctx.set_ciphers(ciphers)
with socket.create_connection(("127.0.0.1", port)) as plain:
    try:
        ctx.wrap_socket(plain).close()
        print("accepted")
    except (ssl.SSLError, OSError):
        print("refused")
)";

} // namespace

// A refused handshake, or a peer whose first bytes are no handshake at all, ends that connection
// alone: the listener goes on taking uploads.
TEST_F(ListenerTest, HandshakesThatFailEndOnlyTheirConnection) {
    struct PythonPeer {
        const char *name;
        const char *version;
        const char *ciphers;
    };
    const PythonPeer pythonPeers[] = {
        {"TLS 1.0 only", "TLSv1", "DEFAULT:@SECLEVEL=0"},
        {"TLS 1.1 only", "TLSv1_1", "DEFAULT:@SECLEVEL=0"},
        {"no shared cipher", "TLSv1_2", "ADH-AES128-SHA:@SECLEVEL=0"},
    };
    for (const PythonPeer &peer : pythonPeers) {
        QProcess client;
        client.start("python3",
                     {"-c", kHandshakeClient, QString::number(listener->Port()), peer.version, peer.ciphers});
        ASSERT_TRUE(qvtest::WaitUntil([&] { return client.state() == QProcess::NotRunning; })) << peer.name;
        EXPECT_EQ(client.readAllStandardOutput().trimmed(), "refused")
            << peer.name << client.readAllStandardError().constData();
    }

    // An alert record (fatal, handshake failure) as the first bytes.
    QTcpSocket alert;
    alert.connectToHost(QHostAddress::LocalHost, listener->Port());
    ASSERT_TRUE(qvtest::WaitUntil([&] { return alert.state() == QAbstractSocket::ConnectedState; }));
    alert.write(QByteArray::fromHex("15030100020228"));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return alert.state() == QAbstractSocket::UnconnectedState; }));

    EXPECT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 0; }));
    const QString file = MakeFile("after.zip", 2000);
    const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor("j-after", file)));
    EXPECT_TRUE(outcome.complete) << outcome.error.toStdString();
    EXPECT_TRUE(listener->IsListening());
}

// Connections open when the listener stops on an error go on and end by themselves; neither a
// header that takes a slot nor a connection that ends touches the stopped listener.
TEST_F(ListenerTest, ConnectionsOutliveAListenerStoppedByAnError) {
    const QString file = MakeFile("outlive.zip", 1000);
    SenderConnection uploading;
    SenderConnection leaving;
    ASSERT_TRUE(Run(uploading.Open(Endpoint(), 10000ms)));
    ASSERT_TRUE(Run(leaving.Open(Endpoint(), 10000ms)));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 2; }));

    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, FreePort()));
    listener->ListenOnPort(occupant.serverPort());
    ASSERT_FALSE(listener->IsListening());

    uploading.Send(UploadSender::HeaderFor(JobFor("j-outlive", file)));
    const auto offset = Run(uploading.NextLine(10000ms));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->text, "offset:0");
    leaving.Close();
    ASSERT_TRUE(Run(uploading.SendFile(file, 0, 1000, 10000ms)));
    const std::optional<ReceivedLine> line = NextLineAfterProgress(uploading, 10000ms);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "complete");
    uploading.Close();

    EXPECT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 0; }));
    EXPECT_FALSE(listener->IsListening());
    EXPECT_EQ(state.messageStack.size(), 1);
    EXPECT_EQ(ReadFile(WaitingArchive("j-outlive")), ReadFile(file));
}

// While no descriptor is free, accepting pauses and tries again by itself: the listener keeps
// listening, the operator gets no listener error, the log says it once, and the connection that
// waited is taken as soon as descriptors are free again.
TEST_F(ListenerTest, AcceptingWithoutFreeDescriptorsPausesAndTriesAgain) {
    state.log.DEBUGMODE = true;
    const QString file = MakeFile("descriptors.zip", 2000);
    // Starts the connection threads and decodes the certificate, which need descriptors of their own.
    ASSERT_TRUE(Run(UploadSender::Upload(Endpoint(), JobFor("j-before", file))).complete);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 0; }));
    const QString paused = QStringLiteral("accepting paused: ");

    // The client's socket is made first and then no descriptor is left, so the listener's accept
    // has none. A plain socket, because UndefinedBehaviorSanitizer's type checks need a
    // descriptor of their own the first time they meet a class.
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener->Port());
    qvtest::DescriptorLimit limit(0);
    ASSERT_TRUE(limit.Lowered());
    ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::send(waiting, kHandshakeBegun.constData(), kHandshakeBegun.size(), 0),
              kHandshakeBegun.size());
    ASSERT_TRUE(qvtest::WaitUntil([&] { return state.log.Text().contains(paused); }));
    // Time for a few more attempts, which fail as well.
    Pump(4 * ConnectionAcceptor::kRetryMs);
    limit.Restore();

    ASSERT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 1; }));
    ::close(waiting);
    EXPECT_TRUE(listener->IsListening());
    EXPECT_TRUE(state.messageStack.isEmpty());
    EXPECT_EQ(state.log.Text().count(paused), 1);
    const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor("j-after", file)));
    EXPECT_TRUE(outcome.complete) << outcome.error.toStdString();
}

// With one descriptor free, too few for a connection and its partial file, an upload from another
// process waits in the system's queue rather than being accepted and closed at once; the log says
// so once, and the upload is received whole once descriptors are free again.
TEST_F(ListenerTest, AnUploadWaitsWhileDescriptorsAreShortAndArrivesOnceTheyAreFree) {
    state.log.DEBUGMODE = true;
    const QString file = MakeFile("short.zip", 20000);
    // Starts the connection threads, which need descriptors of their own.
    ASSERT_TRUE(Run(UploadSender::Upload(Endpoint(), JobFor("j-before", file))).complete);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 0; }));

    // The sender is started first and connects once its input ends, when no descriptor is left to
    // spare. Only calls of QProcess's own follow: UndefinedBehaviorSanitizer needs a descriptor
    // to check the first call through another class.
    QProcess sender;
    sender.start("sh",
                 {"-c", "read go; exec \"$0\" \"$@\"", QStringLiteral(QV_UPLOAD_SENDER_EXECUTABLE), "--port",
                  QString::number(listener->Port()), "--certificate", Endpoint().certificateFile, "--token",
                  qvtest::testSuuid, "--juuid", "j-short", "--jobnumber", "1234", "--cuuid", kCuuid, file});
    ASSERT_TRUE(sender.waitForStarted());
    const QString paused = QStringLiteral("accepting paused: ");
    qvtest::DescriptorLimit limit(1);
    ASSERT_TRUE(limit.Lowered());
    sender.closeWriteChannel();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return state.log.Text().contains(paused); }));
    // Time for a few more attempts, which find no room either.
    Pump(4 * ConnectionAcceptor::kRetryMs);
    EXPECT_EQ(sender.state(), QProcess::Running) << sender.readAllStandardError().constData();
    limit.Restore();

    ASSERT_TRUE(qvtest::WaitUntil([&] { return sender.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().constData();
    EXPECT_TRUE(sender.readAllStandardOutput().endsWith("complete\n"));
    EXPECT_EQ(ReadFile(WaitingArchive("j-short")), ReadFile(file));
    EXPECT_EQ(state.log.Text().count(paused), 1);
    EXPECT_FALSE(state.log.Text().contains("no certificate"));
    EXPECT_TRUE(state.messageStack.isEmpty());
}
