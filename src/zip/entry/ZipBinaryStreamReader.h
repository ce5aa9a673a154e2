#pragma once

#include "platform/files/ReadOnlyFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qvzip {

// Serves a byte range of the archive file in pieces, front to back, without holding it whole.
// `prefetched` holds the range's first bytes when they have been read already.
class ZipBinaryStreamReader {
public:
    ZipBinaryStreamReader(const qvfiles::ReadOnlyFile &file, uint64_t offset, uint64_t count,
                          std::span<const uint8_t> prefetched = {})
        : file_(file), prefetched_(prefetched.first(std::min<uint64_t>(prefetched.size(), count))),
          offset_(offset), remaining_(count) {}

    // The next bytes, at most n; fewer only at the end of the range or of the file.
    size_t Read(uint8_t *buffer, size_t n);
    uint64_t Remaining() const { return remaining_; }

private:
    const qvfiles::ReadOnlyFile &file_;
    std::span<const uint8_t> prefetched_;
    uint64_t offset_;
    uint64_t remaining_;
};

} // namespace qvzip
