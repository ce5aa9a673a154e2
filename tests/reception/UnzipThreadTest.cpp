#include "ArchiveTools.h"
#include "FailCall.h"
#include "ReceptionFixture.h"

#include "core/Client.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/Message.h"
#include "core/Settings.h"
#include "core/Translator.h"
#include "reception/shared/FileMove.h"
#include "reception/shared/UnpackRecords.h"
#include "reception/shared/UploadClients.h"
#include "reception/unpack/InstructionsFile.h"
#include "reception/unpack/UnzipAlert.h"
#include "reception/unpack/UnzipThread.h"
#include "support/DescriptorLimit.h"
#include "support/WaitUntil.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace archivetools;
using namespace std::chrono_literals;

namespace {

class RecordingAlert : public UnzipAlert {
public:
    QStringList shown;
    QCoro::Task<> Show(QString text) override {
        shown << text;
        co_return;
    }
};

// Holds Show until the server dismisses it, as an operator who never answers would. Like a box's
// finished signal, closing resumes Show from within Dismiss.
class UnansweredAlert : public UnzipAlert {
public:
    QStringList shown;
    QCoro::Task<> Show(QString text) override {
        shown << text;
        box.open(QIODevice::ReadOnly);
        co_await qCoro(&box, &QIODevice::aboutToClose);
    }
    void Dismiss() override { box.close(); }

private:
    QBuffer box;
};

const QByteArray kNoteText = "En error occurred unzipping this file, please try to unzip it manually.\n";

const Files kTree = {
    {"artwork/", {}},
    {"readme.txt", "Read me first.\n"},
    {"artwork/cover.bin", QByteArray(70000, '\x5a') + "end"},
    {"artwork/empty.txt", ""},
    {"deep/a/b/c/notes.txt", "deep\n"},
    {"empty folder/", {}},
};

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A rewrite through a temporary file gives the file a new inode.
ino_t Inode(const QString &path) {
    struct stat status {};
    lstat(QFile::encodeName(path).constData(), &status);
    return status.st_ino;
}

// Makes writes beyond limit bytes into any one file fail, as on a full disk, while it lives: the
// process's file-size limit with SIGXFSZ ignored, so that the write fails instead of killing.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = limit;
        ok = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() { Lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool IsSet() const { return ok; }
    void Lift() {
        if (!ok)
            return;
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
        ok = false;
    }

private:
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
    bool ok = false;
};

// Keeps the thread pool's one worker busy while it lives, so that work sent off the event loop
// waits until Release.
class BusyWorkers {
public:
    BusyWorkers() : saved(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([release = release] { release->acquire(); });
    }
    ~BusyWorkers() { Release(); }
    BusyWorkers(const BusyWorkers &) = delete;
    BusyWorkers &operator=(const BusyWorkers &) = delete;

    void Release() {
        if (released)
            return;
        released = true;
        release->release();
        QThreadPool::globalInstance()->setMaxThreadCount(saved);
    }

private:
    const int saved;
    // Shared with the blocking task, which may still be inside acquire() when this object goes.
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>();
    bool released = false;
};

dev_t Device(const QString &path) {
    struct stat status {};
    return stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : dev_t(-1);
}

QByteArray RandomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

} // namespace

class UnzipThreadTest : public ReceptionTest {
protected:
    void SetUp() override {
        ReceptionTest::SetUp();
        state.effects.timeScale = 0.001;
        state.log.DEBUGMODE = true;
        savedPath = qgetenv("PATH");
    }

    void TearDown() override {
        StopThread();
        qputenv("PATH", savedPath);
        ReceptionTest::TearDown();
    }

    // Kills the thread as quitting does; whether it ended.
    bool StopThread() {
        if (!thread)
            return true;
        thread->Kill();
        const bool ended = qvtest::WaitUntil([&] { return !thread->IsRunning(); });
        if (ended)
            thread.reset();
        return ended;
    }

    void StartThread() {
        state.firstGetJobsRan = true;
        thread = std::make_unique<UnzipThread>(state, alert, unsynced);
        thread->Run();
    }

    QString JobsFolder() const { return state.settings.appDir + QStringLiteral("/Jobs"); }
    QString KeptFolder() const { return state.settings.appDir + QStringLiteral("/ZIP"); }

    // What a finished upload leaves: the archive waiting in the temporary "ZIP" folder and the job
    // at "unzipping" on the unzip stack.
    JobPtr Queue(const QString &juuid, const QString &jobnumber, const QString &archive) {
        EXPECT_TRUE(QFile::copy(archive, WaitingArchive(juuid)));
        auto job = std::make_shared<Job>();
        job->juuid = juuid;
        job->jobnumber = jobnumber;
        job->progress = 100;
        job->status = QStringLiteral("unzipping");
        job->AddToStack(state.jobStack);
        state.zipStack.append(job);
        return job;
    }

    bool WaitUntilUnpacked() {
        return qvtest::WaitUntil([this] { return state.zipStack.isEmpty(); }, 20000);
    }

    // Waits until the job has been tried and put back passes times.
    bool WaitUntilPostponed(const QString &juuid, int passes) {
        const QString line = QStringLiteral("0: cannot unpack %1 now: ").arg(juuid);
        return qvtest::WaitUntil([&] { return state.log.Text().count(line) >= passes; }, 20000);
    }

    // The queued messages as text, a clear message as "clear: " and its key.
    QStringList Messages() const {
        QStringList texts;
        for (const Message &message : state.messageStack)
            texts << (message.clear ? QStringLiteral("clear: ") + message.message
                                    : message.GetTranslated(state.translator));
        return texts;
    }

    // The notice of a job that waits to be unpacked, and the message that takes it down.
    static QString Notice(const QString &jobnumber) {
        return QStringLiteral("Job %1 not unpacked yet: see the log").arg(jobnumber);
    }
    static QString NoticeCleared() {
        return QStringLiteral("clear: Job %jobnumber% not unpacked yet: see the log");
    }

    QStringList Items(const QString &folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Puts an executable "ditto" with the given shell body first on PATH.
    void InstallFakeDitto(const QString &body) {
        const QString bin = scratch.filePath(QStringLiteral("bin"));
        const QString ditto = bin + QStringLiteral("/ditto");
        ASSERT_TRUE(WriteFile(ditto, ("#!/bin/sh\n" + body + "\n").toUtf8()));
        QFile::setPermissions(ditto, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(bin) + ':' + savedPath);
    }

    // Puts the app folder, with the kept archives, on another file system than the waiting ones,
    // where moving an archive is a copy; false where /dev/shm cannot serve.
    bool PutAppFolderOnAnotherDisk() {
        otherDisk = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/qv-unzip-XXXXXX"));
        if (!otherDisk->isValid() || Device(otherDisk->path()) == Device(state.unzipFolder))
            return false;
        state.settings.appDir = otherDisk->path();
        return true;
    }

    RecordingAlert alert;
    std::unique_ptr<UnzipThread> thread;
    QByteArray savedPath;
    std::unique_ptr<QTemporaryDir> otherDisk;
};

TEST_F(UnzipThreadTest, UploadsWithOneJobNumberGetFoldersNThenNMinus1ThenNMinus2) {
    QList<QString> archives;
    for (int i = 0; i < 3; ++i) {
        Files files = kTree;
        files.append({QStringLiteral("upload-%1.txt").arg(i), QByteArray::number(i)});
        archives << scratch.filePath(QStringLiteral("upload-%1.zip").arg(i));
        ASSERT_TRUE(MakeZip(archives.last(), files));
    }
    StartThread();
    for (int i = 0; i < 3; ++i) {
        const QString juuid = QStringLiteral("j-%1").arg(i);
        const UploadOutcome outcome =
            Run(UploadSender::Upload(Endpoint(), JobFor(juuid, archives[i], "1234")));
        ASSERT_TRUE(outcome.complete) << outcome.error.toStdString();
        ASSERT_TRUE(WaitUntilUnpacked());
        EXPECT_EQ(state.jobStack.Value(juuid)->status, "completed");
        EXPECT_EQ(state.jobStack.Value(juuid)->progress, 100);
    }
    const QStringList names = {"1234", "1234-1", "1234-2"};
    EXPECT_EQ(QDir(JobsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), names);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Listing(JobsFolder() + '/' + names[i]), UnzipListing(archives[i])) << i;
        EXPECT_EQ(ReadFile(KeptFolder() + '/' + names[i] + ".zip"), ReadFile(archives[i])) << i;
    }
    EXPECT_EQ(QDir(state.unzipFolder).entryList(QDir::Files), QStringList());
    // Nothing of an unpacked upload is held any longer, not even which client it came from.
    EXPECT_EQ(QDir(state.tempfolder + "/Clients").entryList(QDir::Files), QStringList());
    EXPECT_TRUE(alert.shown.isEmpty());
}

