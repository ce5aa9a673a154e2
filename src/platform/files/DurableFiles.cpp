#include "platform/files/DurableFiles.h"

#include "platform/files/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qvfiles {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyPiece = size_t{4} << 20;
constexpr size_t kComparePiece = size_t{1} << 20;
// The step of a write that failed only in its folder's sync, after the file took its name.
constexpr const char *kSyncingTheFolderOf = "syncing the folder of";

int WriteAll(int to, const char *data, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(to, data, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        data += written;
        n -= size_t(written);
    }
    return 0;
}

// Reads up to n bytes, at offset or else from the file's position, fewer only at the end of the
// file; -1 with errno set on an error.
ssize_t ReadFully(int from, char *data, size_t n, off_t offset = -1) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = offset < 0 ? ::read(from, data + done, n - done)
                                       : ::pread(from, data + done, n - done, offset + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += size_t(got);
    }
    return ssize_t(done);
}

int ReadAndWrite(int from, int to, const std::atomic_bool *stop) {
    std::vector<char> buffer(kCopyPiece);
    for (;;) {
        if (stop && *stop)
            return ECANCELED;
        const ssize_t n = ReadFully(from, buffer.data(), buffer.size());
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (const int error = WriteAll(to, buffer.data(), size_t(n)); error != 0)
            return error;
    }
}

// True when the regular file at path holds the same bytes as the open file source. Anything that
// cannot be read counts as different.
bool SameBytes(int source, const fs::path &path) {
    const FileDescriptor other(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat mine {
    }, theirs{};
    if (!other.Valid() || ::fstat(source, &mine) != 0 || ::fstat(other.Get(), &theirs) != 0 ||
        !S_ISREG(theirs.st_mode) || mine.st_size != theirs.st_size)
        return false;
    std::vector<char> a(kComparePiece);
    std::vector<char> b(kComparePiece);
    for (off_t offset = 0;; offset += off_t(kComparePiece)) {
        const ssize_t n = ReadFully(source, a.data(), a.size(), offset);
        const ssize_t m = ReadFully(other.Get(), b.data(), b.size(), offset);
        if (n < 0 || n != m || std::memcmp(a.data(), b.data(), size_t(n)) != 0)
            return false;
        if (n == 0)
            return true;
    }
}

// A new file beside `to`: one that has no name yet when unnamed is allowed and the file system
// has such files, so that nothing is left behind when the process dies; else one under a hidden
// temporary name, which `name` then holds. Its descriptor, or -1 with errno set.
int MakeTemporary(const fs::path &to, std::string &name, bool unnamedAllowed) {
    const fs::path parent = to.parent_path().empty() ? fs::path(".") : to.parent_path();
    const int unnamed =
        unnamedAllowed ? ::open(parent.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR) : -1;
    if (unnamed >= 0)
        return unnamed;
    name = (parent / ("." + to.filename().string() + ".XXXXXX")).string();
    return ::mkostemp(name.data(), O_CLOEXEC);
}

// Gives the synced temporary file the name `to`, replacing whatever is there: a named one in one
// step, an unnamed one after the item there is removed.
int NameTemporary(const FileDescriptor &copy, const std::string &name, const fs::path &to) {
    if (!name.empty())
        return ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, to.c_str(), 0) == 0 ? 0 : errno;
    if (::unlink(to.c_str()) != 0 && errno != ENOENT)
        return errno;
    const std::string self = "/proc/self/fd/" + std::to_string(copy.Get());
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Syncs the temporary file written beside `to` with sync, gives it the name `to` and syncs the
// folder; a temporary name is removed when the file does not get its own.
WriteOutcome PutInPlace(FileDescriptor &file, const std::string &name, const fs::path &to, int (*sync)(int)) {
    WriteOutcome outcome;
    if (sync(file.Get()) != 0)
        outcome = {errno, "syncing"};
    else if (const int error = NameTemporary(file, name, to); error != 0)
        outcome = {error, "naming"};
    else if (const int closing = file.Close(); closing != 0)
        outcome = {closing, "closing"};
    else if (const int syncing = SyncFolderOf(to); syncing != 0)
        return {syncing, kSyncingTheFolderOf};
    if (outcome.error != 0 && !name.empty())
        ::unlink(name.c_str());
    return outcome;
}

// Writes a copy of source beside `to`, syncs it and gives it the name `to`.
WriteOutcome CopyIntoPlace(int source, const fs::path &to, const std::atomic_bool &stop) {
    struct stat status {};
    if (::fstat(source, &status) != 0)
        return {errno, "copying"};
    std::string name;
    FileDescriptor copy(MakeTemporary(to, name, true));
    if (!copy.Valid())
        return {errno, "copying"};
    int error = CopyContents(source, copy.Get(), &stop);
    if (error == 0 && ::fchmod(copy.Get(), status.st_mode & 07777) != 0)
        error = errno;
    if (error != 0) {
        if (!name.empty())
            ::unlink(name.c_str());
        return {error, "copying"};
    }
    return PutInPlace(copy, name, to, ::fsync);
}

// The folder at path and those above it that are missing, innermost first; error when one cannot be
// looked at, or when the nearest item that exists is not a folder.
std::vector<fs::path> MissingFolders(const fs::path &path, int &error) {
    std::vector<fs::path> missing;
    std::error_code absolute;
    fs::path at = fs::absolute(path, absolute).lexically_normal();
    if (absolute) {
        error = absolute.value();
        return missing;
    }
    if (!at.has_filename())
        at = at.parent_path();
    struct stat status {};
    for (; ::stat(at.c_str(), &status) != 0; at = at.parent_path()) {
        if (errno != ENOENT) {
            error = errno;
            return missing;
        }
        missing.push_back(at);
        if (at == at.parent_path())
            return missing;
    }
    // The nearest item that exists must be a folder for the missing ones to be made in it.
    if (!S_ISDIR(status.st_mode))
        error = ENOTDIR;
    return missing;
}

void RemoveFolders(const std::vector<fs::path> &innermostFirst) {
    for (const fs::path &folder : innermostFirst)
        ::rmdir(folder.c_str());
}

} // namespace

