#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qvzip {

class ZipEntry;

// Tells every entry where the space of its local header and data ends: at the next local header
// in the file, else at the end of the file. An entry whose local
// header an entry earlier in the directory has already is marked as sharing it. Extraction then
// refuses data that runs into another entry and a shared local header that is not the library's
// own duplicate, so that a few bytes cannot be made to extract as many large files.
void MarkOverlappingEntries(const std::vector<std::shared_ptr<ZipEntry>> &entries, uint64_t fileSize);

} // namespace qvzip
