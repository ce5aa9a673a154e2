#include "ArchiveReplacement.h"

#include "platform/files/DurableFiles.h"
#include "platform/files/FileDescriptor.h"
#include "zip/archive/PrintableText.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The signals that end the process unless caught. Each first removes the working copy.
constexpr std::array kEndingSignals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                       SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                       SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
// The signals that stand for a failed write (to a closed pipe, past the file-size limit): ignored,
// so that the write fails with its reason instead and the command ends as failed. A closed
// stderr then costs no more than the lost messages.
constexpr std::array kWriteFailureSignals = {SIGPIPE, SIGXFSZ};

// What the signal handler removes. A handler may touch nothing but plain data and call only
// async-signal-safe functions, so the paths wait here as C strings; a process edits one archive.
char pendingFile[PATH_MAX];
char pendingFolder[PATH_MAX];
volatile sig_atomic_t pending = 0;

void RemovePendingAndEnd(int signal) {
    if (pending != 0) {
        ::unlink(pendingFile);
        ::rmdir(pendingFolder);
    }
    // The handler was reset on entry: raising again ends the process as the signal would have.
    ::raise(signal);
}

sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndingSignals)
        sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
    return set;
}

// Holds the ending signals back while it lives, so that the working copy's folder and what the
// handler knows of it are made and removed together.
class HeldSignals {
public:
    HeldSignals() {
        const sigset_t set = EndingSignals();
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    sigset_t previous_{};
};

// Installs the handler for the ending signals and ignores the write-failure ones, where they are
// not ignored already (a tool started in the background keeps ignoring SIGINT).
void WatchSignals() {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndEnd;
    action.sa_flags = SA_RESETHAND;
    action.sa_mask = EndingSignals();
    const auto replaceDefault = [](int signal, const struct sigaction &with) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL)
            ::sigaction(signal, &with, nullptr);
    };
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&action.sa_mask, signal) == 1)
            replaceDefault(signal, action);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : kWriteFailureSignals)
        replaceDefault(signal, ignore);
}

// Tells the handler what to remove; call with the ending signals held.
void RemoveOnSignal(const fs::path &file, const fs::path &folder) {
    if (file.native().size() >= PATH_MAX || folder.native().size() >= PATH_MAX)
        return;
    std::strcpy(pendingFile, file.c_str());
    std::strcpy(pendingFolder, folder.c_str());
    pending = 1;
}

// Gives the copy the archive's owner and group where the system allows it (root keeps both, an
// owner keeps a group of theirs), then the archive's mode, but never setuid or setgid for an
// owner or group that changed; that mode in `mode`. False with errno on failure.
bool KeepOwnerAndMode(int copy, const struct stat &archive, mode_t &mode) {
    if (::fchown(copy, archive.st_uid, archive.st_gid) != 0 &&
        ::fchown(copy, uid_t(-1), archive.st_gid) != 0 && errno != EPERM)
        return false;
    struct stat made {};
    if (::fstat(copy, &made) != 0)
        return false;
    mode = archive.st_mode & 07777;
    if (made.st_uid != archive.st_uid)
        mode &= ~mode_t{S_ISUID};
    if (made.st_gid != archive.st_gid)
        mode &= ~mode_t{S_ISGID};
    return ::fchmod(copy, mode) == 0;
}

} // namespace

ArchiveReplacement::~ArchiveReplacement() {
    if (folder_.empty() || committed_)
        return;
    const HeldSignals held;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    pending = 0;
}

bool ArchiveReplacement::Begin(const fs::path &archive, bool mayCreate, std::string &error) {
    archive_ = archive;
    const auto fail = [&](const std::string &what) {
        error = qvzip::PrintableText(archive.string()) + ": " + what + ": " + std::strerror(errno);
        return false;
    };
    const fs::path name = archive.filename();
    if (name.empty() || name == "." || name == "..") {
        error = qvzip::PrintableText(archive.string()) + ": not a file name";
        return false;
    }
    // A link to the archive stays: the file it leads to is edited.
    target_ = archive;
    struct stat link {};
    if (::lstat(archive.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code resolving;
        target_ = fs::canonical(archive, resolving);
        errno = resolving.value();
        if (resolving)
            return fail("opening the archive file failed");
    }
    source_.emplace(::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    replaces_ = source_->Valid();
    if (!replaces_ && errno == ENOENT && !mayCreate) {
        error = qvzip::PrintableText(archive.string()) + ": no such archive";
        return false;
    }
    if (!replaces_ && errno != ENOENT)
        return fail("opening the archive file failed");
    struct stat status {};
    if (replaces_ && ::fstat(source_->Get(), &status) != 0)
        return fail("opening the archive file failed");
    if (replaces_ && !S_ISREG(status.st_mode)) {
        error = qvzip::PrintableText(archive.string()) + ": not a regular file";
        return false;
    }
    return true;
}

bool ArchiveReplacement::MakeWorkingFile(std::string &error) {
    const auto fail = [&](const std::string &what) {
        error = qvzip::PrintableText(archive_.string()) + ": " + what + ": " + std::strerror(errno);
        return false;
    };
    WatchSignals();
    {
        const HeldSignals held;
        std::string pattern = (target_.parent_path() / kWorkingFolderName).string() + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return fail("making a temporary folder beside it failed");
        folder_ = pattern;
        working_ = folder_ / target_.filename();
        RemoveOnSignal(working_, folder_);
    }
    if (!replaces_)
        return true;
    qvfiles::FileDescriptor copy(
        ::open(working_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!copy.Valid())
        return fail("copying it to a temporary file failed");
    struct stat status {};
    if (::fstat(source_->Get(), &status) != 0)
        return fail("copying it to a temporary file failed");
    if (const int copying = qvfiles::CopyContents(source_->Get(), copy.Get()); copying != 0)
        errno = copying;
    else if (KeepOwnerAndMode(copy.Get(), status, mode_) && copy.Close() == 0)
        return true;
    return fail("copying it to a temporary file failed");
}

ArchiveReplacement::Committed ArchiveReplacement::Commit(std::string &error) {
    const auto fail = [&](const std::string &what, int code) {
        error = qvzip::PrintableText(archive_.string()) + ": " + what + ": " + std::strerror(code);
        return Committed::No;
    };
    // A write by a process without the right to keep them clears setuid and setgid: the mode is
    // given again once the copy is written.
    if (replaces_ && ::chmod(working_.c_str(), mode_) != 0)
        return fail("giving the new archive the old one's permissions failed", errno);
    if (const int syncing = qvfiles::SyncItem(working_); syncing != 0)
        return fail("writing the new archive to disk failed", syncing);
    const int renaming = replaces_ ? (std::rename(working_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                                   : qvfiles::RenameNoReplace(working_, target_);
    if (renaming != 0)
        return fail("putting the new archive in place failed", renaming);
    committed_ = true;
    // The flush of the folder below covers the removal too.
    RemoveEmptiedFolder();
    if (const int syncing = qvfiles::SyncFolderOf(target_); syncing != 0) {
        fail("the archive was written, but writing its folder to disk failed", syncing);
        return Committed::NotOnDisk;
    }
    return Committed::Yes;
}

void ArchiveReplacement::RemoveEmptiedFolder() {
    const HeldSignals held;
    pending = 0;
    if (::rmdir(folder_.c_str()) != 0)
        leftBehind_ = qvzip::PrintableText(archive_.string()) +
                      ": the archive was written, but its emptied temporary folder " +
                      qvzip::PrintableText(folder_.string()) +
                      " could not be removed and is left: " + std::strerror(errno);
}
