#include "ArchiveBuilder.h"

#include "FailCall.h"
#include "platform/files/DurableFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qvzip::test::ReadFile;
using qvzip::test::TempDir;
using qvzip::test::WriteFile;

namespace {

const std::atomic_bool kGoOn{false};

std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 7919) >> 3);
    return bytes;
}

ino_t Inode(const fs::path &path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

dev_t Device(const fs::path &path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_dev : dev_t(-1);
}

std::vector<std::string> Items(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets or clears the append-only flag of a folder, which keeps anything from being removed from it,
// even by root; false where the file system has no such flag.
bool SetAppendOnly(const fs::path &folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

// Fails one system call while it lives, as the disk would; see FailCall.h.
class FailedCall {
public:
    FailedCall(const char *call, const fs::path &pathPart) { qv_fail_arm(call, EIO, 1, 1, pathPart.c_str()); }
    ~FailedCall() { qv_fail_arm("", 0, 0, 0, nullptr); }
    FailedCall(const FailedCall &) = delete;
    FailedCall &operator=(const FailedCall &) = delete;
    long Failed() const { return qv_fail_count(); }
};

// A folder on another file system than the system's temporary folder, where a move is a copy.
class DurableMoveAcrossTest : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::is_directory("/dev/shm") || Device("/dev/shm") == Device(here.Path()))
            GTEST_SKIP() << "needs /dev/shm on another file system than " << here.Path();
        there = std::make_unique<TempDir>("/dev/shm");
    }

    TempDir here;
    std::unique_ptr<TempDir> there;
};

} // namespace

TEST(DurableFilesTest, RenameNoReplaceAndMoveOnOneFileSystemNeverReplace) {
    TempDir dir;
    WriteFile(dir / "a", "a");
    WriteFile(dir / "b", "b");
    fs::create_directory(dir / "sub");
    EXPECT_EQ(qvfiles::RenameNoReplace(dir / "a", dir / "b"), EEXIST);
    EXPECT_EQ(qvfiles::MoveFile(dir / "a", dir / "b", kGoOn).error, EEXIST);
    EXPECT_EQ(ReadFile(dir / "a"), "a");
    EXPECT_EQ(ReadFile(dir / "b"), "b");
    EXPECT_EQ(qvfiles::MoveFile(dir / "a", dir / "sub" / "a", kGoOn).error, 0);
    EXPECT_EQ(Items(dir.Path()), std::vector<std::string>({"b", "sub"}));
    EXPECT_EQ(ReadFile(dir / "sub" / "a"), "a");
    EXPECT_EQ(qvfiles::MoveFile(dir / "missing", dir / "c", kGoOn).error, ENOENT);
}

// On one file system too, both names that a move cut short can leave (the new name synced, the old
// one's removal not) finish the move when they hold the same bytes: the copy at `to` stays, the
// original goes and both folders are synced; a failed sync of the kept copy's folder keeps the
// original for the next try.
// Anything else at `to` still refuses the move.
TEST(DurableFilesTest, AMoveOntoTheSameBytesOnOneFileSystemIsTheMoveDone) {
    struct Case {
        const char *name;
        std::string atTo;
        const char *failedSync;
        int error;
    };
    const std::string bytes = Bytes(3 << 20);
    std::string changed = bytes;
    changed[bytes.size() / 2] ^= 1;
    const Case cases[] = {
        {"the same bytes", bytes, "", 0},
        {"the same bytes, the kept folder's sync fails", bytes, "/kept", EIO},
        {"the same bytes, the waiting folder's sync fails", bytes, "/waiting", EIO},
        {"the same size, other bytes", changed, "", EEXIST},
        {"a part of them", bytes.substr(0, 1 << 20), "", EEXIST},
    };
    for (const Case &c : cases) {
        TempDir dir;
        fs::create_directory(dir / "waiting");
        fs::create_directory(dir / "kept");
        const fs::path from = dir / "waiting" / "j-1.zip";
        const fs::path to = dir / "kept" / "61.zip";
        WriteFile(from, bytes);
        WriteFile(to, c.atTo);
        const ino_t kept = Inode(to);
        qvfiles::MoveOutcome moved;
        {
            const FailedCall failing(*c.failedSync != '\0' ? "fsync" : "",
                                     dir.Path().string() + c.failedSync);
            moved = qvfiles::MoveFile(from, to, kGoOn);
        }
        EXPECT_EQ(moved.error, c.error) << c.name;
        EXPECT_EQ(moved.folderUnsynced, *c.failedSync != '\0') << c.name;
        EXPECT_EQ(Inode(to), kept) << c.name;
        EXPECT_TRUE(ReadFile(to) == c.atTo) << c.name;
        // The original goes only once the kept copy's folder is synced.
        const bool originalGone = c.error == 0 || std::string(c.failedSync) == "/waiting";
        EXPECT_EQ(fs::exists(from), !originalGone) << c.name;
        if (!originalGone && c.error != EEXIST) {
            EXPECT_EQ(qvfiles::MoveFile(from, to, kGoOn).error, 0) << c.name;
            EXPECT_FALSE(fs::exists(from)) << c.name;
            EXPECT_EQ(Inode(to), kept) << c.name;
        }
    }
}

