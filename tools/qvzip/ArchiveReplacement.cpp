#include "ArchiveReplacement.h"

#include "platform/files/DurableFiles.h"
#include "platform/files/FileDescriptor.h"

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

constexpr std::array kInterruptions = {SIGINT, SIGTERM, SIGHUP};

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

// Installs the handler for the interruptions that are not ignored (a tool started in the
// background keeps ignoring them).
void WatchInterruptions(const fs::path &file, const fs::path &folder) {
    if (file.native().size() >= PATH_MAX || folder.native().size() >= PATH_MAX)
        return;
    std::strcpy(pendingFile, file.c_str());
    std::strcpy(pendingFolder, folder.c_str());
    pending = 1;
    struct sigaction action {};
    action.sa_handler = RemovePendingAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : kInterruptions) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL)
            ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

ArchiveReplacement::~ArchiveReplacement() {
    pending = 0;
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

bool ArchiveReplacement::Begin(const fs::path &archive, bool mayCreate, std::string &error) {
    archive_ = archive;
    const auto fail = [&](const std::string &what) {
        error = archive.string() + ": " + what + ": " + std::strerror(errno);
        return false;
    };
    const fs::path name = archive.filename();
    if (name.empty() || name == "." || name == "..") {
        error = archive.string() + ": not a file name";
        return false;
    }
    qvfiles::FileDescriptor source(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    replaces_ = source.Valid();
    if (!replaces_ && errno == ENOENT && !mayCreate) {
        error = archive.string() + ": no such archive";
        return false;
    }
    if (!replaces_ && errno != ENOENT)
        return fail("opening the archive file failed");
    struct stat status {};
    if (replaces_ && ::fstat(source.Get(), &status) != 0)
        return fail("opening the archive file failed");
    if (replaces_ && !S_ISREG(status.st_mode)) {
        error = archive.string() + ": not a regular file";
        return false;
    }
    std::string pattern = (archive.parent_path() / ".qvzip-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail("making a temporary folder beside it failed");
    folder_ = pattern;
    working_ = folder_ / name;
    WatchInterruptions(working_, folder_);
    if (!replaces_)
        return true;
    qvfiles::FileDescriptor copy(
        ::open(working_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!copy.Valid())
        return fail("copying it to a temporary file failed");
    if (const int copying = qvfiles::CopyContents(source.Get(), copy.Get()); copying != 0)
        errno = copying;
    else if (::fchmod(copy.Get(), status.st_mode & 07777) == 0 && copy.Close() == 0)
        return true;
    return fail("copying it to a temporary file failed");
    return true;
}

bool ArchiveReplacement::Commit(std::string &error) {
    const auto fail = [&](const std::string &what, int code) {
        error = archive_.string() + ": " + what + ": " + std::strerror(code);
        return false;
    };
    if (const int syncing = qvfiles::SyncItem(working_); syncing != 0)
        return fail("writing the new archive to disk failed", syncing);
    const int renaming = replaces_ ? (std::rename(working_.c_str(), archive_.c_str()) == 0 ? 0 : errno)
                                   : qvfiles::RenameNoReplace(working_, archive_);
    if (renaming != 0)
        return fail("putting the new archive in place failed", renaming);
    committed_ = true;
    if (const int syncing = qvfiles::SyncFolderOf(archive_); syncing != 0)
        return fail("the archive was written, but writing its folder to disk failed", syncing);
    return true;
}
