/*
 * Opens a path and keeps the descriptor only when fstat shows a regular file, so no caller gets a
 * folder, FIFO or device.
 */
#include "platform/files/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvfiles {

std::optional<OpenRegularFileResult> OpenRegularFile(const std::filesystem::path &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        // Saved before close, which may change errno; 0 marks an item that opened but is not a
        // regular file.
        const int error = statted ? 0 : errno;
        ::close(fd);
        errno = error;
        return std::nullopt;
    }
    return OpenRegularFileResult{fd, static_cast<uint64_t>(st.st_size)};
}

} // namespace qvfiles