// The written file has the permissions asked for, whatever the process's umask, whether it is new
// or replaces one with others.
TEST(DurableFilesTest, ADurableWriteGivesTheFileThePermissionsAskedFor) {
    const mode_t saved = ::umask(077);
    for (const mode_t mode : {mode_t(0600), mode_t(0644), mode_t(0640), mode_t(0400)})
        for (const bool replacing : {false, true}) {
            TempDir dir;
            if (replacing)
                WriteFile(dir / "qv.crt", "old");
            const qvfiles::WriteOutcome outcome = qvfiles::WriteFileDurably(dir / "qv.crt", "new\n", mode);
            EXPECT_EQ(outcome.error, 0) << outcome.step;
            struct stat status {};
            ASSERT_EQ(::lstat((dir / "qv.crt").c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, mode)
                << std::oct << mode << (replacing ? " replacing" : " new");
            EXPECT_EQ(ReadFile(dir / "qv.crt"), "new\n");
        }
    ::umask(saved);
}

// Folders are made with those missing above them, and each is synced with the one that holds it;
// a failed sync names the step and leaves none of the folders it made, so that the next try makes
// and syncs them anew. A folder already there is left as it was.
TEST(DurableFilesTest, MakingFoldersSyncsEachWithItsParentOrLeavesNoneMade) {
    struct Case {
        const char *name;
        const char *failedSync;
        qvfiles::WriteOutcome outcome;
    };
    const Case cases[] = {
        {"made and synced", "", {0, ""}},
        {"the innermost sync fails", "/Quorvanta/token", {EIO, "syncing the folder"}},
        {"the sync of the folder above fails", "/share$", {EIO, "syncing the folder"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        fs::create_directory(dir / "share");
        WriteFile(dir / "share" / "theirs", "theirs");
        const fs::path token = dir / "share" / "Quorvanta" / "token";
        qvfiles::WriteOutcome outcome;
        {
            const FailedCall failing(*c.failedSync != '\0' ? "fsync" : "", c.failedSync);
            outcome = qvfiles::MakeFoldersDurably(token);
            EXPECT_EQ(failing.Failed(), *c.failedSync != '\0' ? 1 : 0) << c.name;
        }
        EXPECT_EQ(outcome.error, c.outcome.error) << c.name;
        EXPECT_STREQ(outcome.step, c.outcome.step) << c.name;
        EXPECT_EQ(fs::is_directory(token), c.outcome.error == 0) << c.name;
        EXPECT_EQ(Items(dir / "share"), c.outcome.error == 0
                                            ? std::vector<std::string>({"Quorvanta", "theirs"})
                                            : std::vector<std::string>({"theirs"}))
            << c.name;
        EXPECT_EQ(qvfiles::MakeFoldersDurably(token).error, 0) << c.name;
        EXPECT_TRUE(fs::is_directory(token)) << c.name;
    }
}

// Each step that fails is named with the system's reason, and the record at the path stays as it
// was with no temporary file beside it, or, when only the folder's sync failed, is in place.
TEST(DurableFilesTest, AFailedStepOfADurableWriteIsNamedAndLeavesTheOldRecordOrNone) {
    struct Case {
        const char *name;
        const char *call;
        bool onFolder;
        std::optional<std::string> before;
        const char *step;
    };
    const Case cases[] = {
        {"new, write", "write", true, std::nullopt, "writing"},
        {"new, file sync", "fdatasync", true, std::nullopt, "syncing"},
        {"new, link", "linkat", false, std::nullopt, "naming"},
        {"new, folder sync", "fsync", true, std::nullopt, "syncing the folder of"},
        {"replacing, write", "write", true, "old", "writing"},
        {"replacing, file sync", "fdatasync", true, "old", "syncing"},
        {"replacing, rename", "renameat2", false, "old", "naming"},
        {"replacing, folder sync", "fsync", true, "old", "syncing the folder of"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const fs::path record = dir / "j-1";
        if (c.before)
            WriteFile(record, *c.before);
        qvfiles::WriteOutcome outcome;
        {
            const FailedCall failing(c.call, c.onFolder ? dir.Path() : record);
            outcome = qvfiles::WriteFileDurably(record, "1001/.unpacking-5eed");
            EXPECT_EQ(failing.Failed(), 1) << c.name;
        }
        EXPECT_EQ(outcome.error, EIO) << c.name;
        EXPECT_STREQ(outcome.step, c.step) << c.name;
        const bool placed = std::string(c.step) == "syncing the folder of";
        const std::optional<std::string> expected = placed ? "1001/.unpacking-5eed" : c.before;
        EXPECT_EQ(Items(dir.Path()),
                  expected ? std::vector<std::string>({"j-1"}) : std::vector<std::string>())
            << c.name;
        if (expected) {
            EXPECT_EQ(ReadFile(record), *expected) << c.name;
        }
    }
}

// A link at the path is replaced by the record, and what it points to stays as it was.
TEST(DurableFilesTest, ADurableWriteReplacesALinkWithoutFollowingIt) {
    TempDir dir;
    WriteFile(dir / "target", "theirs");
    fs::create_symlink(dir / "target", dir / "j-1");
    const qvfiles::WriteOutcome outcome = qvfiles::WriteFileDurably(dir / "j-1", "c-0001");
    EXPECT_EQ(outcome.error, 0) << outcome.step;
    EXPECT_FALSE(fs::is_symlink(dir / "j-1"));
    EXPECT_EQ(ReadFile(dir / "j-1"), "c-0001");
    EXPECT_EQ(ReadFile(dir / "target"), "theirs");
    EXPECT_EQ(Items(dir.Path()), std::vector<std::string>({"j-1", "target"}));
}

// What a move killed after its copy took the name leaves, or one killed while a partial copy was
// there: the move finishes with the whole file at `to` and nothing at from.
TEST_F(DurableMoveAcrossTest, FinishesAMoveThatWasInterruptedWithAWholeOrPartialCopy) {
    struct Case {
        const char *name;
        std::optional<std::string> atTo;
        bool keptAsItWas;
    };
    const std::string bytes = Bytes(3 << 20);
    std::string changed = bytes;
    changed[bytes.size() - 1] ^= 1;
    const Case cases[] = {
        {"nothing there", std::nullopt, false},
        {"a whole copy", bytes, true},
        {"a partial copy", bytes.substr(0, 1 << 20), false},
        {"a copy of the same size that differs", changed, false},
        {"an empty file", "", false},
    };
    for (const Case &c : cases) {
        const fs::path from = here / "archive.zip";
        const fs::path to = *there / "61.zip";
        WriteFile(from, bytes);
        fs::remove(to);
        if (c.atTo)
            WriteFile(to, *c.atTo);
        const ino_t before = Inode(to);
        EXPECT_EQ(qvfiles::MoveFile(from, to, kGoOn).error, 0) << c.name;
        EXPECT_FALSE(fs::exists(from)) << c.name;
        EXPECT_TRUE(ReadFile(to) == bytes) << c.name;
        EXPECT_EQ(Inode(to) == before, c.keptAsItWas) << c.name;
        EXPECT_EQ(Items(there->Path()), std::vector<std::string>({"61.zip"})) << c.name;
    }
}

// A copy that the disk does not take whole fails with the system's reason and leaves nothing at
// `to`, not even a temporary file; the original stays.
TEST_F(DurableMoveAcrossTest, AFailedCopyGivesTheSystemsReasonAndLeavesOnlyTheOriginal) {
    const std::string bytes = Bytes(3 << 20);
    WriteFile(here / "archive.zip", bytes);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    const qvfiles::MoveOutcome moved = qvfiles::MoveFile(here / "archive.zip", *there / "61.zip", kGoOn);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    EXPECT_EQ(moved.error, EFBIG);
    EXPECT_FALSE(moved.folderUnsynced);
    EXPECT_TRUE(ReadFile(here / "archive.zip") == bytes);
    EXPECT_EQ(Items(there->Path()), std::vector<std::string>());

    const std::atomic_bool stop{true};
    EXPECT_EQ(qvfiles::MoveFile(here / "archive.zip", *there / "61.zip", stop).error, ECANCELED);
    EXPECT_EQ(Items(there->Path()), std::vector<std::string>());
}

// A copy that took its name before the run was cut short, maybe before its folder's sync: the
// move that finishes it syncs that folder before it removes the original, and a failed sync keeps
// the original until a later move succeeds.
TEST_F(DurableMoveAcrossTest, FinishingWithACopyAlreadyThereSyncsItsFolderFirst) {
    const std::string bytes = Bytes(1 << 20);
    WriteFile(here / "archive.zip", bytes);
    WriteFile(*there / "61.zip", bytes);
    const ino_t kept = Inode(*there / "61.zip");
    {
        const FailedCall failing("fsync", there->Path());
        const qvfiles::MoveOutcome moved = qvfiles::MoveFile(here / "archive.zip", *there / "61.zip", kGoOn);
        EXPECT_EQ(moved.error, EIO);
        EXPECT_TRUE(moved.folderUnsynced);
        EXPECT_EQ(failing.Failed(), 1);
    }
    EXPECT_TRUE(ReadFile(here / "archive.zip") == bytes);

    EXPECT_EQ(qvfiles::MoveFile(here / "archive.zip", *there / "61.zip", kGoOn).error, 0);
    EXPECT_FALSE(fs::exists(here / "archive.zip"));
    EXPECT_EQ(Inode(*there / "61.zip"), kept);
    EXPECT_TRUE(ReadFile(*there / "61.zip") == bytes);
}

// An original that cannot be removed after a good copy is a failure, with both files left; the
// next move, once removal works, finishes without copying again.
TEST_F(DurableMoveAcrossTest, AnOriginalThatCannotBeRemovedFailsTheMoveUntilItCanBe) {
    const fs::path folder = here / "waiting";
    fs::create_directory(folder);
    const std::string bytes = Bytes(1 << 20);
    WriteFile(folder / "archive.zip", bytes);
    if (!SetAppendOnly(folder, true))
        GTEST_SKIP() << "the file system of " << here.Path() << " has no append-only folders";
    const qvfiles::MoveOutcome moved = qvfiles::MoveFile(folder / "archive.zip", *there / "61.zip", kGoOn);
    SetAppendOnly(folder, false);
    EXPECT_EQ(moved.error, EPERM);
    EXPECT_FALSE(moved.folderUnsynced);
    EXPECT_TRUE(ReadFile(folder / "archive.zip") == bytes);
    EXPECT_TRUE(ReadFile(*there / "61.zip") == bytes);
    const ino_t copied = Inode(*there / "61.zip");

    EXPECT_EQ(qvfiles::MoveFile(folder / "archive.zip", *there / "61.zip", kGoOn).error, 0);
    EXPECT_FALSE(fs::exists(folder / "archive.zip"));
    EXPECT_EQ(Inode(*there / "61.zip"), copied);
}
