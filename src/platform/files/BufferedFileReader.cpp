/*
 * Reads go through one fixed buffer laid over a ReadOnlyFile, refilled at the offset just past
 * what was consumed. Read copies from the buffer and refills it when it runs dry; ReadString is
 * Read into a string, trimmed to what arrived.
 */
#include "platform/files/BufferedFileReader.h"

#include <algorithm>
#include <cstring>

namespace qvfiles {

BufferedFileReader::BufferedFileReader(const ReadOnlyFile &file, uint64_t offset, size_t bufferSize)
    : file_(file), buffer_(bufferSize), bufferStart_(offset) {}

bool BufferedFileReader::Refill() {
    // Moving the window past everything consumed keeps Position, bufferStart_ + used_, the same
    // across a refill.
    bufferStart_ += used_;
    used_ = 0;
    filled_ = file_.ReadAt(bufferStart_, buffer_.data(), buffer_.size());
    return filled_ > 0;
}

size_t BufferedFileReader::Read(void *out, size_t n) {
    auto *to = static_cast<uint8_t *>(out);
    size_t done = 0;
    while (done < n) {
        // A refill that brings no bytes ends the loop, so the count is short only at the file's
        // end or on a failed read.
        if (used_ == filled_ && !Refill())
            break;
        const size_t piece = std::min(n - done, filled_ - used_);
        std::memcpy(to + done, buffer_.data() + used_, piece);
        used_ += piece;
        done += piece;
    }
    return done;
}

bool BufferedFileReader::ReadString(std::string &out, size_t n) {
    out.resize(n);
    const size_t got = Read(out.data(), n);
    out.resize(got);
    return got == n;
}

} // namespace qvfiles
