#pragma once

#include "platform/files/ReadOnlyFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace qvfiles {

// A regular file opened for reading and writing by offset, with its length settable. Writes
// never move a shared position. A read-only view of the same open file serves the readers that
// take a ReadOnlyFile.
class WritableFile {
public:
    // Opens an existing regular file; nothing when there is none or it cannot be opened for
    // writing. Links are not followed.
    static std::unique_ptr<WritableFile> Open(const std::filesystem::path &path);
    // Creates a new empty file; nothing when anything exists at the path already.
    static std::unique_ptr<WritableFile> Create(const std::filesystem::path &path);
    ~WritableFile();
    WritableFile(const WritableFile &) = delete;
    WritableFile &operator=(const WritableFile &) = delete;

    // Writes all n bytes at offset; false when the file did not take them all.
    bool WriteAt(uint64_t offset, const void *data, size_t n);
    // Reads up to n bytes at offset; fewer only at the end of the file. An I/O error raises
    // std::system_error.
    size_t ReadAt(uint64_t offset, void *buffer, size_t n) const;
    bool SetLength(uint64_t length);
    // The system's error number of the first write or change of length that failed; 0 when none.
    int Error() const { return error_; }
    // The file's current length; an I/O error raises std::system_error.
    uint64_t Length() const;
    // True when `path` names this very file (a link at the path is not followed).
    bool IsFileAt(const std::filesystem::path &path) const;
    // A read-only view of this very file (not of whatever the path names now).
    std::unique_ptr<ReadOnlyFile> ReadOnlyView() const;

private:
    explicit WritableFile(int fd) : fd_(fd) {}
    static std::unique_ptr<WritableFile> OpenWith(const std::filesystem::path &path, int flags);
    // Notes the error of a failed write or change of length; false.
    bool Failed(int error);
    int fd_;
    int error_ = 0;
};

} // namespace qvfiles