TEST_F(UnzipThreadTest, AKeptArchiveHoldsItsNameAfterTheJobFolderIsRemoved) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    ASSERT_TRUE(WriteFile(KeptFolder() + "/77.zip", "kept earlier"));
    ASSERT_TRUE(QDir().mkpath(JobsFolder() + "/77-1"));
    Queue("j-77", "77", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_TRUE(QFileInfo(JobsFolder() + "/77-2/readme.txt").isFile());
    EXPECT_EQ(ReadFile(KeptFolder() + "/77-2.zip"), ReadFile(archive));
    EXPECT_EQ(ReadFile(KeptFolder() + "/77.zip"), "kept earlier");
}

TEST_F(UnzipThreadTest, RecoveryQueuesWaitingArchivesOnceAndCompletesKeptOnes) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    // A finished upload that was never unpacked, and one already queued by its connection.
    const JobPtr waiting = Queue("j-wait", "501", archive);
    state.zipStack.clear();
    waiting->status = "sending";
    waiting->progress = 40;
    const JobPtr queued = Queue("j-queued", "502", archive);
    // Jobs whose archive was kept by an earlier run.
    auto make = [this](const QString &juuid, const QString &number, const QString &status) {
        auto job = std::make_shared<Job>();
        job->juuid = juuid;
        job->jobnumber = number;
        job->status = status;
        job->progress = 10;
        job->AddToStack(state.jobStack);
        return job;
    };
    const JobPtr sending = make("j-sent", "503", "sending");
    const JobPtr accepted = make("j-accepted", "504", "accepted");
    // Kept, with the partial name of its upload left beside it by a power cut.
    const JobPtr resumed = make("j-resumed", "505", "sending");
    // Kept under another name when 507 was taken.
    const JobPtr renamed = make("j-renamed", "507", "unzipping");
    // An archive kept for another job with the same number, and one kept with no record.
    const JobPtr sameNumber = make("j-same-number", "508", "sending");
    const JobPtr unrecorded = make("j-unrecorded", "509", "sending");
    const QList<std::pair<QString, QString>> kept = {{"j-sent", "503"},
                                                     {"j-accepted", "504"},
                                                     {"j-resumed", "505"},
                                                     {"j-renamed", "507-1"},
                                                     {"j-earlier-508", "508"}};
    for (const auto &[juuid, name] : kept) {
        ASSERT_TRUE(WriteFile(KeptFolder() + '/' + name + ".zip", "kept"));
        ASSERT_EQ(
            UnpackRecords::Write(UnpackRecords::FolderOf(state, UnpackRecords::Stage::Kept), juuid, name),
            QString());
    }
    ASSERT_TRUE(WriteFile(KeptFolder() + "/509.zip", "kept"));
    ASSERT_TRUE(WriteFile(PartialFile("j-resumed"), "partial upload"));

    UnzipThread recovering(state, alert, unsynced);
    recovering.Recover();
    ASSERT_EQ(state.zipStack.size(), 2);
    EXPECT_EQ(state.zipStack[0], queued);
    EXPECT_EQ(state.zipStack[1]->juuid, "j-wait");
    EXPECT_EQ(waiting->progress, 100);
    EXPECT_EQ(waiting->status, "sending");
    EXPECT_EQ(sending->status, "completed");
    EXPECT_EQ(sending->progress, 100);
    EXPECT_EQ(accepted->status, "accepted");
    EXPECT_EQ(accepted->progress, 10);
    EXPECT_EQ(resumed->status, "completed");
    EXPECT_EQ(resumed->progress, 100);
    EXPECT_FALSE(QFileInfo::exists(PartialFile("j-resumed")));
    EXPECT_EQ(renamed->status, "completed");
    EXPECT_EQ(renamed->progress, 100);
    for (const JobPtr &notKept : {sameNumber, unrecorded}) {
        EXPECT_EQ(notKept->status, "sending") << notKept->juuid.toStdString();
        EXPECT_EQ(notKept->progress, 10) << notKept->juuid.toStdString();
    }

    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_EQ(waiting->status, "completed");
    EXPECT_EQ(queued->status, "completed");
    EXPECT_EQ(QDir(JobsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"501", "502"}));
    EXPECT_EQ(Listing(JobsFolder() + "/501"), UnzipListing(archive));
}

// A restart with the second job of a number listed as "sending" before its upload began: the
// archive kept under that number is the first job's, so the second upload is taken whole.
TEST_F(UnzipThreadTest, AnArchiveKeptForAnotherJobOfTheSameNumberLeavesTheUploadToCome) {
    const QString first = scratch.filePath("first.zip");
    const QString second = scratch.filePath("second.zip");
    ASSERT_TRUE(MakeZip(first, kTree));
    ASSERT_TRUE(MakeZip(second, {{"second.txt", "the second job"}}));
    StartThread();
    ASSERT_TRUE(Run(UploadSender::Upload(Endpoint(), JobFor("j-first", first, "6900"))).complete);
    ASSERT_TRUE(WaitUntilUnpacked());
    ASSERT_TRUE(StopThread());

    auto listed = std::make_shared<Job>();
    listed->juuid = "j-second";
    listed->jobnumber = "6900";
    listed->status = "sending";
    listed->AddToStack(state.jobStack);
    UnzipThread restarted(state, alert, unsynced);
    restarted.Recover();
    EXPECT_EQ(listed->status, "sending");
    StartThread();
    const UploadOutcome outcome = Run(UploadSender::Upload(Endpoint(), JobFor("j-second", second, "6900")));
    ASSERT_TRUE(outcome.complete) << outcome.error.toStdString();
    EXPECT_EQ(outcome.offset, 0);
    EXPECT_EQ(outcome.bytesSent, QFileInfo(second).size());
    ASSERT_TRUE(qvtest::WaitUntil([&] { return listed->status == "completed"; }, 20000));
    EXPECT_EQ(Items(JobsFolder()), QStringList({"6900", "6900-1"}));
    EXPECT_EQ(Listing(JobsFolder() + "/6900-1"), UnzipListing(second));
    EXPECT_EQ(ReadFile(KeptFolder() + "/6900-1.zip"), ReadFile(second));
}

TEST_F(UnzipThreadTest, RecoveryWithAnEmptyJobStackDoesNothing) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    ASSERT_TRUE(QFile::copy(archive, WaitingArchive("j-orphan")));
    UnzipThread recovering(state, alert, unsynced);
    recovering.Recover();
    EXPECT_TRUE(state.zipStack.isEmpty());
}

TEST_F(UnzipThreadTest, TheSystemArchiveToolRunsInTheJobFolderAndAnyOutputLeavesTheNote) {
    struct Case {
        const char *name;
        QString body;
        bool note;
    };
    const QString log = scratch.filePath("ditto.log");
    const QString outside = scratch.filePath("outside.txt");
    ASSERT_TRUE(WriteFile(outside, "not to be touched"));
    const Case cases[] = {
        {"silent", QStringLiteral("pwd > '%1'; for a in \"$@\"; do echo \"$a\" >> '%1'; done").arg(log),
         false},
        {"noisy", QStringLiteral("echo 'ditto: cannot unpack' >&2"), true},
        {"note path is a link", QStringLiteral("ln -s '%1' __ERROR__.txt; echo damaged").arg(outside), true},
    };
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    StartThread();
    int n = 0;
    for (const auto &c : cases) {
        InstallFakeDitto(c.body);
        const QString number = QStringLiteral("900") + QString::number(n++);
        Queue("j-" + number, number, archive);
        ASSERT_TRUE(WaitUntilUnpacked()) << c.name;
        const QString note = JobsFolder() + '/' + number + "/__ERROR__.txt";
        EXPECT_EQ(QFileInfo(note).isFile() && !QFileInfo(note).isSymLink(), c.note) << c.name;
        if (c.note) {
            EXPECT_EQ(ReadFile(note), kNoteText) << c.name;
        }
        EXPECT_EQ(ReadFile(KeptFolder() + '/' + number + ".zip"), ReadFile(archive)) << c.name;
    }
    // The tool runs in a hidden folder beside the job folders, renamed into place afterwards.
    const QList<QByteArray> logged = ReadFile(log).split('\n');
    ASSERT_EQ(logged.size(), 6);
    EXPECT_EQ(QFileInfo(QString::fromUtf8(logged[0])).absolutePath(), JobsFolder());
    EXPECT_TRUE(logged[0].startsWith((JobsFolder() + "/.unpacking-").toUtf8())) << logged[0].toStdString();
    EXPECT_EQ(logged.mid(1), QList<QByteArray>({"-x", "-k", WaitingArchive("j-9000").toUtf8(), ".", ""}));
    EXPECT_EQ(QDir(JobsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"9000", "9001", "9002"}));
    EXPECT_EQ(ReadFile(outside), "not to be touched");
}

