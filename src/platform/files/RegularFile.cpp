#include "platform/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvfiles {

std::optional<OpenRegularFileResult> OpenRegularFile(const std::filesystem::path &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenRegularFileResult{fd, static_cast<uint64_t>(st.st_size)};
}

} // namespace qvfiles
