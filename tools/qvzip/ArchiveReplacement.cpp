#include "ArchiveReplacement.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyPiece = size_t{4} << 20;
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

bool WriteAll(int to, const char *data, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(to, data, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        n -= size_t(written);
    }
    return true;
}

bool ReadAndWrite(int from, int to) {
    std::vector<char> buffer(kCopyPiece);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!WriteAll(to, buffer.data(), size_t(n)))
            return false;
    }
}

// Copies the whole of `from` into the empty `to`: by sharing extents where the file system can,
// else in the kernel with copy_file_range, in pieces so that the copy's progress shows, else by
// reading and writing.
bool CopyContents(int from, int to) {
    if (::ioctl(to, FICLONE, from) == 0)
        return true;
    bool copiedAny = false;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kCopyPiece, 0);
        if (n == 0)
            return true;
        if (n > 0) {
            copiedAny = true;
            continue;
        }
        if (errno == EINTR)
            continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
        if (copiedAny || !unsupported)
            return false;
        return ReadAndWrite(from, to);
    }
}

// Owns a file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now, where a failure (a delayed write error) still matters.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool Flushed(const fs::path &path, int flags) {
    Descriptor file(::open(path.c_str(), flags | O_CLOEXEC));
    return file.Valid() && ::fsync(file.Get()) == 0 && file.Close();
}

// Renames only while nothing is at `to`; a file system without the no-replace flag gets a check
// just before a plain rename.
bool RenameNoReplace(const fs::path &from, const fs::path &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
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
    Descriptor source(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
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
    Descriptor copy(::open(working_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!copy.Valid() || !CopyContents(source.Get(), copy.Get()) ||
        ::fchmod(copy.Get(), status.st_mode & 07777) != 0 || !copy.Close())
        return fail("copying it to a temporary file failed");
    return true;
}

bool ArchiveReplacement::Commit(std::string &error) {
    const auto fail = [&](const std::string &what) {
        error = archive_.string() + ": " + what + ": " + std::strerror(errno);
        return false;
    };
    if (!Flushed(working_, O_RDONLY))
        return fail("writing the new archive to disk failed");
    if (replaces_ ? std::rename(working_.c_str(), archive_.c_str()) != 0
                  : !RenameNoReplace(working_, archive_))
        return fail("putting the new archive in place failed");
    committed_ = true;
    const fs::path parent = archive_.parent_path();
    if (!Flushed(parent.empty() ? "." : parent, O_RDONLY | O_DIRECTORY))
        return fail("the archive was written, but writing its folder to disk failed");
    return true;
}