TEST_F(UnzipThreadTest, AFileThatIsNoZipBringsUpTheMessageAndNoNote) {
    const QString bogus = scratch.filePath("bogus.zip");
    ASSERT_TRUE(WriteFile(bogus, "this is not an archive at all"));
    const JobPtr job = Queue("j-bogus", "42", bogus);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_EQ(alert.shown,
              QStringList({"Error: File does not appear to by a Zip file ('PK' header missing)"}));
    EXPECT_FALSE(QFile::exists(JobsFolder() + "/42/__ERROR__.txt"));
    EXPECT_EQ(job->status, "completed");
    EXPECT_EQ(ReadFile(KeptFolder() + "/42.zip"), ReadFile(bogus));
}

TEST_F(UnzipThreadTest, AnEntryThatFailsStopsTheRestAndLeavesTheNote) {
    const QString archive = scratch.filePath("third-bad.zip");
    ASSERT_TRUE(MakeZip(archive,
                        {{"1-first.txt", "first entry"},
                         {"2-second.txt", "second entry"},
                         {"3-third.txt", "THIRD ENTRY DATA"},
                         {"4-fourth.txt", "fourth entry"}},
                        {"-0"}));
    QByteArray bytes = ReadFile(archive);
    const qsizetype at = bytes.indexOf("THIRD ENTRY DATA");
    ASSERT_GT(at, 0);
    bytes[at] = 't';
    QFile damaged(archive);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(bytes);
    damaged.close();

    Queue("j-bad", "43", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    const QString dest = JobsFolder() + "/43";
    const QStringList present = QDir(dest).entryList(QDir::Files);
    EXPECT_TRUE(present.contains("1-first.txt"));
    EXPECT_TRUE(present.contains("2-second.txt"));
    EXPECT_FALSE(present.contains("4-fourth.txt"));
    EXPECT_EQ(ReadFile(dest + "/__ERROR__.txt"), kNoteText);
}

// The archive's data read whole, but its own entries clash: the archive's fault, not the disk's.
TEST_F(UnzipThreadTest, EntriesThatClashWithEachOtherEndInTheNoteAndCompleted) {
    const QString archive = scratch.filePath("clash.zip");
    ASSERT_TRUE(MakePythonZip(archive, {{"a", "a file"}, {"a/b.txt", "below a file"}, {"c.txt", "after"}}));
    const JobPtr job = Queue("j-clash", "47", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_EQ(job->status, "completed");
    EXPECT_EQ(Items(JobsFolder() + "/47"), QStringList({"__ERROR__.txt", "a"}));
    EXPECT_EQ(ReadFile(JobsFolder() + "/47/__ERROR__.txt"), kNoteText);
    EXPECT_TRUE(Messages().isEmpty());
}

// The note of a faulty archive is synced before the job folder counts: a sync that fails keeps the
// job waiting, with the step named once in the log, and it lands with its note on a later pass.
TEST_F(UnzipThreadTest, AnErrorNoteThatCannotBeSyncedKeepsTheJobWaitingUntilItCanBe) {
    const QString archive = scratch.filePath("clash.zip");
    ASSERT_TRUE(MakePythonZip(archive, {{"a", "a file"}, {"a/b.txt", "below a file"}, {"c.txt", "after"}}));
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    // The note has no name while it is written: the staging folder names it.
    qv_fail_arm("fdatasync", EIO, 1, 1, "/Jobs/.unpacking-");
    const JobPtr job = Queue("j-note", "48", archive);
    StartThread();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000));
    EXPECT_EQ(qv_fail_count(), 1);
    const QString log = state.log.Text();
    EXPECT_TRUE(log.contains("0: cannot unpack j-note now: the error note could not be written (job 48)"))
        << log.toStdString();
    EXPECT_EQ(log.count(QRegularExpression("0: syncing [^\r]*/__ERROR__.txt: Input/output error")), 1)
        << log.toStdString();
    EXPECT_EQ(Items(JobsFolder()), QStringList({"48"}));
    EXPECT_EQ(Items(JobsFolder() + "/48"), QStringList({"__ERROR__.txt", "a"}));
    EXPECT_EQ(ReadFile(JobsFolder() + "/48/__ERROR__.txt"), kNoteText);
}

// Quitting: the thread ends without finishing the job, whose archive waits for the next start.
TEST_F(UnzipThreadTest, KillClosesTheAlertAndLeavesTheJobWaiting) {
    const QString bogus = scratch.filePath("bogus.zip");
    ASSERT_TRUE(WriteFile(bogus, "this is not an archive at all"));
    UnansweredAlert unanswered;
    const JobPtr job = Queue("j-bogus", "48", bogus);
    state.firstGetJobsRan = true;
    thread = std::make_unique<UnzipThread>(state, unanswered, unsynced);
    thread->Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !unanswered.shown.isEmpty(); }, 20000));
    ASSERT_TRUE(StopThread());
    EXPECT_EQ(job->status, "unzipping");
    EXPECT_EQ(ReadFile(WaitingArchive("j-bogus")), ReadFile(bogus));
    EXPECT_EQ(Items(KeptFolder()), QStringList());
}

// Quitting while the zip library's work waits for a worker: the pass ends there, and the job
// waits for the next start.
TEST_F(UnzipThreadTest, KillStopsTheBuiltInUnpackingAndLeavesTheJobWaiting) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    StartThread();
    Queue("j-before", "50", archive);
    ASSERT_TRUE(WaitUntilUnpacked());
    BusyWorkers busy;
    const JobPtr job = Queue("j-built-in", "51", archive);
    auto staged = [&] {
        return Items(JobsFolder()).filter(QRegularExpression("^\\.unpacking-")).size() == 1;
    };
    ASSERT_TRUE(qvtest::WaitUntil(staged, 20000));
    thread->Kill();
    busy.Release();
    ASSERT_TRUE(StopThread());
    EXPECT_EQ(job->status, "unzipping");
    EXPECT_EQ(ReadFile(WaitingArchive("j-built-in")), ReadFile(archive));
    EXPECT_EQ(Items(KeptFolder()), QStringList({"50.zip"}));
    EXPECT_TRUE(staged());
}

TEST_F(UnzipThreadTest, KillEndsTheSystemArchiveToolAndLeavesTheStagingFolderForRecovery) {
    const QString pidFile = scratch.filePath("ditto.pid");
    InstallFakeDitto(QStringLiteral("touch unpacked-part; echo $$ > '%1'; exec sleep 1000000").arg(pidFile));
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const JobPtr job = Queue("j-tool", "49", archive);
    StartThread();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return ReadFile(pidFile).endsWith('\n'); }, 20000));
    const pid_t tool = pid_t(ReadFile(pidFile).trimmed().toLongLong());
    ASSERT_TRUE(StopThread());
    EXPECT_TRUE(qvtest::WaitUntil([&] { return ::kill(tool, 0) != 0; }));
    EXPECT_EQ(job->status, "unzipping");
    EXPECT_EQ(ReadFile(WaitingArchive("j-tool")), ReadFile(archive));
    const QStringList left = Items(JobsFolder());
    ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
    EXPECT_TRUE(left[0].startsWith(".unpacking-"));
    EXPECT_TRUE(QFile::exists(JobsFolder() + '/' + left[0] + "/unpacked-part"));
}

TEST_F(UnzipThreadTest, EntriesThatClimbOutOfTheJobFolderLandInsideIt) {
    const QString archive = scratch.filePath("slip.zip");
    ASSERT_TRUE(MakePythonZip(archive, {{"../../../escaped.txt", "one"},
                                        {"a/../../escaped-too.txt", "two"},
                                        {"/absolute.txt", "three"},
                                        {"fine/inside.txt", "four"}}));
    Queue("j-slip", "44", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    // Only the two folders beside the application, and nothing new next to the job folder.
    EXPECT_EQ(QDir(home->AppDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"Jobs", "Kept", "Placing", "ZIP"}));
    EXPECT_EQ(QDir(JobsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"44"}));
    EXPECT_FALSE(QFile::exists(home->Path() + "/escaped.txt"));
    EXPECT_FALSE(QFile::exists(home->Path() + "/escaped-too.txt"));
    EXPECT_FALSE(QFile::exists("/absolute.txt"));
    EXPECT_EQ(ReadFile(JobsFolder() + "/44/fine/inside.txt"), "four");
}

