#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qvfiles {

struct OpenRegularFileResult {
    int fd;
    uint64_t size;
};

// Opens path with the given open(2) flags (close-on-exec and non-blocking added, so that a FIFO
// never blocks the open) and answers its descriptor and size when it names a regular file;
// nothing otherwise, with no descriptor left open and errno saying why: that of open(2) or
// fstat(2), or 0 for an item that is not a regular file.
std::optional<OpenRegularFileResult> OpenRegularFile(const std::filesystem::path &path, int flags);

} // namespace qvfiles
