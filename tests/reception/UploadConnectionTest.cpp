#include "DirectUpload.h"
#include "FailCall.h"
#include "ReceptionFixture.h"

#include "core/Client.h"
#include "core/Clock.h"
#include "core/Globals.h"
#include "core/Message.h"
#include "reception/shared/FileMove.h"
#include "reception/upload/UploadProtocol.h"
#include "support/StderrCapture.h"
#include "support/TempHome.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>

#include <functional>
#include <future>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

QByteArray Header(const QString &token, const QString &juuid, const QString &cuuid, const QByteArray &size) {
    return "_QV3+_HEADER+_QV3-_:" + token.toUtf8() + ':' + juuid.toUtf8() + ":1234:" + cuuid.toUtf8() + ':' +
           size;
}

// The benchmark's sender, which blocks its thread, run beside the event loop the listener needs.
UploadOutcome
UploadDirectBesideTheLoop(const SenderEndpoint &endpoint, const UploadJob &job,
                          UploadSender::DirectEnd end = UploadSender::DirectEnd::AfterComplete) {
    auto pending = std::async(std::launch::async, UploadSender::UploadDirect, endpoint, job, 30000ms, end);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return pending.wait_for(0s) == std::future_status::ready; }));
    return pending.get();
}

} // namespace

class UploadConnectionTest : public ReceptionTest {
protected:
    // Opens connection, has the header accepted at offset 0 and sends the file's first bytes,
    // returning once the partial file holds them.
    void BeginUpload(SenderConnection &connection, const QString &juuid, const QString &file, qint64 bytes) {
        ASSERT_TRUE(Run(connection.Open(Endpoint(), 5000ms)));
        connection.Send(UploadSender::HeaderFor(JobFor(juuid, file)));
        EXPECT_EQ(Run(connection.NextLine(5000ms))->text, "offset:0");
        ASSERT_TRUE(Run(connection.SendFile(file, 0, bytes, 5000ms)));
        ASSERT_TRUE(qvtest::WaitUntil([&] { return QFileInfo(PartialFile(juuid)).size() == bytes; }));
    }

    // The upload of juuid (job 1234) stopped, counting none of its bytes, because its partial file
    // could not be written for the system's reason why, which the operator is told.
    void ExpectStoppedByOurDisk(const QString &juuid, const QString &why) {
        EXPECT_TRUE(state.zipStack.isEmpty());
        EXPECT_EQ(state.jobStack.Value(juuid)->progress, 0);
        ASSERT_EQ(state.messageStack.size(), 1);
        EXPECT_EQ(state.messageStack[0].GetTranslated(state.translator),
                  "The upload of job 1234 stopped: cannot write " + PartialFile(juuid) + ": " + why);
    }
};

TEST_F(UploadConnectionTest, ProbeGetsTheExactReplyAndTheConnectionCloses) {
    const auto exchange = Run(UploadSender::SendRaw(
        Endpoint(), UploadProtocol::ProbeText(qvtest::testSuuid) + " HTTP/1.0\r\n\r\n", 5000ms));
    EXPECT_TRUE(exchange.closedByServer);
    EXPECT_EQ(exchange.reply, UploadProtocol::ProbeReply());
    EXPECT_EQ(exchange.reply.size(), 109);
}

TEST_F(UploadConnectionTest, UnrecognisedDataStaysUnansweredOutsideDebugMode) {
    for (const QByteArray &data : {QByteArray("GET /ffffffffffffffffffffffffffffffff/check_port"),
                                   QByteArray("hello\n"), QByteArray("_QV3+_HEA")}) {
        const auto exchange = Run(UploadSender::SendRaw(Endpoint(), data, 300ms));
        EXPECT_TRUE(exchange.connected) << data.constData();
        EXPECT_FALSE(exchange.closedByServer) << data.constData();
        EXPECT_TRUE(exchange.reply.isEmpty()) << data.constData();
    }
}

// Also what begins like a header but is none, the marker cut short included.
TEST_F(UploadConnectionTest, UnrecognisedDataIsAnsweredAndClosedInDebugMode) {
    state.log.DEBUGMODE = true;
    for (const QByteArray &data : {QByteArray("hello\n"), QByteArray("_QV3+_junk"), QByteArray("_QV3+_HEA"),
                                   QByteArray("_QV3+_HEADER+_QV3")}) {
        const auto exchange = Run(UploadSender::SendRaw(Endpoint(), data, 5000ms));
        EXPECT_TRUE(exchange.closedByServer) << data.constData();
        EXPECT_EQ(exchange.reply, "unrecognised request\n") << data.constData();
    }
    EXPECT_EQ(listener->WorkingCount(), 0);
}

// Peers that send something that begins like a header but is none take no upload slot, even
// while they stay connected: a real upload behind them is served at once.
TEST_F(UploadConnectionTest, WhatOnlyBeginsLikeAHeaderHoldsNoUploadSlot) {
    listener->SetTimeouts({60000, 60000, 60000});
    const QList<QByteArray> junk = {"_QV3+_junk", "_QV3+_HEA", "_QV3+_HEADER+_QV3"};
    listener->SetMaximumConnections(int(junk.size()));
    std::vector<std::unique_ptr<SenderConnection>> peers;
    for (const QByteArray &data : junk) {
        peers.push_back(std::make_unique<SenderConnection>());
        ASSERT_TRUE(Run(peers.back()->Open(Endpoint(), 5000ms)));
        peers.back()->Send(data);
        ASSERT_TRUE(Run(peers.back()->Drain(5000ms)));
    }

    const QString file = MakeFile("behind.zip", 2000);
    const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor("j-behind", file)));
    EXPECT_TRUE(outcome.complete) << outcome.error.toStdString();
    EXPECT_EQ(ReadFile(WaitingArchive("j-behind")), ReadFile(file));
    for (const auto &peer : peers)
        EXPECT_TRUE(peer->IsOpen());
    EXPECT_EQ(listener->WorkingCount(), 0);
}

TEST_F(UploadConnectionTest, RefusedHeadersGetBogOffAndTouchNoFile) {
    struct Case {
        const char *name;
        QByteArray data;
    };
    const QString token = qvtest::testSuuid;
    const Case cases[] = {
        {"wrong token", Header(QStringLiteral("ffffffffffffffffffffffffffffffff"), "j1", kCuuid, "10")},
        {"unknown client", Header(token, "j1", "nobody", "10")},
        {"five fields", "_QV3+_HEADER+_QV3-_:" + token.toUtf8() + ":j1:1234:10"},
        {"seven fields", Header(token, "j1", kCuuid, "10:extra")},
        {"juuid leaving the folder", Header(token, "..", kCuuid, "10")},
        {"juuid with a separator", Header(token, "a/b", kCuuid, "10")},
        {"empty juuid", Header(token, "", kCuuid, "10")},
        {"juuid too long for a file name", Header(token, QString(300, 'j'), kCuuid, "10")},
        {"juuid too long with \".zip\"", Header(token, QString(252, 'j'), kCuuid, "10")},
    };
    for (const auto &c : cases) {
        const auto exchange = Run(UploadSender::SendRaw(Endpoint(), c.data, 5000ms));
        EXPECT_EQ(exchange.reply, "BOG OFF\n") << c.name;
        EXPECT_TRUE(exchange.closedByServer) << c.name;
    }
    EXPECT_EQ(QDir(state.tempfolder).entryList({"*.zip"}, QDir::Files), QStringList());
    EXPECT_FALSE(QFile::exists(state.tempfolder + "/../b.zip"));
    EXPECT_TRUE(state.jobStack.IsEmpty());
}