TEST_F(UnzipThreadTest, AnArchiveLargerThanTheWholeDiskIsRefusedWithTheNote) {
    Files entries;
    for (int i = 0; i < 3000; ++i)
        entries.append({QStringLiteral("f%1").arg(i), "x"});
    const QString archive = scratch.filePath("huge.zip");
    ASSERT_TRUE(MakePythonZip(archive, entries));
    // Every entry now declares nearly 4 GB: about 12 TB in all.
    QByteArray bytes = ReadFile(archive);
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4))
        bytes.replace(at + 24, 4, QByteArray("\xf0\xff\xff\xff", 4));
    QFile patched(archive);
    ASSERT_TRUE(patched.open(QIODevice::WriteOnly));
    patched.write(bytes);
    patched.close();

    const JobPtr job = Queue("j-huge", "45", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_EQ(QDir(JobsFolder() + "/45").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"__ERROR__.txt"}));
    EXPECT_EQ(job->status, "completed");
}

// A folder placed without the archive's files is never journalled as unpacked by the pass that lands
// it: neither the empty folder of an archive that cannot be opened, whose keeping failed on the
// pass that placed it, nor a folder that an earlier run left holding only the error note.
TEST_F(UnzipThreadTest, AFolderPlacedWithoutTheFilesIsNeverJournalledAsUnpacked) {
    if (!PutAppFolderOnAnotherDisk())
        GTEST_SKIP() << "needs /dev/shm writable and on another file system than "
                     << scratch.path().toStdString();
    const QString bogus = scratch.filePath("bogus.zip");
    ASSERT_TRUE(WriteFile(bogus, RandomBytes(2 << 20)));
    const JobPtr bad = Queue("j-bogus", "62", bogus);
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const JobPtr noted = Queue("j-noted", "63", archive);
    ASSERT_TRUE(WriteFile(JobsFolder() + "/63/__ERROR__.txt", kNoteText));
    ASSERT_EQ(
        UnpackRecords::Write(UnpackRecords::FolderOf(state, UnpackRecords::Stage::Placing), "j-noted", "63"),
        QString());
    // The kept copy of the bad archive does not fit under the limit.
    FileSizeLimit limit(1 << 20);
    ASSERT_TRUE(limit.IsSet());
    StartThread();
    ASSERT_TRUE(WaitUntilPostponed("j-bogus", 2));
    EXPECT_EQ(Items(JobsFolder() + "/62"), QStringList());
    limit.Lift();
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_EQ(bad->status, "completed");
    EXPECT_EQ(noted->status, "completed");
    const QString log = state.log.Text();
    EXPECT_EQ(log.count("0: job 62 (j-bogus) not unpacked, it cannot be opened as an archive: "), 1)
        << log.toStdString();
    EXPECT_EQ(log.count("0: job 63 (j-noted) not unpacked, an earlier run left only the error note: "), 1)
        << log.toStdString();
    EXPECT_EQ(Items(JobsFolder() + "/63"), QStringList({"__ERROR__.txt"}));
}

TEST_F(UnzipThreadTest, TheInstructionsFileIsRewrittenOnlyWhereThatChangesItAndItIsSmall) {
    struct Case {
        const char *name;
        QStringConverter::Encoding encoding;
        QByteArray content;
        bool link;
        bool rewritten;
        QString logged;
    };
    const QString outside = scratch.filePath("outside.txt");
    ASSERT_TRUE(WriteFile(outside, "outside"));
    const QByteArray latin1 = "Caf\xe9 cr\xe8me\r\nZeile 2\n";
    const Case cases[] = {
        {"UTF-8 text on a UTF-8 system",
         QStringConverter::System,
         "Bitte \xc3\xbc"
         "berpr\xc3\xbc"
         "fen.\n",
         false,
         false,
         {}},
        {"not in the system encoding", QStringConverter::System, latin1, false, false,
         "not in the system's text"},
        {"a Latin-1 system", QStringConverter::Latin1, latin1, false, true, {}},
        {"a link", QStringConverter::Latin1, {}, true, false, "not a regular file"},
        {"larger than 16 MiB", QStringConverter::Latin1, QByteArray(InstructionsFile::kMaxBytes + 1, 'x'),
         false, false, "larger than"},
    };
    for (const auto &c : cases) {
        const QString file = scratch.filePath(QStringLiteral("%1.txt").arg(c.name));
        if (c.link)
            ASSERT_TRUE(QFile::link(outside, file));
        else
            ASSERT_TRUE(WriteFile(file, c.content));
        const ino_t before = Inode(file);
        const QString logged = InstructionsFile::Rewrite(file, c.encoding);
        EXPECT_EQ(QFileInfo(file).isSymLink(), c.link) << c.name;
        EXPECT_EQ(ReadFile(file), c.link ? QByteArray("outside") : c.content) << c.name;
        EXPECT_EQ(Inode(file) != before, c.rewritten) << c.name;
        EXPECT_EQ(logged.isEmpty(), c.logged.isEmpty()) << c.name << ": " << logged.toStdString();
        EXPECT_TRUE(logged.startsWith(c.logged)) << c.name << ": " << logged.toStdString();
    }
    EXPECT_EQ(ReadFile(outside), "outside");
}

TEST_F(UnzipThreadTest, AHugeInstructionsFileIsLeftAsItCameWithALogLine) {
    state.log.DEBUGMODE = true;
    state.translator.AddTranslation("_instructions", "Anweisungen");
    const QByteArray huge(InstructionsFile::kMaxBytes + 4096, '\0');
    const QString archive = scratch.filePath("instructions.zip");
    ASSERT_TRUE(MakeZip(archive, {{"Anweisungen.txt", huge}, {"art.txt", "art"}}));
    Queue("j-text", "46", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_EQ(ReadFile(JobsFolder() + "/46/Anweisungen.txt"), huge);
    EXPECT_TRUE(state.log.Text().contains("0: larger than 16777216 bytes, left alone: " + JobsFolder() +
                                          "/.unpacking-"))
        << state.log.Text().toStdString();
}

TEST_F(UnzipThreadTest, ALongJobNumberIsCutToAFolderNameAndLaterJobsKeepTheirOwnNames) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    // 300 characters of two bytes each in UTF-8: far beyond the 255 bytes of a name.
    const QString longNumber = QString(300, QChar(0x00e9));
    const JobPtr first = Queue("j-long-1", longNumber, archive);
    const JobPtr second = Queue("j-long-2", longNumber, archive);
    const JobPtr later = Queue("j-short", "12", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());

    QStringList names = QDir(JobsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(names.size(), 3) << names.join(' ').toStdString();
    EXPECT_EQ(names.takeFirst(), "12");
    const QString base = names[0];
    EXPECT_TRUE(longNumber.startsWith(base));
    EXPECT_LE(base.toUtf8().size() + 15, 255);
    EXPECT_GT(base.size(), 100);
    EXPECT_EQ(names[1], base + "-1");
    for (const QString &name : names + QStringList{"12"}) {
        EXPECT_EQ(Listing(JobsFolder() + '/' + name), UnzipListing(archive)) << name.toStdString();
        EXPECT_TRUE(QFileInfo(KeptFolder() + '/' + name + ".zip").isFile()) << name.toStdString();
    }
    for (const JobPtr &job : {first, second, later})
        EXPECT_EQ(job->status, "completed");
    EXPECT_TRUE(alert.shown.isEmpty());
}

TEST_F(UnzipThreadTest, AJobFolderThatCannotBeMadeWaitsWithItsArchiveUntilItCanBe) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    // A file where the jobs folder should be: no folder can be made in it, even by root.
    ASSERT_TRUE(WriteFile(JobsFolder(), "in the way"));
    const JobPtr job = Queue("j-nowhere", "88", archive);
    const JobPtr other = Queue("j-nowhere-too", "89", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilPostponed("j-nowhere", 3));
    ASSERT_TRUE(WaitUntilPostponed("j-nowhere-too", 3));
    EXPECT_EQ(job->status, "unzipping");
    EXPECT_EQ(ReadFile(JobsFolder()), "in the way");
    EXPECT_EQ(Items(KeptFolder()), QStringList());
    EXPECT_EQ(ReadFile(WaitingArchive("j-nowhere")), ReadFile(archive));
    // Told once per job, the reason in the log.
    EXPECT_EQ(Messages(), QStringList({Notice("88"), Notice("89")}));
    EXPECT_TRUE(state.log.Text().contains("0: cannot unpack j-nowhere now: making the folder " +
                                          JobsFolder() + ": Not a directory (job 88)\r"));

    ASSERT_TRUE(QFile::remove(JobsFolder()));
    ASSERT_TRUE(
        qvtest::WaitUntil([&] { return job->status == "completed" && other->status == "completed"; }, 20000));
    EXPECT_EQ(Listing(JobsFolder() + "/88"), UnzipListing(archive));
    EXPECT_EQ(ReadFile(KeptFolder() + "/88.zip"), ReadFile(archive));
    // The first job to land takes the notice down and puts up that of the job still waiting; the
    // second takes that down.
    const QStringList messages = Messages();
    ASSERT_EQ(messages.size(), 5) << messages.join(", ").toStdString();
    EXPECT_EQ(messages[2], NoticeCleared());
    EXPECT_TRUE(messages[3] == Notice("88") || messages[3] == Notice("89")) << messages[3].toStdString();
    EXPECT_EQ(messages[4], NoticeCleared());
}

