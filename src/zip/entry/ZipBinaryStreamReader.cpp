#include "zip/entry/ZipBinaryStreamReader.h"

#include <algorithm>

namespace qvzip {

size_t ZipBinaryStreamReader::Read(uint8_t *buffer, size_t n) {
    const size_t want = size_t(std::min<uint64_t>(n, remaining_));
    const size_t early = std::min(want, prefetched.size());
    std::copy_n(prefetched.begin(), early, buffer);
    prefetched = prefetched.subspan(early);
    const size_t got = early + (want > early ? file.ReadAt(offset + early, buffer + early, want - early) : 0);
    offset += got;
    // A file that ends inside the range ends the range.
    remaining_ = got < want ? 0 : remaining_ - got;
    return got;
}

} // namespace qvzip