TEST_F(UploadConnectionTest, BeforeTheFirstClientListAHeaderIsClosedWithoutAnswer) {
    state.firstGetClientsRan = false;
    const auto exchange =
        Run(UploadSender::SendRaw(Endpoint(), Header(qvtest::testSuuid, "j1", kCuuid, "10"), 5000ms));
    EXPECT_TRUE(exchange.closedByServer);
    EXPECT_TRUE(exchange.reply.isEmpty());
    EXPECT_FALSE(QFile::exists(PartialFile("j1")));
}

TEST_F(UploadConnectionTest, NewUploadReportsProgressEvery500msAndStaysOpenAfterComplete) {
    state.effects.clock = [] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); };
    const QString file = MakeFile("a.zip", 10000);
    const UploadJob job = JobFor("j-new", file, "000123");

    SenderConnection connection;
    ASSERT_TRUE(Run(connection.Open(Endpoint(), 5000ms)));
    connection.Send(UploadSender::HeaderFor(job));
    const auto offset = Run(connection.NextLine(5000ms));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->text, "offset:0");
    // The job shows "sending" from the header on; the partial file exists, empty.
    ASSERT_TRUE(state.jobStack.Contains("j-new"));
    const JobPtr stored = state.jobStack.Value("j-new");
    EXPECT_EQ(stored->status, "sending");
    EXPECT_EQ(stored->progress, 0);
    EXPECT_EQ(stored->clientname, kClientName);
    EXPECT_EQ(stored->jobnumber, "000123");
    EXPECT_EQ(stored->bytes, 10000);
    EXPECT_EQ(QFileInfo(PartialFile("j-new")).size(), 0);
    EXPECT_EQ(state.jobnumberLength, 6);

    ASSERT_TRUE(Run(connection.SendFile(file, 0, 2500, 5000ms)));
    QList<ReceivedLine> progress;
    while (progress.size() < 3) {
        const auto line = Run(connection.NextLine(5000ms));
        ASSERT_TRUE(line);
        progress.append(*line);
    }
    EXPECT_EQ(progress.last().text, "progress:2500");
    EXPECT_EQ(stored->progress, 25);
    // A busy machine may delay a line but never brings one forward by a whole period.
    for (qsizetype i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].atMs - progress[i - 1].atMs, 350) << i;
    EXPECT_EQ(stored->lastupdate, "2024-05-06 07:08:09");
    EXPECT_EQ(state.clientStack.Value(kCuuid)->date_activity, "2024-05-06 07:08:09");

    ASSERT_TRUE(Run(connection.SendFile(file, 2500, 7500, 5000ms)));
    std::optional<ReceivedLine> line;
    while ((line = Run(connection.NextLine(5000ms))) && line->text.startsWith("progress:")) {
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "complete");
    EXPECT_FALSE(Run(connection.WaitClosed(300ms)));

    EXPECT_EQ(stored->status, "unzipping");
    EXPECT_EQ(stored->progress, 100);
    ASSERT_EQ(state.zipStack.size(), 1);
    EXPECT_EQ(state.zipStack.first(), stored);
    EXPECT_FALSE(QFile::exists(PartialFile("j-new")));
    EXPECT_EQ(ReadFile(WaitingArchive("j-new")), ReadFile(file));
    // No progress line follows "complete".
    EXPECT_FALSE(Run(connection.NextLine(700ms)));
}

TEST_F(UploadConnectionTest, CutUploadResumesFromTheBytesHeld) {
    const QString file = MakeFile("b.zip", 300000);
    UploadOptions cut;
    cut.cutAfter = 100000;
    const UploadOutcome first = Run(UploadSender::Upload(Endpoint(), JobFor("j-resume", file), cut));
    ASSERT_TRUE(first.cut) << first.error.toStdString();
    EXPECT_EQ(first.offset, 0);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return QFileInfo(PartialFile("j-resume")).size() == 100000; }));
    EXPECT_EQ(state.jobStack.Value("j-resume")->status, "sending");
    EXPECT_EQ(state.jobStack.Value("j-resume")->progress, 33);

    const UploadOutcome second = Run(UploadSender::Upload(Endpoint(), JobFor("j-resume", file)));
    ASSERT_TRUE(second.complete) << second.error.toStdString();
    EXPECT_EQ(second.offset, 100000);
    EXPECT_EQ(ReadFile(WaitingArchive("j-resume")), ReadFile(file));
    EXPECT_EQ(state.zipStack.size(), 1);
}

TEST_F(UploadConnectionTest, DirectSenderResumesACutUploadAndAcceptsOnlyTheGivenCertificate) {
    const QString file = MakeFile("d.zip", 3000000);
    UploadOptions cut;
    cut.cutAfter = 1234567;
    ASSERT_TRUE(Run(UploadSender::Upload(Endpoint(), JobFor("j-direct", file), cut)).cut);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return QFileInfo(PartialFile("j-direct")).size() == 1234567; }));

    const UploadOutcome resumed = UploadDirectBesideTheLoop(Endpoint(), JobFor("j-direct", file));
    ASSERT_TRUE(resumed.complete) << resumed.error.toStdString();
    EXPECT_EQ(resumed.offset, 1234567);
    EXPECT_EQ(resumed.bytesSent, 3000000 - 1234567);
    EXPECT_EQ(ReadFile(WaitingArchive("j-direct")), ReadFile(file));

    SenderEndpoint other = Endpoint();
    other.certificateFile = scratch.filePath(QStringLiteral("other.crt"));
    ASSERT_EQ(
        QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                      "-nodes", "-subj", "/CN=other", "-keyout",
                                      scratch.filePath("other.key"), "-out", other.certificateFile}),
        0);
    const UploadOutcome refused = UploadDirectBesideTheLoop(other, JobFor("j-other", file));
    EXPECT_FALSE(refused.complete);
    EXPECT_FALSE(refused.offset.has_value());
    EXPECT_EQ(refused.error, "the server's certificate is not the one given");
    EXPECT_FALSE(QFile::exists(PartialFile("j-other")));
}

TEST_F(UploadConnectionTest, WholeOrEmptyUploadsCompleteAtOnceAndAreQueuedOnce) {
    const QString file = MakeFile("c.zip", 5000);
    QFile::copy(file, PartialFile("j-whole"));
    ASSERT_TRUE(QDir().mkpath(state.tempfolder + "/Synced"));
    QFile record(state.tempfolder + "/Synced/j-whole");
    ASSERT_TRUE(record.open(QIODevice::WriteOnly) && record.write("5000") == 4);
    record.close();
    const UploadOutcome whole = Run(UploadSender::Upload(Endpoint(), JobFor("j-whole", file)));
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(whole.offset, 5000);
    EXPECT_EQ(ReadFile(WaitingArchive("j-whole")), ReadFile(file));

    for (const QByteArray &size : {QByteArray("0"), QByteArray("none")}) {
        const QString juuid = QStringLiteral("j-size-") + QString::fromLatin1(size);
        SenderConnection connection;
        ASSERT_TRUE(Run(connection.Open(Endpoint(), 5000ms)));
        connection.Send(Header(qvtest::testSuuid, juuid, kCuuid, size));
        EXPECT_EQ(Run(connection.NextLine(5000ms))->text, "offset:0") << size.constData();
        EXPECT_EQ(Run(connection.NextLine(5000ms))->text, "complete") << size.constData();
        EXPECT_EQ(state.jobStack.Value(juuid)->progress, 100);
    }
    ASSERT_EQ(state.zipStack.size(), 3);
    EXPECT_EQ(state.zipStack[0]->juuid, "j-whole");
}