TEST_F(UnzipThreadTest, RecoveryClearsAnInterruptedUnpackingAndTheJobLandsInItsOwnNumber) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    // What a run killed while unpacking leaves: a staging folder holding part of the job, and
    // the archive still waiting.
    ASSERT_TRUE(WriteFile(JobsFolder() + "/.unpacking-5eed0001/readme.txt", "Read me"));
    ASSERT_TRUE(WriteFile(JobsFolder() + "/.operator-notes/keep.txt", "the operator's"));
    const JobPtr job = Queue("j-777", "777", archive);
    state.zipStack.clear();
    job->progress = 0;
    // With the worker busy the leftovers wait for it, and the event loop goes on meanwhile.
    BusyWorkers busy;
    StartThread();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return job->progress == 100; }, 20000));
    EXPECT_TRUE(QFileInfo::exists(JobsFolder() + "/.unpacking-5eed0001/readme.txt"));
    busy.Release();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000));
    EXPECT_EQ(QDir(JobsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({".operator-notes", "777"}));
    EXPECT_EQ(Listing(JobsFolder() + "/777"), UnzipListing(archive));
    EXPECT_EQ(ReadFile(KeptFolder() + "/777.zip"), ReadFile(archive));
}

// A disk that takes no more: nothing is reported while the writes fail, and once they succeed the
// job lands whole, without a note, and is reported.
TEST_F(UnzipThreadTest, AJobThatTheDiskCannotTakeWaitsWithItsArchiveAndLandsWholeOnceItCan) {
    struct Case {
        const char *name;
        rlim_t limit;
    };
    const Case cases[] = {{"the big entry does not fit", 1 << 20}, {"nothing fits, not even a note", 0}};
    const QString archive = scratch.filePath("big.zip");
    ASSERT_TRUE(
        MakeZip(archive, {{"a.txt", "first"}, {"big.bin", QByteArray(3 << 20, '\0')}, {"z.txt", "last"}}));
    StartThread();
    int n = 0;
    for (const auto &c : cases) {
        state.messageStack.clear();
        const QString number = QStringLiteral("6%1").arg(n);
        const QString juuid = QStringLiteral("j-full-%1").arg(n++);
        const JobPtr job = Queue(juuid, number, archive);
        FileSizeLimit limit(c.limit);
        ASSERT_TRUE(limit.IsSet());
        ASSERT_TRUE(WaitUntilPostponed(juuid, 3)) << c.name;
        EXPECT_EQ(job->status, "unzipping") << c.name;
        EXPECT_FALSE(Items(JobsFolder()).contains(number)) << c.name;
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), ReadFile(archive)) << c.name;
        EXPECT_EQ(Messages(), QStringList({Notice(number)})) << c.name;

        limit.Lift();
        ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000)) << c.name;
        EXPECT_EQ(Listing(JobsFolder() + '/' + number), UnzipListing(archive)) << c.name;
        EXPECT_EQ(ReadFile(KeptFolder() + '/' + number + ".zip"), ReadFile(archive)) << c.name;
        EXPECT_EQ(Messages(), QStringList({Notice(number), NoticeCleared()})) << c.name;
    }
    EXPECT_TRUE(alert.shown.isEmpty());
}

// One write into the staging folder fails, the disk failing or full for a moment: that is ours,
// however the next write goes. The job waits, is told of once, and lands whole on a later pass,
// never with the note and files missing.
TEST_F(UnzipThreadTest, AWriteThatFailsOnceLeavesTheJobWaitingAndItLandsWhole) {
    struct Case {
        const char *name;
        int error;
    };
    const Case cases[] = {{"an I/O error", EIO}, {"no space for a moment", ENOSPC}};
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    StartThread();
    QStringList landed;
    int n = 0;
    for (const Case &c : cases) {
        state.messageStack.clear();
        const QString number = QStringLiteral("47%1").arg(n);
        const QString juuid = QStringLiteral("j-write-%1").arg(n++);
        qv_fail_arm("write", c.error, 3, 1, "/Jobs/.unpacking-");
        const JobPtr job = Queue(juuid, number, archive);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000)) << c.name;
        EXPECT_EQ(qv_fail_count(), 1) << c.name;
        EXPECT_TRUE(state.log.Text().contains(QStringLiteral("0: cannot unpack %1 now: %2 (job %3)")
                                                  .arg(juuid, FileMove::Reason(c.error), number)))
            << c.name;
        landed << number;
        EXPECT_EQ(Items(JobsFolder()), landed) << c.name;
        EXPECT_EQ(Listing(JobsFolder() + '/' + number), UnzipListing(archive)) << c.name;
        EXPECT_EQ(ReadFile(KeptFolder() + '/' + number + ".zip"), ReadFile(archive)) << c.name;
        EXPECT_EQ(Messages(), QStringList({Notice(number), NoticeCleared()})) << c.name;
    }
    EXPECT_TRUE(alert.shown.isEmpty());
}

// A folder the unpacking makes cannot be made for a moment: the job waits, the log says which
// folder and the system's reason, and the job lands on a later pass.
TEST_F(UnzipThreadTest, AFolderThatCannotBeMadeIsNamedWithTheReasonAndTheJobLandsLater) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    const QString placing = state.settings.appDir + "/Placing";
    const struct {
        const char *name;
        QByteArray path;
        QString folder;
    } cases[] = {
        {"jobs folder", "/Jobs$", JobsFolder()},
        {"kept archives' folder", "/app/ZIP$", KeptFolder()},
        {"staging folder", "/Jobs/.unpacking-", JobsFolder() + "/.unpacking-"},
        {"records folder", "/Placing$", placing},
    };
    StartThread();
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(JobsFolder()).removeRecursively();
        QDir(KeptFolder()).removeRecursively();
        QDir(placing).removeRecursively();
        const QString number = QStringLiteral("48%1").arg(n);
        const QString juuid = QStringLiteral("j-mkdir-%1").arg(n++);
        qv_fail_arm("mkdir", EIO, 1, 1, c.path.constData());
        const JobPtr job = Queue(juuid, number, archive);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000));
        EXPECT_EQ(qv_fail_count(), 1);
        const QRegularExpression line("0: cannot unpack " + juuid + " now: .*making the folder " +
                                      QRegularExpression::escape(c.folder) +
                                      "[^:]*: Input/output error \\(job " + number + "\\)\r");
        EXPECT_TRUE(state.log.Text().contains(line)) << state.log.Text().toStdString();
        EXPECT_EQ(Listing(JobsFolder() + '/' + number), UnzipListing(archive));
    }
}

// The jobs folder's sync fails after the job folder was renamed into place, and on the next passes:
// the job is placed and keeps its name. It is completed only once a later sync succeeds, and never
// unpacked again.
TEST_F(UnzipThreadTest, AFailedSyncOfTheJobsFolderAfterPlacingNeverUnpacksTheJobAgain) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    ASSERT_TRUE(QDir().mkpath(JobsFolder()));
    // Every sync of the jobs folder fails until the disarming.
    qv_fail_arm("fsync", EIO, 1, -1, QFile::encodeName(JobsFolder()).constData());
    const JobPtr job = Queue("j-sync", "4721", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilPostponed("j-sync", 3));
    EXPECT_EQ(job->status, "unzipping");
    EXPECT_GE(qv_fail_count(), 3);
    EXPECT_EQ(Items(JobsFolder()), QStringList({"4721"}));
    EXPECT_TRUE(state.log.Text().contains("0: cannot unpack j-sync now: Input/output error (job 4721)"));
    qv_fail_arm("", 0, 0, 0, nullptr);

    ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000));
    EXPECT_EQ(Items(JobsFolder()), QStringList({"4721"}));
    EXPECT_EQ(Listing(JobsFolder() + "/4721"), UnzipListing(archive));
    EXPECT_EQ(Items(KeptFolder()), QStringList({"4721.zip"}));
    EXPECT_EQ(ReadFile(KeptFolder() + "/4721.zip"), ReadFile(archive));
    EXPECT_EQ(Messages(), QStringList({Notice("4721"), NoticeCleared()}));
}

