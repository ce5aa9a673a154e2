/*
 * Writes a regular file through a POSIX descriptor and counts the bytes it was given in written,
 * which Flush and Close compare with the file's length. Open, or Create for a new file, must come
 * first; Write, Skip and Flush throw on a closed writer. error and the first error number stay set
 * until ClearError or the next Open.
 */
#include "zip/entry/FileWriter.h"

#include "zip/archive/ZipExceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvzip {

FileWriter::FileWriter(qvfiles::FolderItem file) : f(std::move(file)) {}

FileWriter::~FileWriter() {
    Close();
}

bool FileWriter::Open() {
    if (fd >= 0)
        return true;
    created = false;
    error = false;
    systemError = 0;
    // The mode 0666 is narrowed by the process umask.
    fd = ::open(f.Path().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat st {};
    const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
    if (!opened)
        FailWith(errno);
    // Anything but a regular file at the name is no failure of the system, but no place for data.
    if (!opened || !S_ISREG(st.st_mode)) {
        error = true;
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return false;
    }
    written = 0;
    // A file that is empty already is not truncated: on ext4 truncating a file makes its next
    // close wait for the data to be allocated.
    return st.st_size == 0 || ::ftruncate(fd, 0) == 0 || FailWith(errno);
}

bool FileWriter::Create() {
    if (fd >= 0)
        return false;
    fd = ::open(f.Path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    written = 0;
    created = fd >= 0;
    systemError = created ? 0 : errno;
    return created;
}

bool FileWriter::Write(std::string_view data) {
    if (fd < 0)
        throw RuntimeException("the file writer is not open");
    // The count grows before writing, so after a failed write the file is shorter than written and
    // Close fails too.
    written += data.size();
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without an error is recorded as EIO, so the loop cannot spin.
        if (n <= 0)
            return FailWith(n < 0 ? errno : EIO);
        data.remove_prefix(size_t(n));
    }
    return true;
}

bool FileWriter::Skip(int64_t n) {
    if (fd < 0)
        throw RuntimeException("the file writer is not open");
    // Skipping past the end grows the file first: with 100 bytes written and Skip(50), the file is
    // set to 150 bytes of which the last 50 read as zeros, and the position moves on by 50.
    written += uint64_t(n);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (uint64_t(st.st_size) < written && ::ftruncate(fd, off_t(written)) != 0) ||
        ::lseek(fd, off_t(n), SEEK_CUR) < 0)
        FailWith(errno);
    return !error;
}

bool FileWriter::Flush() {
    if (fd < 0)
        throw RuntimeException("the file writer is not open");
    // Flush only compares the length; it does not sync the data to disk.
    if (!LengthMatches())
        error = true;
    return !error;
}

bool FileWriter::Close() {
    if (fd < 0)
        return true;
    if (!created && !LengthMatches())
        error = true;
    if (::close(fd) != 0)
        FailWith(errno);
    fd = -1;
    return !error;
}

void FileWriter::GetErrorDescription(int &code, std::string &text) const {
    code = error ? -1 : 0;
    text = error ? "open or write error" : "";
}

bool FileWriter::FailWith(int errorNumber) {
    error = true;
    if (systemError == 0)
        systemError = errorNumber;
    return false;
}

bool FileWriter::LengthMatches() const {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && uint64_t(st.st_size) == written;
}

} // namespace qvzip