TEST_F(UploadConnectionTest, BytesBesideTheHeaderOrAfterCompleteAreIgnored) {
    const QString file = MakeFile("d.zip", 1000);
    SenderConnection connection;
    ASSERT_TRUE(Run(connection.Open(Endpoint(), 5000ms)));
    connection.Send(UploadSender::HeaderFor(JobFor("j-extra", file)) + "bytes sent too early");
    EXPECT_EQ(Run(connection.NextLine(5000ms))->text, "offset:0");
    Pump(100);
    EXPECT_EQ(QFileInfo(PartialFile("j-extra")).size(), 0);

    ASSERT_TRUE(Run(connection.SendFile(file, 0, 1000, 5000ms)));
    EXPECT_EQ(Run(connection.NextLine(5000ms))->text, "complete");
    connection.Send("more bytes after complete");
    connection.Send(UploadSender::HeaderFor(JobFor("j-other", file)));
    Pump(200);
    EXPECT_TRUE(connection.IsOpen());
    EXPECT_EQ(ReadFile(WaitingArchive("j-extra")), ReadFile(file));
    EXPECT_EQ(state.zipStack.size(), 1);
    EXPECT_FALSE(QFile::exists(PartialFile("j-other")));
}

TEST_F(UploadConnectionTest, TheStartOfAMarkerWaitsForTheRestOfTheHeader) {
    SenderConnection connection;
    ASSERT_TRUE(Run(connection.Open(Endpoint(), 5000ms)));
    const QByteArray header = Header(qvtest::testSuuid, "j-split", kCuuid, "10");
    connection.Send(header.left(4));
    Run(connection.Drain(5000ms));
    Pump(100);
    connection.Send(header.mid(4));
    const auto line = Run(connection.NextLine(5000ms));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "offset:0");
}

TEST_F(UploadConnectionTest, ASecondConnectionTakesOverFromAStaleOne) {
    const QString file = MakeFile("e.zip", 4000);
    SenderConnection stale;
    ASSERT_NO_FATAL_FAILURE(BeginUpload(stale, "j-take", file, 1500));

    const UploadOutcome fresh = Run(UploadSender::Upload(Endpoint(), JobFor("j-take", file)));
    EXPECT_TRUE(fresh.complete) << fresh.error.toStdString();
    EXPECT_EQ(fresh.offset, 1500);
    EXPECT_TRUE(Run(stale.WaitClosed(5000ms)));
    EXPECT_EQ(ReadFile(WaitingArchive("j-take")), ReadFile(file));
}

TEST_F(UploadConnectionTest, AClientLeavingTheListEndsTheConnectionWithoutCountingBytes) {
    const QString file = MakeFile("f.zip", 4000);
    SenderConnection connection;
    ASSERT_NO_FATAL_FAILURE(BeginUpload(connection, "j-gone", file, 1000));

    state.clientStack.Clear();
    connection.Send(ReadFile(file).mid(1000, 500));
    EXPECT_TRUE(Run(connection.WaitClosed(5000ms)));
    EXPECT_EQ(QFileInfo(PartialFile("j-gone")).size(), 1000);
    EXPECT_EQ(state.jobStack.Value("j-gone")->progress, 25);
}

TEST_F(UploadConnectionTest, AFailedWriteEndsTheConnectionWithoutCountingBytes) {
    ASSERT_TRUE(QFile::link("/dev/full", PartialFile("j-full")));
    const QString file = MakeFile("g.zip", 4000);
    const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor("j-full", file)));
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.offset, 0);
    ExpectStoppedByOurDisk("j-full", "No space left on device");
}

// A failed sync may have dropped pages the system will not report again: the partial file is cut
// back to what the sync at the end of the earlier connection made safe, and the retry sends the
// rest again.
TEST_F(UploadConnectionTest, AFailedSyncCutsThePartialFileBackToWhatASyncMadeSafe) {
    const QString file = MakeFile("synced.zip", 300000);
    UploadOptions cut;
    cut.cutAfter = 100000;
    ASSERT_TRUE(Run(UploadSender::Upload(Endpoint(), JobFor("j-sync", file), cut)).cut);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return ReadFile(state.tempfolder + "/Synced/j-sync") == "100000"; }));

    qv_fail_arm("fdatasync", EIO, 1, 1, "/j-sync.zip");
    const UploadOutcome failed = Run(UploadSender::Upload(Endpoint(), JobFor("j-sync", file)));
    const long syncsFailed = qv_fail_count();
    qv_fail_arm(nullptr, 0, 0, 0, nullptr);
    EXPECT_EQ(syncsFailed, 1);
    EXPECT_FALSE(failed.complete);
    EXPECT_EQ(failed.offset, 100000);
    EXPECT_EQ(QFileInfo(PartialFile("j-sync")).size(), 100000);
    EXPECT_TRUE(state.zipStack.isEmpty());
    EXPECT_EQ(state.jobStack.Value("j-sync")->progress, 33);
    ASSERT_EQ(state.messageStack.size(), 1);
    EXPECT_EQ(state.messageStack[0].GetTranslated(state.translator),
              "The upload of job 1234 stopped: cannot write " + PartialFile("j-sync") +
                  ": Input/output error");

    const UploadOutcome retry = Run(UploadSender::Upload(Endpoint(), JobFor("j-sync", file)));
    ASSERT_TRUE(retry.complete) << retry.error.toStdString();
    EXPECT_EQ(retry.offset, 100000);
    EXPECT_EQ(retry.bytesSent, 200000);
    EXPECT_EQ(ReadFile(WaitingArchive("j-sync")), ReadFile(file));
    EXPECT_EQ(state.zipStack.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(state.tempfolder + "/Synced/j-sync"));
}

// The offset a reconnect is told is on disk: the sync at the end of the cut connection, or one
// before the answer, covers it, and the record of its length is written before the answer goes.
TEST_F(UploadConnectionTest, AReconnectAfterACleanCutIsToldAnOffsetASyncCovered) {
    const QString file = MakeFile("covered.zip", 300000);
    const auto release = qScopeGuard([] { qv_delay_arm("", 0, 0, 0, nullptr); });
    qv_delay_arm("fdatasync", -1, 1, -1, "/j-covered.zip");
    UploadOptions cut;
    cut.cutAfter = 100000;
    ASSERT_TRUE(Run(UploadSender::Upload(Endpoint(), JobFor("j-covered", file), cut)).cut);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return qv_delay_count() > 0; }));

    SenderConnection connection;
    ASSERT_TRUE(Run(connection.Open(Endpoint(), 5000ms)));
    connection.Send(UploadSender::HeaderFor(JobFor("j-covered", file)));
    EXPECT_FALSE(Run(connection.NextLine(500ms))) << "answered before any sync ended";
    qv_delay_release();
    const auto offset = Run(connection.NextLine(5000ms));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->text, "offset:100000");
    EXPECT_EQ(ReadFile(state.tempfolder + "/Synced/j-covered"), "100000");
}