// The sync of a folder of the archive's keep move fails after the rename, and on the next passes:
// the archive is kept already, but the job counts as kept (its placing record gone, "completed")
// only once a later sync of that folder succeeds.
TEST_F(UnzipThreadTest, AFailedSyncOfAFolderOfTheKeepMoveIsMadeAgainBeforeTheJobCompletes) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    ASSERT_TRUE(QDir().mkpath(KeptFolder()));
    const struct {
        const char *name;
        QString folder;
    } cases[] = {{"the kept archives' folder", KeptFolder()}, {"the waiting folder", state.unzipFolder}};
    StartThread();
    int n = 0;
    for (const auto &c : cases) {
        const QString number = QStringLiteral("473%1").arg(n);
        const QString juuid = QStringLiteral("j-keep-sync-%1").arg(n++);
        // Every sync of that folder fails until the disarming.
        qv_fail_arm("fsync", EIO, 1, -1, QFile::encodeName(c.folder + '$').constData());
        const JobPtr job = Queue(juuid, number, archive);
        ASSERT_TRUE(WaitUntilPostponed(juuid, 3)) << c.name;
        EXPECT_GE(qv_fail_count(), 3) << c.name;
        EXPECT_EQ(job->status, "unzipping") << c.name;
        EXPECT_FALSE(QFileInfo::exists(WaitingArchive(juuid))) << c.name;
        EXPECT_EQ(ReadFile(KeptFolder() + '/' + number + ".zip"), ReadFile(archive)) << c.name;
        EXPECT_FALSE(UnpackRecords::Read(state, UnpackRecords::Stage::Placing, juuid).isEmpty()) << c.name;
        qv_fail_arm("", 0, 0, 0, nullptr);

        ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000)) << c.name;
        EXPECT_TRUE(UnpackRecords::Read(state, UnpackRecords::Stage::Placing, juuid).isEmpty()) << c.name;
        EXPECT_EQ(Listing(JobsFolder() + '/' + number), UnzipListing(archive)) << c.name;
    }
    EXPECT_EQ(Items(JobsFolder()), QStringList({"4730", "4731"}));
}

// A keep move that fails at its rename has moved nothing and marks no folder: uploads go on while
// the kept archives' folder cannot be synced, and the job is kept once the rename succeeds.
TEST_F(UnzipThreadTest, AKeepMoveThatFailsAtItsRenameMarksNoFolder) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    ASSERT_TRUE(QDir().mkpath(KeptFolder()));
    qv_fail_arm("renameat2", EIO, 1, -1, QFile::encodeName(KeptFolder() + "/4741.zip").constData());
    const JobPtr job = Queue("j-keep-rename", "4741", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilPostponed("j-keep-rename", 2));
    ASSERT_TRUE(StopThread());
    EXPECT_EQ(ReadFile(WaitingArchive("j-keep-rename")), ReadFile(archive));

    qv_fail_arm("fsync", EIO, 1, -1, QFile::encodeName(KeptFolder() + '$').constData());
    const UploadOutcome upload = Run(UploadSender::Upload(Endpoint(), JobFor("j-upload", archive, "4742")));
    EXPECT_TRUE(upload.complete) << upload.error.toStdString();
    EXPECT_EQ(qv_fail_count(), 0);
    qv_fail_arm("", 0, 0, 0, nullptr);

    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_EQ(job->status, "completed");
    EXPECT_EQ(Items(KeptFolder()), QStringList({"4741.zip", "4742.zip"}));
}

TEST_F(UnzipThreadTest, AnArchiveThatCannotBeCopiedWholeStaysWaitingAndIsKeptOnALaterPass) {
    if (!PutAppFolderOnAnotherDisk())
        GTEST_SKIP() << "needs /dev/shm writable and on another file system than "
                     << scratch.path().toStdString();
    // Each file fits under the limit, the archive does not.
    Files files;
    for (int i = 0; i < 3; ++i)
        files.append({QStringLiteral("random-%1.bin").arg(i), RandomBytes(600 << 10)});
    const QString archive = scratch.filePath("random.zip");
    ASSERT_TRUE(MakeZip(archive, files));
    const JobPtr job = Queue("j-copy", "61", archive);
    // The limit falls inside a piece of the copy, which the disk then takes only in part.
    FileSizeLimit limit(3 << 19);
    ASSERT_TRUE(limit.IsSet());
    StartThread();
    ASSERT_TRUE(WaitUntilPostponed("j-copy", 3));
    EXPECT_EQ(job->status, "unzipping");
    EXPECT_EQ(Messages(), QStringList({Notice("61")}));
    EXPECT_TRUE(state.log.Text().contains("/ZIP/61.zip: File too large"));
    EXPECT_EQ(ReadFile(WaitingArchive("j-copy")), ReadFile(archive));
    EXPECT_EQ(Items(KeptFolder()), QStringList());
    // The job folder is in place and whole, and is not unpacked again on the later passes.
    EXPECT_EQ(Items(JobsFolder()), QStringList({"61"}));
    EXPECT_EQ(Listing(JobsFolder() + "/61"), UnzipListing(archive));

    limit.Lift();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000));
    EXPECT_EQ(Items(KeptFolder()), QStringList({"61.zip"}));
    EXPECT_EQ(ReadFile(KeptFolder() + "/61.zip"), ReadFile(archive));
    EXPECT_FALSE(QFile::exists(WaitingArchive("j-copy")));
    EXPECT_EQ(Items(JobsFolder()), QStringList({"61"}));
    EXPECT_EQ(Messages(), QStringList({Notice("61"), NoticeCleared()}));
}

// What a run killed between keeping a copy of the archive on another file system and removing the
// waiting one leaves: the job folder placed, a whole or a partial copy kept, the archive waiting.
// The next run keeps a whole copy, replaces a partial one, and does not unpack the job again.
TEST_F(UnzipThreadTest, AMoveToTheKeptFolderThatWasCutShortIsFinishedOnTheNextRun) {
    if (!PutAppFolderOnAnotherDisk())
        GTEST_SKIP() << "needs /dev/shm writable and on another file system than "
                     << scratch.path().toStdString();
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const QByteArray bytes = ReadFile(archive);
    const QList<std::pair<QString, QByteArray>> cases = {{"whole", bytes}, {"partial", bytes.left(100)}};
    int n = 0;
    for (const auto &[name, kept] : cases) {
        const QString juuid = QStringLiteral("j-cut-%1").arg(n);
        const QString number = QStringLiteral("7%1").arg(n++);
        const JobPtr job = Queue(juuid, number, archive);
        ASSERT_TRUE(WriteFile(JobsFolder() + '/' + number + "/placed.txt", "placed earlier"));
        ASSERT_TRUE(WriteFile(KeptFolder() + '/' + number + ".zip", kept));
        ASSERT_EQ(UnpackRecords::Write(UnpackRecords::FolderOf(state, UnpackRecords::Stage::Placing), juuid,
                                       number),
                  QString());
        ASSERT_EQ(
            UnpackRecords::Write(UnpackRecords::FolderOf(state, UnpackRecords::Stage::Kept), juuid, number),
            QString());
    }
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    n = 0;
    for (const auto &[name, kept] : cases) {
        const QString juuid = QStringLiteral("j-cut-%1").arg(n);
        const QString number = QStringLiteral("7%1").arg(n++);
        EXPECT_EQ(state.jobStack.Value(juuid)->status, "completed") << name.toStdString();
        EXPECT_FALSE(QFile::exists(WaitingArchive(juuid))) << name.toStdString();
        EXPECT_EQ(ReadFile(KeptFolder() + '/' + number + ".zip"), bytes) << name.toStdString();
        EXPECT_EQ(Items(JobsFolder() + '/' + number), QStringList({"placed.txt"})) << name.toStdString();
    }
    EXPECT_EQ(Items(JobsFolder()), QStringList({"70", "71"}));
    EXPECT_EQ(Items(KeptFolder()), QStringList({"70.zip", "71.zip"}));
    EXPECT_EQ(Messages(), QStringList());
}

