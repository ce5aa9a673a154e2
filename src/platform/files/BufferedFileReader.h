#pragma once

#include "platform/files/ReadOnlyFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvfiles {

// Reads a file front to back from an offset through one buffer of fixed size, so that many small
// reads cost few system calls and memory does not depend on how far the reading goes.
class BufferedFileReader {
public:
    BufferedFileReader(const ReadOnlyFile &file, uint64_t offset, size_t bufferSize = 64 * 1024);

    // Copies the next n bytes to `out`; fewer only at the end of the file.
    size_t Read(void *out, size_t n);
    // The next n bytes as a string; false, with the string holding what there was, at the end of
    // the file.
    bool ReadString(std::string &out, size_t n);
    // The offset of the next byte to be read.
    uint64_t Position() const { return bufferStart_ + used_; }

private:
    bool Refill();

    const ReadOnlyFile &file_;
    std::vector<uint8_t> buffer_;
    uint64_t bufferStart_;
    size_t filled_ = 0;
    size_t used_ = 0;
};

} // namespace qvfiles
