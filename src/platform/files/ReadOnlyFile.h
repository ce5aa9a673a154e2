#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace qvfiles {

// A regular file opened for reading by offset. Reads never move a shared position, so several
// readers may take pieces of one file in any order.
class ReadOnlyFile {
public:
    // Nothing when the path names no regular file that can be opened for reading, with errno set
    // as OpenRegularFile sets it.
    static std::unique_ptr<ReadOnlyFile> Open(const std::filesystem::path &path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    uint64_t Size() const { return size_; }
    // Reads up to n bytes at offset; fewer only at the end of the file. An I/O error raises
    // std::system_error.
    size_t ReadAt(uint64_t offset, void *buffer, size_t n) const;

private:
    ReadOnlyFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    uint64_t size_;
};

} // namespace qvfiles
