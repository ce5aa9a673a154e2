/*
 * Orders entries by local header offset, then gives each run of equal offsets the next larger
 * offset, or the file size, as its limit, marking all but the run's first as sharing.
 */
#include "zip/archive/EntryOverlap.h"

#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <utility>

namespace qvzip {

void MarkOverlappingEntries(const std::vector<std::shared_ptr<ZipEntry>> &entries, uint64_t fileSize) {
    // (local header offset, directory index), in file order; equal offsets in directory order.
    std::vector<std::pair<uint64_t, size_t>> byOffset;
    byOffset.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        byOffset.emplace_back(entries[i]->LocalHeaderOffset(), i);
    std::sort(byOffset.begin(), byOffset.end());

    for (size_t first = 0; first < byOffset.size();) {
        const uint64_t offset = byOffset[first].first;
        size_t next = first;
        while (next < byOffset.size() && byOffset[next].first == offset)
            ++next;
        // Offsets 0, 0 and 500 in a 900-byte file: both entries at 0 get 500 and the second is
        // marked sharing; the entry at 500 gets 900.
        const uint64_t limit = next < byOffset.size() ? byOffset[next].first : fileSize;
        for (size_t k = first; k < next; ++k)
            entries[byOffset[k].second]->z_setPlacement(limit, k > first);
        first = next;
    }
}

} // namespace qvzip