// A waiting archive that cannot be removed once its copy is kept leaves the job unfinished, so that
// a restart finishes the move instead of unpacking the job a second time.
TEST_F(UnzipThreadTest, AWaitingArchiveThatCannotBeRemovedIsNeverUnpackedTwice) {
    if (!PutAppFolderOnAnotherDisk())
        GTEST_SKIP() << "needs /dev/shm writable and on another file system than "
                     << scratch.path().toStdString();
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const JobPtr job = Queue("j-stuck", "81", archive);
    // Nothing can be removed from an append-only folder, not even by root.
    const auto appendOnly = [&](const char *flag) {
        return QProcess::execute(QStringLiteral("chattr"), {QString::fromLatin1(flag), state.unzipFolder}) ==
               0;
    };
    if (!appendOnly("+a"))
        GTEST_SKIP() << "chattr cannot make " << state.unzipFolder.toStdString() << " append-only";
    StartThread();
    const bool tried = qvtest::WaitUntil(
        [&] {
            return job->status == "completed" || state.log.Text().contains("cannot unpack j-stuck now: ");
        },
        20000);
    ASSERT_TRUE(StopThread());
    ASSERT_TRUE(appendOnly("-a"));
    ASSERT_TRUE(tried);
    EXPECT_EQ(job->status, "unzipping");
    EXPECT_EQ(Messages(), QStringList({Notice("81")}));
    EXPECT_TRUE(state.log.Text().contains("/ZIP/81.zip: Operation not permitted"));

    // The next run recovers the job from its waiting archive.
    state.zipStack.clear();
    StartThread();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000));
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_EQ(Items(JobsFolder()), QStringList({"81"}));
    EXPECT_EQ(Listing(JobsFolder() + "/81"), UnzipListing(archive));
    EXPECT_EQ(Items(KeptFolder()), QStringList({"81.zip"}));
    EXPECT_EQ(ReadFile(KeptFolder() + "/81.zip"), ReadFile(archive));
    EXPECT_FALSE(QFile::exists(WaitingArchive("j-stuck")));
}

// Out of descriptors, the archive cannot be opened, nor the system archive tool started: that is
// ours, not the archive's, so the job waits with its archive and lands whole once descriptors are
// free again.
TEST_F(UnzipThreadTest, AnArchiveThatCannotBeOpenedForWantOfDescriptorsWaitsAndLandsOnceItCan) {
    // For the tool, room for the error note but not for the tool's pipes. The sanitizers need a
    // descriptor free, so under them only the tool's case runs.
    const struct {
        const char *name;
        QString ditto;
        int spareDescriptors;
    } cases[] = {{"zip library", {}, 0}, {"system archive tool", QStringLiteral("unzip -q \"$3\""), 3}};
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    // A thread started without a descriptor for its event dispatcher would abort the process: the
    // unpacking gets one worker, started here and kept.
    QThreadPool &pool = *QThreadPool::globalInstance();
    const int savedCount = pool.maxThreadCount();
    const int savedExpiry = pool.expiryTimeout();
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
    const auto restorePool = qScopeGuard([&] {
        pool.setExpiryTimeout(savedExpiry);
        pool.setMaxThreadCount(savedCount);
    });
    StartThread();
    Queue("j-before", "60", archive);
    ASSERT_TRUE(WaitUntilUnpacked());
    int number = 61;
    QStringList expected;
    for (const auto &c : cases) {
        const QString name = QString::number(number++);
        if (c.spareDescriptors == 0 && qvtest::kUnderSanitizers)
            continue;
        if (!c.ditto.isEmpty())
            InstallFakeDitto(c.ditto);
        const QString juuid = "j-" + name;
        const JobPtr job = Queue(juuid, name, archive);
        qvtest::DescriptorLimit limit(c.spareDescriptors);
        ASSERT_TRUE(limit.Lowered());
        ASSERT_TRUE(WaitUntilPostponed(juuid, 2)) << c.name;
        limit.Restore();
        EXPECT_EQ(job->status, "unzipping") << c.name;
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), ReadFile(archive)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(JobsFolder() + '/' + name)) << c.name;

        ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000)) << c.name;
        EXPECT_EQ(Listing(JobsFolder() + '/' + name), UnzipListing(archive)) << c.name;
        EXPECT_EQ(ReadFile(KeptFolder() + '/' + name + ".zip"), ReadFile(archive)) << c.name;
        expected << Notice(name) << NoticeCleared();
    }
    EXPECT_TRUE(alert.shown.isEmpty()) << alert.shown.join('\n').toStdString();
    EXPECT_EQ(Messages(), expected);
}

// The server was stopped while the second job of a number was being placed: its record names the
// number, but its staging folder was never renamed. After the restart the first job takes the
// number, and the second is unpacked into a name of its own, not taken as placed.
TEST_F(UnzipThreadTest, AJobStoppedBeforeItsFolderWasPlacedIsNotTakenForAnotherJobsFolder) {
    const QString first = scratch.filePath("first.zip");
    const QString second = scratch.filePath("second.zip");
    ASSERT_TRUE(MakeZip(first, kTree));
    ASSERT_TRUE(MakeZip(second, {{"second.txt", "the second job"}}));
    const QString staging = QStringLiteral(".unpacking-5ec0d");
    ASSERT_TRUE(WriteFile(JobsFolder() + '/' + staging + "/second.txt", "the second"));
    ASSERT_EQ(UnpackRecords::Write(UnpackRecords::FolderOf(state, UnpackRecords::Stage::Placing), "b-second",
                                   "3001", staging),
              QString());
    const JobPtr firstJob = Queue("a-first", "3001", first);
    const JobPtr secondJob = Queue("b-second", "3001", second);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked()) << Messages().join('\n').toStdString();
    EXPECT_EQ(firstJob->status, "completed");
    EXPECT_EQ(secondJob->status, "completed");
    EXPECT_EQ(Items(JobsFolder()), QStringList({"3001", "3001-1"}));
    EXPECT_EQ(Listing(JobsFolder() + "/3001"), UnzipListing(first));
    EXPECT_EQ(Listing(JobsFolder() + "/3001-1"), UnzipListing(second));
    EXPECT_EQ(ReadFile(KeptFolder() + "/3001.zip"), ReadFile(first));
    EXPECT_EQ(ReadFile(KeptFolder() + "/3001-1.zip"), ReadFile(second));
    EXPECT_TRUE(Messages().isEmpty());
}

// The records of what was kept live beside the jobs: losing the server's temporary folder (or a
// new server identity, which names another one) after a job was kept but before it was reported
// does not lose the job, which the next start completes.
TEST_F(UnzipThreadTest, AKeptJobIsCompletedAfterTheTemporaryFolderIsLost) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const JobPtr job = Queue("j-kept", "4001", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    ASSERT_TRUE(StopThread());
    ASSERT_TRUE(QDir(state.tempfolder).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(state.unzipFolder));
    job->status = "unzipping";
    job->progress = 40;
    UnzipThread restarted(state, alert, unsynced);
    restarted.Recover();
    EXPECT_EQ(job->status, "completed");
    EXPECT_EQ(job->progress, 100);
}

// Earlier runs kept the records in the temporary folder: they are moved beside the jobs and still
// count, a kept job is completed and a placed one is not unpacked again.
TEST_F(UnzipThreadTest, RecordsLeftInTheTemporaryFolderAreMovedBesideTheJobsAndStillCount) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const QString earlier = state.tempfolder;
    ASSERT_TRUE(WriteFile(earlier + "/Kept/j-kept", "4100"));
    ASSERT_TRUE(WriteFile(KeptFolder() + "/4100.zip", "kept earlier"));
    auto kept = std::make_shared<Job>();
    kept->juuid = "j-kept";
    kept->jobnumber = "4100";
    kept->status = "sending";
    kept->AddToStack(state.jobStack);
    ASSERT_TRUE(WriteFile(earlier + "/Placing/j-placed", "4200"));
    ASSERT_TRUE(WriteFile(JobsFolder() + "/4200/placed.txt", "placed earlier"));
    const JobPtr placed = Queue("j-placed", "4200", archive);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_EQ(kept->status, "completed");
    EXPECT_EQ(placed->status, "completed");
    EXPECT_EQ(Items(JobsFolder() + "/4200"), QStringList({"placed.txt"}));
    EXPECT_EQ(ReadFile(KeptFolder() + "/4200.zip"), ReadFile(archive));
    EXPECT_EQ(ReadFile(state.settings.appDir + "/Kept/j-kept"), "4100");
    EXPECT_EQ(Items(earlier + "/Kept"), QStringList());
    EXPECT_FALSE(QFileInfo::exists(earlier + "/Placing/j-placed"));
}

// A record whose sync fails is ours to retry: the job waits with its archive, and once the disk
// takes the record it lands in its own number, unpacked once.
TEST_F(UnzipThreadTest, ARecordThatCannotBeSyncedKeepsTheJobWaitingUntilItCan) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    StartThread();
    int n = 0;
    for (const char *folder : {"/Placing/", "/Kept/"}) {
        state.messageStack.clear();
        const QString number = QStringLiteral("9%1").arg(n);
        const QString juuid = QStringLiteral("j-record-%1").arg(n++);
        qv_fail_arm("fdatasync", EIO, 1, -1, folder);
        const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
        const JobPtr job = Queue(juuid, number, archive);
        ASSERT_TRUE(WaitUntilPostponed(juuid, 2)) << folder;
        EXPECT_EQ(job->status, "unzipping") << folder;
        EXPECT_EQ(ReadFile(WaitingArchive(juuid)), ReadFile(archive)) << folder;
        EXPECT_TRUE(state.log.Text().contains(QStringLiteral("could not be written: syncing ") +
                                              state.settings.appDir + folder + juuid +
                                              QStringLiteral(": Input/output error")))
            << folder;
        EXPECT_EQ(Messages(), QStringList({Notice(number)})) << folder;

        qv_fail_arm("", 0, 0, 0, nullptr);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000)) << folder;
        EXPECT_EQ(Listing(JobsFolder() + '/' + number), UnzipListing(archive)) << folder;
        EXPECT_EQ(ReadFile(KeptFolder() + '/' + number + ".zip"), ReadFile(archive)) << folder;
    }
    EXPECT_EQ(Items(JobsFolder()), QStringList({"90", "91"}));
    EXPECT_EQ(Items(KeptFolder()), QStringList({"90.zip", "91.zip"}));
    EXPECT_EQ(Items(state.settings.appDir + "/Placing"), QStringList());
}