// What an earlier run left may have lost its tail in a crash, whatever the file's length says:
// only the length its record says a sync covered is resumed from, and the bytes beyond (zeros
// here, as lost pages leave them) are cut off and sent again.
TEST_F(UploadConnectionTest, APartialLeftByAnEarlierRunResumesOnlyFromItsSyncedLength) {
    const struct {
        const char *name;
        const char *record; // nullptr: none
        qint64 synced;      // the bytes that are the archive's; zeros follow up to 100000
        qint64 offset;
    } cases[] = {
        {"no record", nullptr, 0, 0},
        {"a record shorter than the file", "60000", 60000, 60000},
        {"a record longer than the file", "200000", 100000, 0},
        {"a record that is no length", "60k", 60000, 0},
        {"a record of the whole file", "100000", 100000, 100000},
    };
    const QString file = MakeFile("earlier.zip", 300000);
    const QByteArray bytes = ReadFile(file);
    int n = 0;
    for (const auto &c : cases) {
        const QString juuid = QStringLiteral("j-earlier-%1").arg(n++);
        QFile partial(PartialFile(juuid));
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        partial.write(bytes.left(c.synced) + QByteArray(100000 - c.synced, '\0'));
        partial.close();
        if (c.record) {
            ASSERT_TRUE(QDir().mkpath(state.tempfolder + "/Synced"));
            QFile record(state.tempfolder + "/Synced/" + juuid);
            ASSERT_TRUE(record.open(QIODevice::WriteOnly));
            record.write(c.record);
        }
        const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor(juuid, file)));
        ASSERT_TRUE(outcome.complete) << c.name << ": " << outcome.error.toStdString();
        EXPECT_EQ(outcome.offset, c.offset) << c.name;
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), bytes) << c.name;
    }
}

TEST_F(UploadConnectionTest, AFailedMoveIsNotReportedAsComplete) {
    const QString file = MakeFile("h.zip", 100);
    ASSERT_TRUE(QDir().mkpath(WaitingArchive("j-stuck") + "/occupied"));
    const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor("j-stuck", file)));
    EXPECT_FALSE(outcome.complete);
    EXPECT_TRUE(state.zipStack.isEmpty());
    EXPECT_EQ(ReadFile(PartialFile("j-stuck")), ReadFile(file));
}

// The client's record is ours to write: when the disk does not take it, no byte of the upload is
// asked for, and the sender's next try is taken up from the start.
TEST_F(UploadConnectionTest, AClientRecordThatCannotBeSyncedLeavesTheHeaderUnanswered) {
    state.log.DEBUGMODE = true;
    const QString file = MakeFile("r.zip", 2000);
    qv_fail_arm("fdatasync", EIO, 1, 1, "/Clients/");
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    const UploadOutcome failed = Run(UploadSender::Upload(Endpoint(), JobFor("j-unrecorded", file)));
    EXPECT_EQ(qv_fail_count(), 1);
    EXPECT_FALSE(failed.complete);
    EXPECT_FALSE(failed.offset.has_value());
    EXPECT_FALSE(QFileInfo::exists(PartialFile("j-unrecorded")));
    EXPECT_FALSE(QFileInfo::exists(state.tempfolder + "/Clients/j-unrecorded"));
    EXPECT_TRUE(state.log.Text().contains("cannot record the client: syncing " + state.tempfolder +
                                          "/Clients/j-unrecorded: Input/output error"));

    const UploadOutcome retried = Run(UploadSender::Upload(Endpoint(), JobFor("j-unrecorded", file)));
    EXPECT_TRUE(retried.complete) << retried.error.toStdString();
    EXPECT_EQ(retried.offset, 0);
    EXPECT_EQ(ReadFile(state.tempfolder + "/Clients/j-unrecorded"), kCuuid.toUtf8());
}

// The move of the finished upload into the waiting folder is a rename or nothing: a failed rename
// leaves the synced partial file whole where it is, unanswered, and the sender's retry completes.
TEST_F(UploadConnectionTest, AFailedRenameOfTheFinishedUploadLeavesItForTheRetry) {
    const struct {
        const char *name;
        int error;
    } cases[] = {{"an I/O error", EIO}, {"no space", ENOSPC}};
    state.log.DEBUGMODE = true;
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    int n = 0;
    for (const auto &c : cases) {
        const QString juuid = QStringLiteral("j-rename-%1").arg(n++);
        const QString file = MakeFile(juuid + "-source.zip", 40000);
        qv_fail_arm("renameat2", c.error, 1, 1, QFile::encodeName("/ZIP/" + juuid + ".zip").constData());
        const UploadOutcome failed = Run(UploadSender::Upload(Endpoint(), JobFor(juuid, file)));
        EXPECT_EQ(qv_fail_count(), 1) << c.name;
        qv_fail_arm("", 0, 0, 0, nullptr);
        EXPECT_FALSE(failed.complete) << c.name;
        EXPECT_FALSE(QFileInfo::exists(WaitingArchive(juuid))) << c.name;
        EXPECT_EQ(ReadFile(PartialFile(juuid)), ReadFile(file)) << c.name;
        EXPECT_TRUE(state.zipStack.isEmpty()) << c.name;
        EXPECT_TRUE(state.log.Text().contains("cannot move " + PartialFile(juuid) + " to " +
                                              WaitingArchive(juuid) + ": " + FileMove::Reason(c.error)))
            << c.name;

        const UploadOutcome retried = Run(UploadSender::Upload(Endpoint(), JobFor(juuid, file)));
        EXPECT_TRUE(retried.complete) << c.name << retried.error.toStdString();
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), ReadFile(file)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(PartialFile(juuid))) << c.name;
        state.zipStack.clear();
    }
}

// "complete" rests on the syncs of both folders of the finished upload's move: the one it entered
// and the one it left, whose old name a power cut would otherwise bring back. A failed sync leaves
// the sender unanswered; its retry finds the archive waiting and is answered once both are synced.
TEST_F(UploadConnectionTest, AFailedSyncOfAFolderOfTheFinishedUploadsMoveLeavesItUnanswered) {
    const struct {
        const char *name;
        QString folder;
    } cases[] = {{"the waiting folder", state.unzipFolder}, {"the uploads' folder", state.tempfolder}};
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    ASSERT_TRUE(QDir().mkpath(state.tempfolder + "/Clients"));
    int n = 0;
    for (const auto &c : cases) {
        const QString juuid = QStringLiteral("j-moved-%1").arg(n++);
        const QString file = MakeFile(juuid + "-source.zip", 3000);
        qv_fail_arm("fsync", EIO, 1, 1, QFile::encodeName(c.folder + '$').constData());
        const UploadOutcome failed = Run(UploadSender::Upload(Endpoint(), JobFor(juuid, file)));
        EXPECT_EQ(qv_fail_count(), 1) << c.name;
        qv_fail_arm("", 0, 0, 0, nullptr);
        EXPECT_FALSE(failed.complete) << c.name;
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), ReadFile(file)) << c.name;

        const UploadOutcome retried = Run(UploadSender::Upload(Endpoint(), JobFor(juuid, file)));
        EXPECT_TRUE(retried.complete) << c.name << retried.error.toStdString();
        EXPECT_EQ(retried.bytesSent, 0) << c.name;
    }
}