std::string Describe(const WriteOutcome &outcome, const fs::path &path) {
    return std::string(outcome.step) + ' ' + path.string() + ": " + std::strerror(outcome.error);
}

int SyncItem(const fs::path &path) {
    FileDescriptor item(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!item.Valid() || ::fsync(item.Get()) != 0)
        return errno;
    return item.Close();
}

int SyncFolderOf(const fs::path &path) {
    const fs::path parent = path.parent_path();
    return SyncItem(parent.empty() ? fs::path(".") : parent);
}

WriteOutcome SyncData(int fd) {
    if (::fdatasync(fd) != 0)
        return {errno, "syncing"};
    return {};
}

int SyncFileSystem(const fs::path &path) {
    const FileDescriptor item(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return item.Valid() && ::syncfs(item.Get()) == 0 ? 0 : errno;
}

int RenameNoReplace(const fs::path &from, const fs::path &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without the no-replace flag gets a check just before a plain rename.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0)
        return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int CopyContents(int from, int to, const std::atomic_bool *stop) {
    if (::ioctl(to, FICLONE, from) == 0)
        return 0;
    bool copiedAny = false;
    for (;;) {
        if (stop && *stop)
            return ECANCELED;
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kCopyPiece, 0);
        if (n == 0)
            return 0;
        if (n > 0) {
            copiedAny = true;
            continue;
        }
        if (errno == EINTR)
            continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
        if (copiedAny || !unsupported)
            return errno;
        return ReadAndWrite(from, to, stop);
    }
}

WriteOutcome WriteFileDurably(const fs::path &path, std::string_view bytes, mode_t mode) {
    struct stat status {};
    // An item there is replaced in one step, through a named temporary file.
    const bool taken = ::lstat(path.c_str(), &status) == 0;
    std::string name;
    FileDescriptor file(MakeTemporary(path, name, !taken));
    if (!file.Valid())
        return {errno, "creating a file beside"};
    WriteOutcome outcome;
    if (::fchmod(file.Get(), mode) != 0)
        outcome = {errno, "setting the permissions of"};
    else if (const int error = WriteAll(file.Get(), bytes.data(), bytes.size()); error != 0)
        outcome = {error, "writing"};
    if (outcome.error == 0)
        return PutInPlace(file, name, path, ::fdatasync);
    if (!name.empty())
        ::unlink(name.c_str());
    return outcome;
}

WriteOutcome MakeFoldersDurably(const fs::path &path) {
    int error = 0;
    const std::vector<fs::path> missing = MissingFolders(path, error);
    if (error != 0)
        return {error, "making the folder"};
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder)
        if (::mkdir(folder->c_str(), 0777) != 0 && errno != EEXIST) {
            const int making = errno;
            RemoveFolders(std::vector<fs::path>(missing.end() - (folder - missing.rbegin()), missing.end()));
            return {making, "making the folder"};
        }
    // Each folder is synced after the name made in it, innermost first, up to the folder that
    // held them all.
    for (const fs::path &folder : missing)
        error = error != 0 ? error : SyncItem(folder);
    if (error == 0 && !missing.empty())
        error = SyncFolderOf(missing.back());
    if (error == 0)
        return {};
    RemoveFolders(missing);
    return {error, "syncing the folder"};
}

MoveOutcome MoveFile(const fs::path &from, const fs::path &to, const std::atomic_bool &stop) {
    const auto folderSync = [](int error) { return MoveOutcome{error, error != 0}; };
    const int renaming = RenameNoReplace(from, to);
    if (renaming == 0) {
        const int error = SyncFolderOf(to);
        return folderSync(error != 0 || from.parent_path() == to.parent_path() ? error : SyncFolderOf(from));
    }
    if (renaming != EXDEV && renaming != EEXIST)
        return {renaming};
    const FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!source.Valid())
        return {errno};
    // The name or the copy that a move cut short gave `to` may lack its folder's sync.
    if (SameBytes(source.Get(), to)) {
        if (const int error = SyncFolderOf(to); error != 0)
            return folderSync(error);
    } else if (renaming == EEXIST) {
        return {EEXIST};
    } else if (const WriteOutcome placing = CopyIntoPlace(source.Get(), to, stop); placing.error != 0) {
        return {placing.error, std::string_view(placing.step) == kSyncingTheFolderOf};
    }
    if (::unlink(from.c_str()) != 0)
        return {errno};
    return folderSync(SyncFolderOf(from));
}

} // namespace qvfiles