// A run killed after a job's archive was kept, before the records only an unfinished job needs
// were removed: the next start removes them. A job whose archive still waits keeps its records, and
// so does an upload that is held.
TEST_F(UnzipThreadTest, RecordsLeftByARunStoppedAfterKeepingTheArchiveAreRemovedAtStart) {
    const QString placing = UnpackRecords::FolderOf(state, UnpackRecords::Stage::Placing);
    const QString kept = UnpackRecords::FolderOf(state, UnpackRecords::Stage::Kept);
    const auto record = [&](const QString &juuid, const QString &number) {
        ASSERT_EQ(UnpackRecords::Write(placing, juuid, number), QString());
        ASSERT_EQ(UnpackRecords::Write(kept, juuid, number), QString());
        ASSERT_EQ(UploadClients::Record(UploadClients::RecordPath(state, juuid), kCuuid), QString());
        ASSERT_TRUE(WriteFile(JobsFolder() + '/' + number + "/placed.txt", "placed"));
    };
    record("j-done", "5001");
    ASSERT_TRUE(WriteFile(KeptFolder() + "/5001.zip", "kept"));
    record("j-moving", "5002");
    ASSERT_TRUE(WriteFile(WaitingArchive("j-moving"), "waiting"));
    ASSERT_EQ(UploadClients::Record(UploadClients::RecordPath(state, "j-held"), kCuuid), QString());
    ASSERT_TRUE(WriteFile(PartialFile("j-held"), "partial"));
    // Cleared away after the records, in the same step.
    ASSERT_TRUE(QDir().mkpath(JobsFolder() + "/.unpacking-5eed0002"));
    StartThread();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !QFileInfo::exists(JobsFolder() + "/.unpacking-5eed0002"); }));
    EXPECT_EQ(Items(placing), QStringList({"j-moving"}));
    EXPECT_EQ(Items(UploadClients::FolderOf(state)), QStringList({"j-held", "j-moving"}));
    EXPECT_EQ(Items(kept), QStringList({"j-done", "j-moving"}));
}

// A staging folder that an interrupted run left and that cannot be removed whole at start (one
// unlink in it fails) is removed on a later pass, not left to the next start; it is said once.
TEST_F(UnzipThreadTest, AStagingFolderThatCouldNotBeRemovedIsRemovedOnALaterPass) {
    const QString staging = JobsFolder() + "/.unpacking-5eed0003";
    ASSERT_TRUE(WriteFile(staging + "/part.txt", "part"));
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    qv_fail_arm("unlink", EIO, 1, 1, "/.unpacking-5eed0003/");
    StartThread();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !QFileInfo::exists(staging); }, 20000));
    EXPECT_EQ(qv_fail_count(), 1);
    EXPECT_EQ(state.log.Text().count("could not be removed; it is tried again on the next pass"), 1);
}

// A record of a finished job whose removal fails (its Placing record, its client's record) goes on a
// later pass of the same run, and the journal says so once, not once per try.
TEST_F(UnzipThreadTest, ARecordOfAFinishedJobThatCannotBeRemovedGoesOnALaterPass) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const auto disarm = qScopeGuard([] { qv_fail_arm("", 0, 0, 0, nullptr); });
    StartThread();
    // The Placing record is written during the job, which first removes any item at its name.
    const struct {
        QString folder;
        long firstRemoval;
    } cases[] = {{"Placing", 2}, {"Clients", 1}};
    int n = 0;
    for (const auto &[folder, firstRemoval] : cases) {
        const QString number = QStringLiteral("475%1").arg(n);
        const QString juuid = QStringLiteral("j-left-%1").arg(n++);
        const QString record =
            folder == "Placing" ? UnpackRecords::FolderOf(state, UnpackRecords::Stage::Placing) + '/' + juuid
                                : UploadClients::RecordPath(state, juuid);
        ASSERT_EQ(UploadClients::Record(UploadClients::RecordPath(state, juuid), kCuuid), QString());
        qv_fail_arm("unlink", EIO, firstRemoval, 3, QFile::encodeName(record + '$').constData());
        const JobPtr job = Queue(juuid, number, archive);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return job->status == "completed"; }, 20000))
            << folder.toStdString();
        ASSERT_TRUE(qvtest::WaitUntil([&] { return !QFileInfo::exists(record); }, 20000))
            << folder.toStdString();
        EXPECT_EQ(qv_fail_count(), 3) << folder.toStdString();
        qv_fail_arm("", 0, 0, 0, nullptr);
        EXPECT_EQ(state.log.Text().count("0: a record of the finished job " + juuid +
                                         " could not be removed: removing " + record +
                                         ": Input/output error; it is tried again on each pass"),
                  1)
            << folder.toStdString();
    }
    EXPECT_EQ(Items(UnpackRecords::FolderOf(state, UnpackRecords::Stage::Placing)), QStringList());
    EXPECT_EQ(Items(UploadClients::FolderOf(state)), QStringList());
}

// Client A's job was unpacked and kept, then the server restarted and the service's lists do not
// name it: a header for it, from A or from another client, is answered as for a completed job and
// the archive is never taken or unpacked again.
TEST_F(UnzipThreadTest, AJobKeptBeforeARestartIsCompleteAtOnceAndNeverTakenAgain) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const qint64 size = QFileInfo(archive).size();
    auto other = std::make_shared<Client>();
    other->cuuid = QStringLiteral("c-0002");
    other->name = QStringLiteral("Client Two");
    other->AddToStack(state.clientStack);
    StartThread();
    const UploadOutcome first = Run(UploadSender::Upload(Endpoint(), JobFor("j-once", archive, "1234")));
    ASSERT_TRUE(first.complete) << first.error.toStdString();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return state.jobStack.Value("j-once")->status == "completed"; }));

    ASSERT_TRUE(StopThread());
    listener.reset();
    state.jobStack.Clear();
    state.historyStack.Clear();
    state.zipStack.clear();
    listener = std::make_unique<TCPServer>(state, unsynced);
    listener->SetTimeouts(kPatientTimeouts);
    listener->ListenOnPort(FreePort());
    StartThread();
    for (const QString &cuuid : {other->cuuid, kCuuid}) {
        UploadJob job = JobFor("j-once", archive, "1234");
        job.cuuid = cuuid;
        const UploadOutcome again = Run(UploadSender::Upload(Endpoint(), job));
        EXPECT_TRUE(again.complete) << cuuid.toStdString() << again.error.toStdString();
        EXPECT_EQ(again.offset, size) << cuuid.toStdString();
        EXPECT_EQ(again.bytesSent, 0) << cuuid.toStdString();
        EXPECT_TRUE(state.zipStack.isEmpty()) << cuuid.toStdString();
        EXPECT_FALSE(QFileInfo::exists(PartialFile("j-once"))) << cuuid.toStdString();
    }
    EXPECT_EQ(Items(JobsFolder()), QStringList({"1234"}));
    EXPECT_EQ(Items(KeptFolder()), QStringList({"1234.zip"}));
}

// A job that was queued twice is unpacked once: the second entry finds its waiting archive gone
// because the job was kept, which is no error (no alert, no second job folder).
TEST_F(UnzipThreadTest, AJobQueuedTwiceIsUnpackedOnce) {
    const QString archive = scratch.filePath("tree.zip");
    ASSERT_TRUE(MakeZip(archive, kTree));
    const JobPtr job = Queue("j-twice", "88", archive);
    state.zipStack.append(job);
    StartThread();
    ASSERT_TRUE(WaitUntilUnpacked());
    EXPECT_EQ(Items(JobsFolder()), QStringList{"88"});
    EXPECT_EQ(Items(KeptFolder()), QStringList{"88.zip"});
    EXPECT_TRUE(alert.shown.isEmpty()) << alert.shown.join('\n').toStdString();
    EXPECT_FALSE(state.log.Text().contains("as an archive"));
    EXPECT_EQ(job->status, "completed");
}