// The client's record took its name but its folder's sync failed: no header is answered on that
// record, the retry's included, until a later sync of the folder succeeds.
TEST_F(UploadConnectionTest, AClientRecordWhoseFolderSyncFailedAnswersNoHeaderUntilSynced) {
    const QString file = MakeFile("s.zip", 2000);
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    // The records' folder is there already; every sync of it fails until the disarming.
    ASSERT_TRUE(QDir().mkpath(state.tempfolder + "/Clients"));
    qv_fail_arm("fsync", EIO, 1, -1, QFile::encodeName(state.tempfolder + "/Clients$").constData());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const UploadOutcome failed = Run(UploadSender::Upload(Endpoint(), JobFor("j-unsynced", file)));
        EXPECT_FALSE(failed.complete) << attempt;
        EXPECT_FALSE(failed.offset.has_value()) << attempt;
        EXPECT_EQ(ReadFile(state.tempfolder + "/Clients/j-unsynced"), kCuuid.toUtf8()) << attempt;
    }
    EXPECT_GE(qv_fail_count(), 2);
    qv_fail_arm("", 0, 0, 0, nullptr);

    const UploadOutcome retried = Run(UploadSender::Upload(Endpoint(), JobFor("j-unsynced", file)));
    EXPECT_TRUE(retried.complete) << retried.error.toStdString();
    EXPECT_EQ(retried.offset, 0);
}

// The client records' folder is marked by a failed sync, then removed from outside with the records
// in it: the next header makes it again, synced, and is answered, and so is every later one.
TEST_F(UploadConnectionTest, AMarkedFolderRemovedFromOutsideIsMadeAgainAndUploadsGoOn) {
    const QString file = MakeFile("s.zip", 2000);
    const QString clients = state.tempfolder + "/Clients";
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    ASSERT_TRUE(QDir().mkpath(clients));
    qv_fail_arm("fsync", EIO, 1, 1, QFile::encodeName(clients + '$').constData());
    const UploadOutcome failed = Run(UploadSender::Upload(Endpoint(), JobFor("j-gone", file)));
    EXPECT_EQ(qv_fail_count(), 1);
    qv_fail_arm("", 0, 0, 0, nullptr);
    EXPECT_FALSE(failed.complete);
    ASSERT_TRUE(QDir(clients).removeRecursively());

    for (const QString juuid : {"j-after-1", "j-after-2"}) {
        const UploadOutcome upload = Run(UploadSender::Upload(Endpoint(), JobFor(juuid, file)));
        EXPECT_TRUE(upload.complete) << juuid.toStdString() << upload.error.toStdString();
        EXPECT_EQ(ReadFile(clients + '/' + juuid), kCuuid.toUtf8()) << juuid.toStdString();
    }
}

// A failure of our disk before the upload's first byte is asked for leaves the header unanswered
// and reaches the journal once, with the path and the system's reason.
TEST_F(UploadConnectionTest, ADiskFailureAtTheStartOfAnUploadIsJournalledOnce) {
    state.log.DEBUGMODE = true;
    const QString file = MakeFile("s.zip", 2000);
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    const struct {
        const char *name;
        QString juuid;
        std::function<void()> arrange;
        QString line;
    } cases[] = {
        {"the client record", "j-record", [] { qv_fail_arm("fdatasync", EIO, 1, 1, "/Clients/"); },
         "0: cannot record the client: syncing " + state.tempfolder +
             "/Clients/j-record: Input/output error"},
        {"the partial file", "j-open", [&] { ASSERT_TRUE(QDir().mkpath(PartialFile("j-open"))); },
         "0: cannot open " + PartialFile("j-open") + ": Is a directory"},
        {"the waiting folder", "j-waiting",
         [&] {
             ASSERT_TRUE(QFile::copy(file, WaitingArchive("j-waiting")));
             qv_fail_arm("fsync", EIO, 1, 1, "/ZIP$");
         },
         "0: cannot sync " + state.unzipFolder + ": Input/output error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        qvtest::StderrCapture journal;
        const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor(c.juuid, file)));
        EXPECT_FALSE(outcome.complete);
        // The connection's end is reported once the line is written.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return state.log.Text().contains(c.line.mid(3)); }));
        const QString written = QString::fromLocal8Bit(journal.Take());
        EXPECT_EQ(written.count(c.line + "\n"), 1) << written.toStdString();
        qv_fail_arm("", 0, 0, 0, nullptr);
    }
}

TEST_F(UploadConnectionTest, AnArchiveReceivedWholeIsCompleteAtOnceAndNeverTakenTwice) {
    const QString file = MakeFile("i.zip", 3000);
    const UploadOutcome first = Run(UploadSender::Upload(Endpoint(), JobFor("j-twice", file)));
    ASSERT_TRUE(first.complete) << first.error.toStdString();
    const JobPtr job = state.jobStack.Value("j-twice");

    // Waiting in the "ZIP" folder, then unpacked (its archive moved on), then accepted and known only
    // to the history: every retry is complete at once and changes nothing.
    struct Step {
        const char *name;
        std::function<void()> arrange;
        qint64 offset;
        const char *status;
    };
    const Step steps[] = {
        {"waiting", [] {}, 3000, "unzipping"},
        {"unpacked",
         [&] {
             QFile::remove(WaitingArchive("j-twice"));
             state.zipStack.clear();
             job->status = "completed";
         },
         3000, "completed"},
        {"accepted and listed only in the history",
         [&] {
             job->status = "accepted";
             state.jobStack.Clear();
             job->AddToHistoryStack(state.historyStack);
         },
         3000, "accepted"},
    };
    for (const Step &step : steps) {
        step.arrange();
        const qsizetype queued = state.zipStack.size();
        const UploadOutcome again = Run(UploadSender::Upload(Endpoint(), JobFor("j-twice", file)));
        EXPECT_TRUE(again.complete) << step.name << again.error.toStdString();
        EXPECT_EQ(again.offset, step.offset) << step.name;
        EXPECT_EQ(again.bytesSent, 0) << step.name;
        EXPECT_EQ(job->status, step.status) << step.name;
        EXPECT_EQ(state.zipStack.size(), queued) << step.name;
        EXPECT_FALSE(QFile::exists(PartialFile("j-twice"))) << step.name;
    }
}

TEST_F(UploadConnectionTest, AWaitingArchiveThatNothingQueuedIsQueuedWithTheHeadersJobNumber) {
    const QString file = MakeFile("k.zip", 2000);
    ASSERT_TRUE(QFile::copy(file, WaitingArchive("j-orphan")));
    const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor("j-orphan", file, "4711")));
    EXPECT_TRUE(outcome.complete) << outcome.error.toStdString();
    EXPECT_EQ(outcome.offset, 2000);
    ASSERT_EQ(state.zipStack.size(), 1);
    const JobPtr job = state.zipStack.first();
    EXPECT_EQ(job, state.jobStack.Value("j-orphan"));
    EXPECT_EQ(job->jobnumber, "4711");
    EXPECT_EQ(job->status, "unzipping");
    EXPECT_EQ(job->progress, 100);
    EXPECT_EQ(job->clientname, kClientName);
    EXPECT_EQ(ReadFile(WaitingArchive("j-orphan")), ReadFile(file));

    const UploadOutcome again = Run(UploadSender::Upload(Endpoint(), JobFor("j-orphan", file, "4711")));
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(state.zipStack.size(), 1);
}

