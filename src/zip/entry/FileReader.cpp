/*
 * Reads a regular file through a POSIX descriptor. Open must succeed before Read or Skip, which
 * throw otherwise, and Close, which the destructor also runs, returns the reader to the closed
 * state.
 */
#include "zip/entry/FileReader.h"

#include "zip/archive/ZipExceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qvzip {

FileReader::FileReader(qvfiles::FolderItem file) : f(std::move(file)) {}

FileReader::~FileReader() {
    Close();
}

bool FileReader::Open() {
    if (fd >= 0)
        return true;
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps the open from waiting on
    // a FIFO, which the regular-file check then refuses.
    fd = ::open(f.Path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    systemError = fd < 0 || ::fstat(fd, &st) != 0 ? errno : 0;
    // A file that is not regular is an error with systemError 0, so SystemError gives no system
    // reason for it.
    error = systemError != 0 || !S_ISREG(st.st_mode);
    if (error && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!error)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return !error;
}

std::string FileReader::Read(size_t n) {
    if (fd < 0)
        throw RuntimeException("the file reader is not open");
    std::string bytes(n, '\0');
    size_t done = 0;
    // Short reads and EINTR are retried until n bytes are read or the file ends; at the end the
    // returned string is shorter.
    while (done < n) {
        const ssize_t got = ::read(fd, bytes.data() + done, n - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "reading a file");
        if (got == 0)
            break;
        done += size_t(got);
    }
    bytes.resize(done);
    return bytes;
}

bool FileReader::Skip(int64_t n) {
    if (fd < 0)
        throw RuntimeException("the file reader is not open");
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    const off_t target = here + off_t(n);
    if (here < 0 || target < 0 || ::lseek(fd, target, SEEK_SET) != target)
        error = true;
    return !error;
}

bool FileReader::Eof() const {
    if (fd < 0)
        return true;
    struct stat st {};
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    // A failed stat or seek also counts as the end.
    return ::fstat(fd, &st) != 0 || here < 0 || here >= st.st_size;
}

void FileReader::Close() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void FileReader::GetErrorDescription(int &code, std::string &text) const {
    code = error ? -1 : 0;
    text = error ? "open or read error" : "";
}

} // namespace qvzip
