/*
 * Opens a regular file for reading by offset and fills byte ranges from it; OpenRegularFile
 * rejects anything that is not a regular file, and ReadAt loops over pread until the range is full
 * or the file ends.
 */
#include "platform/files/ReadOnlyFile.h"

#include "platform/files/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace qvfiles {

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::filesystem::path &path) {
    auto file = OpenRegularFile(path, O_RDONLY);
    if (!file)
        return nullptr;
    ::posix_fadvise(file->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<ReadOnlyFile>(new ReadOnlyFile(file->fd, file->size));
}

ReadOnlyFile::~ReadOnlyFile() {
    ::close(fd_);
}

size_t ReadOnlyFile::ReadAt(uint64_t offset, void *buffer, size_t n) const {
    auto *out = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < n) {
        // pread takes its offset on each call, so reads share no position; a short read continues
        // at offset plus done, EINTR retries, and 0 means end of file, so asking for 10 bytes 4
        // before the end returns 4.
        const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "reading the archive");
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

} // namespace qvfiles