TEST_F(UploadConnectionTest, ASizeAfterABlankIsReadAsTheNumber) {
    const QString file = MakeFile("l.zip", 1000);
    SenderConnection connection;
    ASSERT_TRUE(Run(connection.Open(Endpoint(), 5000ms)));
    connection.Send(Header(qvtest::testSuuid, "j-blank", kCuuid, " 1000"));
    EXPECT_EQ(Run(connection.NextLine(5000ms))->text, "offset:0");
    ASSERT_TRUE(Run(connection.SendFile(file, 0, 1000, 5000ms)));
    const std::optional<ReceivedLine> line = NextLineAfterProgress(connection, 5000ms);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "complete");
    EXPECT_EQ(ReadFile(WaitingArchive("j-blank")), ReadFile(file));
}

namespace {

struct ResumedUpload {
    UploadOutcome cut;
    UploadOutcome rest;
};

QCoro::Task<ResumedUpload> CutAndResume(SenderEndpoint endpoint, UploadJob job, qint64 cutAfter) {
    UploadOptions cut;
    cut.cutAfter = cutAfter;
    ResumedUpload upload;
    upload.cut = co_await UploadSender::Upload(endpoint, job, cut);
    upload.rest = co_await UploadSender::Upload(endpoint, job);
    co_return upload;
}

} // namespace

TEST_F(UploadConnectionTest, EightConcurrentUploadsResumedAtRandomPointsArriveWhole) {
    QRandomGenerator random(20261214);
    QList<QString> files;
    QList<qint64> cuts;
    std::vector<QCoro::Task<ResumedUpload>> running;
    for (int i = 0; i < 8; ++i) {
        const qint64 size = random.bounded(1 << 20, 3 << 20);
        files.append(MakeFile(QStringLiteral("c%1.zip").arg(i), size));
        cuts.append(random.bounded(size));
        running.push_back(
            CutAndResume(Endpoint(), JobFor(QStringLiteral("j-c%1").arg(i), files.last()), cuts.last()));
    }
    for (int i = 0; i < 8; ++i) {
        const ResumedUpload upload = Run(std::move(running[i]));
        EXPECT_TRUE(upload.cut.cut) << i << upload.cut.error.toStdString();
        ASSERT_TRUE(upload.rest.complete) << i << upload.rest.error.toStdString();
        // The resumed connection takes over as soon as its header comes; what the cut one still had
        // on its way is sent again from the file's length.
        EXPECT_LE(upload.rest.offset, cuts[i]) << i;
        for (const UploadOutcome *outcome : {&upload.cut, &upload.rest}) {
            qint64 last = *outcome->offset;
            for (const ProgressLine &line : outcome->progress) {
                EXPECT_GE(line.bytes, last) << i;
                last = line.bytes;
            }
            EXPECT_LE(last, QFileInfo(files[i]).size()) << i;
        }
        EXPECT_EQ(ReadFile(WaitingArchive(QStringLiteral("j-c%1").arg(i))), ReadFile(files[i])) << i;
    }
    EXPECT_EQ(state.zipStack.size(), 8);
}

// At level 3 every write to the sender is logged with what it sent and what is left, each
// followed by the connection's (empty) message line.
TEST_F(UploadConnectionTest, EveryAnswerSentIsLoggedAtLevelThree) {
    state.log.DEBUGMODE = true;
    state.log.DEBUGLEVEL = 3;
    const QString file = MakeFile("logged.zip", 3000);
    SenderConnection connection;
    ASSERT_TRUE(Run(connection.Open(Endpoint(), 5000ms)));
    connection.Send(UploadSender::HeaderFor(JobFor("j-logged", file)));
    EXPECT_EQ(Run(connection.NextLine(5000ms))->text, "offset:0");
    ASSERT_TRUE(Run(connection.SendFile(file, 0, 3000, 5000ms)));
    const std::optional<ReceivedLine> line = NextLineAfterProgress(connection, 5000ms);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "complete");

    // Other threads may log between the two lines of one write.
    const QRegularExpression sent(QStringLiteral("3: bytes sent, left = (\\d+), \\d+\r"));
    qint64 logged = 0;
    const auto allLogged = [&] {
        const QString log = state.log.Text();
        logged = 0;
        for (const QRegularExpressionMatch &match : sent.globalMatch(log))
            logged += match.captured(1).toLongLong();
        return logged == connection.AllReceived().size() &&
               log.count(QStringLiteral("3: message = \r")) == log.count(QStringLiteral("bytes sent"));
    };
    EXPECT_TRUE(qvtest::WaitUntil(allLogged))
        << logged << " logged, " << connection.AllReceived().size() << " received";
}

// A header for a job that is held must name its client and its size. One that does not is refused
// like an unknown client, while the upload is under way and after it was cut, and changes nothing:
// the job's own sender then finishes it.
TEST_F(UploadConnectionTest, AHeaderThatDisagreesWithAHeldJobIsRefusedAndChangesNothing) {
    const QString otherCuuid = QStringLiteral("c-0002");
    auto other = std::make_shared<Client>();
    other->cuuid = otherCuuid;
    other->name = QStringLiteral("Client Two");
    other->AddToStack(state.clientStack);
    const QString file = MakeFile("held.zip", 3000);
    struct Case {
        const char *name;
        QString cuuid;
        QByteArray size;
    };
    const Case cases[] = {
        {"another client naming the bytes held", otherCuuid, "1000"},
        {"the same client naming the bytes held", kCuuid, "1000"},
        {"another client naming the job's size", otherCuuid, "3000"},
        {"the same client naming a larger size", kCuuid, "5000"},
    };
    const auto expectRefusedAndNothingChanged = [&](const char *when) {
        for (const Case &c : cases) {
            const auto exchange = Run(UploadSender::SendRaw(
                Endpoint(), Header(qvtest::testSuuid, "j-held", c.cuuid, c.size), 5000ms));
            EXPECT_EQ(exchange.reply, "BOG OFF\n") << when << ": " << c.name;
            EXPECT_TRUE(exchange.closedByServer) << when << ": " << c.name;
        }
        const JobPtr job = state.jobStack.Value("j-held");
        ASSERT_TRUE(job) << when;
        EXPECT_EQ(job->bytes, 3000) << when;
        EXPECT_EQ(job->status, "sending") << when;
        EXPECT_EQ(job->progress, 33) << when;
        EXPECT_EQ(job->clientname, kClientName) << when;
        EXPECT_TRUE(state.zipStack.isEmpty()) << when;
        EXPECT_FALSE(QFile::exists(WaitingArchive("j-held"))) << when;
        EXPECT_EQ(ReadFile(PartialFile("j-held")), ReadFile(file).left(1000)) << when;
    };

    SenderConnection first;
    ASSERT_NO_FATAL_FAILURE(BeginUpload(first, "j-held", file, 1000));
    expectRefusedAndNothingChanged("under way");
    EXPECT_TRUE(first.IsOpen());
    first.Close();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 0; }));
    expectRefusedAndNothingChanged("cut");

    const UploadOutcome resumed = Run(UploadSender::Upload(Endpoint(), JobFor("j-held", file)));
    EXPECT_TRUE(resumed.complete) << resumed.error.toStdString();
    EXPECT_EQ(resumed.offset, 1000);
    EXPECT_EQ(ReadFile(WaitingArchive("j-held")), ReadFile(file));
}

