#pragma once

#include "platform/files/ReadOnlyFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qvzip {

// Serves a byte range of the archive file in pieces, front to back, without holding it whole.
// `firstBytes` holds the range's first bytes when they have been read already.
class ZipBinaryStreamReader {
public:
    ZipBinaryStreamReader(const qvfiles::ReadOnlyFile &archive, uint64_t start, uint64_t count,
                          std::span<const uint8_t> firstBytes = {})
        : file(archive), prefetched(firstBytes.first(std::min<uint64_t>(firstBytes.size(), count))),
          offset(start), remaining_(count) {}

    // The next bytes, at most n; fewer only at the end of the range or of the file.
    size_t Read(uint8_t *buffer, size_t n);
    uint64_t Remaining() const { return remaining_; }

private:
    const qvfiles::ReadOnlyFile &file;
    std::span<const uint8_t> prefetched;
    uint64_t offset;
    uint64_t remaining_;
};

} // namespace qvzip
