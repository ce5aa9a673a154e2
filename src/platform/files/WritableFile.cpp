/*
 * Opens regular files for reading and writing by offset, refusing a link at the path. WriteAt and
 * SetLength report failure by returning false and record the first error number for Error; ReadAt
 * and Length raise std::system_error instead. IsFileAt and ReadOnlyView tie the open descriptor
 * back to paths.
 */
#include "platform/files/WritableFile.h"

#include "platform/files/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qvfiles {

std::unique_ptr<WritableFile> WritableFile::Open(const std::filesystem::path &path) {
    return OpenWith(path, O_RDWR);
}

std::unique_ptr<WritableFile> WritableFile::Create(const std::filesystem::path &path) {
    // O_EXCL with O_CREAT fails when anything exists at the path, a dangling link included.
    return OpenWith(path, O_RDWR | O_CREAT | O_EXCL);
}

std::unique_ptr<WritableFile> WritableFile::OpenWith(const std::filesystem::path &path, int flags) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    auto file = OpenRegularFile(path, flags | O_NOFOLLOW);
    if (!file)
        return nullptr;
    return std::unique_ptr<WritableFile>(new WritableFile(file->fd));
}

WritableFile::~WritableFile() {
    ::close(fd_);
}

bool WritableFile::WriteAt(uint64_t offset, const void *data, size_t n) {
    const auto *in = static_cast<const char *>(data);
    size_t done = 0;
    while (done < n) {
        // pwrite may take fewer bytes than asked: when it takes 3 of 10, the next call writes the
        // other 7 at offset plus 3.
        const ssize_t put = ::pwrite(fd_, in + done, n - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without an error is a device that takes no more.
        if (put <= 0)
            return Failed(put < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(put);
    }
    return true;
}

size_t WritableFile::ReadAt(uint64_t offset, void *buffer, size_t n) const {
    auto *out = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "reading the archive");
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool WritableFile::SetLength(uint64_t length) {
    // Failed returns false, so this is true on success and false, with the error recorded,
    // otherwise.
    return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 || Failed(errno);
}

bool WritableFile::Failed(int error) {
    // Only the first error is kept; later failures leave it unchanged.
    if (error_ == 0)
        error_ = error;
    return false;
}

uint64_t WritableFile::Length() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw std::system_error(errno, std::generic_category(), "measuring the archive");
    return static_cast<uint64_t>(st.st_size);
}

bool WritableFile::IsFileAt(const std::filesystem::path &path) const {
    struct stat mine {
    }, there{};
    // Equal device and inode numbers mean the same file; lstat keeps a link at the path from
    // matching the file it points to.
    return ::fstat(fd_, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
           mine.st_ino == there.st_ino;
}

// Opening the descriptor's /proc entry reaches the open file itself, even when the path has
// been renamed or replaced since.
std::unique_ptr<ReadOnlyFile> WritableFile::ReadOnlyView() const {
    return ReadOnlyFile::Open("/proc/self/fd/" + std::to_string(fd_));
}

} // namespace qvfiles