// Two clients with one name: an upload is taken up only by the client that began it, known by its
// id, while it is cut, after a restart (whether or not the service's job list names it) and while
// it waits to be unpacked; its own client takes it up also under a new name.
TEST_F(UploadConnectionTest, AnUploadIsTakenUpOnlyByItsOwnClientWhateverTheNames) {
    const QString namesakeCuuid = QStringLiteral("c-0002");
    auto namesake = std::make_shared<Client>();
    namesake->cuuid = namesakeCuuid;
    namesake->name = kClientName;
    namesake->AddToStack(state.clientStack);
    const QString file = MakeFile("namesake.zip", 3000);
    const auto restart = [&](bool listed) {
        listener.reset();
        state.jobStack.Clear();
        state.zipStack.clear();
        if (listed) {
            // The service's job list names the client, but gives no id.
            auto job = std::make_shared<Job>();
            job->juuid = "j-shop";
            job->jobnumber = "1234";
            job->progress = 33;
            job->clientname = kClientName;
            job->status = "sending";
            job->AddToStack(state.jobStack);
        }
        listener = std::make_unique<TCPServer>(state, unsynced);
        listener->SetTimeouts(kPatientTimeouts);
        listener->ListenOnPort(FreePort());
    };
    const auto namesakeIsRefused = [&](const char *when, const QByteArray &held) {
        const auto exchange = Run(UploadSender::SendRaw(
            Endpoint(),
            UploadSender::HeaderFor({qvtest::testSuuid, "j-shop", "1234", namesakeCuuid, file, -1}), 5000ms));
        EXPECT_EQ(exchange.reply, "BOG OFF\n") << when;
        EXPECT_TRUE(state.zipStack.isEmpty()) << when;
        EXPECT_EQ(ReadFile(PartialFile("j-shop")) + ReadFile(WaitingArchive("j-shop")), held) << when;
    };

    SenderConnection first;
    ASSERT_NO_FATAL_FAILURE(BeginUpload(first, "j-shop", file, 1000));
    const QByteArray begun = ReadFile(file).left(1000);
    namesakeIsRefused("under way", begun);
    first.Close();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return listener->ConnectionCount() == 0; }));
    namesakeIsRefused("cut", begun);
    restart(true);
    namesakeIsRefused("restarted, listed by the service", begun);
    restart(false);
    namesakeIsRefused("restarted, not listed", begun);

    restart(true);
    state.clientStack.Value(kCuuid)->name = QStringLiteral("Client One Renamed");
    const UploadOutcome resumed = Run(UploadSender::Upload(Endpoint(), JobFor("j-shop", file)));
    EXPECT_TRUE(resumed.complete) << resumed.error.toStdString();
    EXPECT_EQ(resumed.offset, 1000);
    state.zipStack.clear();

    restart(false);
    namesakeIsRefused("waiting to be unpacked", ReadFile(file));
    const UploadOutcome again = Run(UploadSender::Upload(Endpoint(), JobFor("j-shop", file)));
    EXPECT_TRUE(again.complete) << again.error.toStdString();
    ASSERT_EQ(state.zipStack.size(), 1);
    EXPECT_EQ(state.zipStack.first()->cuuid, kCuuid);
}

namespace {

qsizetype QueuedTimes(const ServerState &state, const QString &juuid) {
    return std::count_if(state.zipStack.cbegin(), state.zipStack.cend(),
                         [&](const JobPtr &job) { return job->juuid == juuid; });
}

} // namespace

// The end of an upload (its last write, its sync, its move into the waiting folder and its job's
// entry in the unzip stack) is one step for every connection of the job. A sender that comes back
// during it, as one that gave up waiting would, waits for its end and is answered from what it
// left: the whole size and "complete", never a new upload from 0. The first connection completes
// too, the job is queued once, and nothing of it stays in the uploads' folder.
TEST_F(UploadConnectionTest, AReconnectDuringTheEndOfAnUploadIsAnsweredFromWhatTheEndLeft) {
    state.log.DEBUGMODE = true;
    const struct {
        const char *name;
        const char *call;
        bool intoWaiting;
    } cases[] = {
        {"the archive's last write", "write", false},
        {"its sync", "fdatasync", false},
        {"its move into the waiting folder", "renameat2", true},
    };
    const auto disarm = qScopeGuard([] { qv_delay_arm("", 0, 0, 0, nullptr); });
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString juuid = QStringLiteral("j-end-%1").arg(n++);
        const QString file = MakeFile(juuid + "-source.zip", 3000);
        const QString held = (c.intoWaiting ? WaitingArchive(juuid) : PartialFile(juuid)) + '$';
        qv_delay_arm(c.call, -1, 1, 1, QFile::encodeName(held).constData());

        SenderConnection first;
        ASSERT_TRUE(Run(first.Open(Endpoint(), 5000ms)));
        first.Send(UploadSender::HeaderFor(JobFor(juuid, file)));
        ASSERT_EQ(Run(first.NextLine(5000ms))->text, "offset:0");
        ASSERT_TRUE(Run(first.SendFile(file, 0, 3000, 5000ms)));
        ASSERT_TRUE(qvtest::WaitUntil([] { return qv_delay_count() == 1; }));

        SenderConnection second;
        ASSERT_TRUE(Run(second.Open(Endpoint(), 5000ms)));
        second.Send(UploadSender::HeaderFor(JobFor(juuid, file)));
        // The header is read and decided on in one step.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return state.log.Text().count("juuid: " + juuid) == 2; }));
        qv_delay_release();

        const auto text = [](const std::optional<ReceivedLine> &line) {
            return line ? line->text.toStdString() : std::string("(no line)");
        };
        EXPECT_EQ(text(Run(second.NextLine(10000ms))), "offset:3000");
        EXPECT_EQ(text(NextLineAfterProgress(second, 10000ms)), "complete");
        EXPECT_EQ(text(NextLineAfterProgress(first, 10000ms)), "complete");
        EXPECT_EQ(QueuedTimes(state, juuid), 1);
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), ReadFile(file));
        EXPECT_FALSE(QFileInfo::exists(PartialFile(juuid)));
        qv_delay_arm("", 0, 0, 0, nullptr);
    }
}

// A connection taken over while its worker still records the client stops at its next step without
// a word: it makes no partial file after the newer connection has landed the job, and the newer
// connection's record of the same client is no error to it.
TEST_F(UploadConnectionTest, AConnectionTakenOverWhileItRecordsTheClientLeavesNothingBehind) {
    state.log.DEBUGMODE = true;
    const QString clients = state.tempfolder + "/Clients";
    const struct {
        const char *name;
        const char *call;
        QString held;
    } cases[] = {
        {"the making of the records' folder", "mkdir", clients + '$'},
        {"the record's sync", "fdatasync", clients + '/'},
        // The name is cleared for the record; another record that takes it meanwhile is in the way.
        {"the record's naming", "unlink", clients + "/j-over-"},
        {"the record's link", "linkat", clients + '/'},
        {"its folder's sync", "fsync", clients + '$'},
    };
    const auto disarm = qScopeGuard([] { qv_delay_arm("", 0, 0, 0, nullptr); });
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString juuid = QStringLiteral("j-over-%1").arg(n++);
        const QString file = MakeFile(juuid + "-source.zip", 3000);
        if (QByteArray(c.call) == "mkdir")
            ASSERT_TRUE(QDir(clients).removeRecursively());
        else
            ASSERT_TRUE(QDir().mkpath(clients));
        qv_delay_arm(c.call, -1, 1, 1, QFile::encodeName(c.held).constData());

        SenderConnection first;
        ASSERT_TRUE(Run(first.Open(Endpoint(), 5000ms)));
        first.Send(UploadSender::HeaderFor(JobFor(juuid, file)));
        ASSERT_TRUE(qvtest::WaitUntil([] { return qv_delay_count() == 1; }));

        const UploadOutcome second = Run(UploadSender::Upload(Endpoint(), JobFor(juuid, file)));
        ASSERT_TRUE(second.complete) << second.error.toStdString();
        EXPECT_EQ(second.offset, 0);
        qv_delay_release();
        EXPECT_TRUE(Run(first.WaitClosed(10000ms)));

        EXPECT_FALSE(QFileInfo::exists(PartialFile(juuid)));
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), ReadFile(file));
        EXPECT_EQ(ReadFile(clients + '/' + juuid), kCuuid.toUtf8());
        EXPECT_EQ(QueuedTimes(state, juuid), 1);
        const QRegularExpression recordError("cannot record the client: [^\r\n]*/" + juuid + ":");
        EXPECT_FALSE(state.log.Text().contains(recordError)) << state.log.Text().toStdString();
        qv_delay_arm("", 0, 0, 0, nullptr);
    }
}

// The idle deadline does not end a worker whose final sync is still under way (a stalled disk):
// the finished upload is queued all the same once the sync is done.
TEST_F(UploadConnectionTest, AFinalSyncLongerThanTheIdleTimeStillQueuesTheJob) {
    state.log.DEBUGMODE = true;
    listener->SetTimeouts({.handshakeMs = 60000, .headerMs = 60000, .idleMs = 2000});
    const QString file = MakeFile("stalled.zip", 3000);
    const auto disarm = qScopeGuard([] { qv_delay_arm("", 0, 0, 0, nullptr); });
    qv_delay_arm("fdatasync", -1, 1, 1, QFile::encodeName(PartialFile("j-stalled") + '$').constData());
    SenderConnection connection;
    ASSERT_TRUE(Run(connection.Open(Endpoint(), 5000ms)));
    connection.Send(UploadSender::HeaderFor(JobFor("j-stalled", file)));
    ASSERT_EQ(Run(connection.NextLine(5000ms))->text, "offset:0");
    ASSERT_TRUE(Run(connection.SendFile(file, 0, 3000, 5000ms)));
    ASSERT_TRUE(qvtest::WaitUntil([] { return qv_delay_count() == 1; }));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return state.log.Text().contains("no data in time"); }));
    qv_delay_release();

    EXPECT_TRUE(qvtest::WaitUntil([&] { return QueuedTimes(state, "j-stalled") == 1; }));
    EXPECT_EQ(ReadFile(WaitingArchive("j-stalled")), ReadFile(file));
    EXPECT_FALSE(QFileInfo::exists(PartialFile("j-stalled")));
}

// A folder of the uploads that went while the server runs is made again with its name synced in
// the folder above before anything is put in it: when that sync fails, nothing is answered and
// nothing lands there; the retry completes.
TEST_F(UploadConnectionTest, AFolderGoneWhileTheServerRunsIsSyncedBeforeAnythingIsPutInIt) {
    // The sender trusts the certificate file, which lives in the uploads' folder.
    const QString certificate = scratch.filePath("qv.crt");
    ASSERT_TRUE(QFile::copy(state.tempfolder + "/qv.crt", certificate));
    const SenderEndpoint endpoint{QStringLiteral("127.0.0.1"), listener->Port(), certificate};
    const struct {
        const char *name;
        QString folder;
        QString syncFailing;
        QString notThere;
    } cases[] = {
        {"the uploads' folder", state.tempfolder, QFileInfo(state.tempfolder).path() + '$',
         PartialFile("j-folder-0")},
        {"the waiting folder", state.unzipFolder, state.unzipFolder + '$', WaitingArchive("j-folder-1")},
    };
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString juuid = QStringLiteral("j-folder-%1").arg(n++);
        const QString file = MakeFile(juuid + "-source.zip", 3000);
        ASSERT_TRUE(QDir(c.folder).removeRecursively());
        qv_fail_arm("fsync", EIO, 1, 1, QFile::encodeName(c.syncFailing).constData());
        const UploadOutcome failed = Run(UploadSender::Upload(endpoint, JobFor(juuid, file)));
        EXPECT_EQ(qv_fail_count(), 1);
        qv_fail_arm("", 0, 0, 0, nullptr);
        EXPECT_FALSE(failed.complete);
        EXPECT_FALSE(QFileInfo::exists(c.notThere));

        const UploadOutcome retried = Run(UploadSender::Upload(endpoint, JobFor(juuid, file)));
        EXPECT_TRUE(retried.complete) << retried.error.toStdString();
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), ReadFile(file));
    }
}

// A power cut that kept both names of the finished upload's move leaves its partial file beside the
// waiting archive; the sender's retry is complete at once, and the partial file goes.
TEST_F(UploadConnectionTest, APartialFileLeftBesideTheWaitingArchiveGoesWhenTheSenderRetries) {
    const QString file = MakeFile("both.zip", 2000);
    ASSERT_TRUE(QFile::copy(file, WaitingArchive("j-both")));
    ASSERT_TRUE(QFile::copy(file, PartialFile("j-both")));
    const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor("j-both", file)));
    EXPECT_TRUE(outcome.complete) << outcome.error.toStdString();
    EXPECT_EQ(outcome.offset, 2000);
    EXPECT_EQ(outcome.bytesSent, 0);
    EXPECT_FALSE(QFileInfo::exists(PartialFile("j-both")));
    EXPECT_EQ(ReadFile(WaitingArchive("j-both")), ReadFile(file));
    EXPECT_EQ(QueuedTimes(state, "j-both"), 1);
}

// A sender that leaves as its last byte leaves (a clean TLS close, a FIN without close_notify, a
// reset) holds nothing back: the archive is synced, moved into the waiting folder with the folders
// of the move synced, and its job queued once, with nobody left to answer.
TEST_F(UploadConnectionTest, AnUploadWhoseSenderLeftRightAfterItsLastByteLandsAllTheSame) {
    using UploadSender::DirectEnd;
    const struct {
        const char *name;
        DirectEnd end;
    } cases[] = {{"close_notify", DirectEnd::CloseNotifyAtLastByte},
                 {"FIN without close_notify", DirectEnd::FinAtLastByte},
                 {"reset", DirectEnd::ResetAtLastByte}};
    const auto disarm = qScopeGuard([] { qv_delay_arm("", 0, 0, 0, nullptr); });
    int n = 0;
    for (const auto &c : cases) {
        const QString juuid = QStringLiteral("j-gone-%1").arg(n++);
        const QString file = MakeFile(juuid + "-source.zip", 300000);
        // Counts the syncs of the waiting folder: the last step of the end, once the archive took its name.
        qv_delay_arm("fsync", 0, 1, -1, QFile::encodeName(state.unzipFolder + '$').constData());
        const UploadOutcome left = UploadDirectBesideTheLoop(Endpoint(), JobFor(juuid, file), c.end);
        ASSERT_TRUE(left.cut) << c.name << ": " << left.error.toStdString();

        EXPECT_TRUE(qvtest::WaitUntil([&] {
            return QueuedTimes(state, juuid) == 1 && qv_delay_count() == 1;
        })) << c.name;
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), ReadFile(file)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(PartialFile(juuid))) << c.name;
        EXPECT_EQ(state.jobStack.Value(juuid)->progress, 100) << c.name;
    }
}
