#pragma once

#include "platform/files/ReadOnlyFile.h"

#include <cstdint>
#include <string>

namespace qvzip {

// What the end records say about the central directory. Other tools write a ZIP64 end record
// and its locator in front of the end record when an archive has more than 65,535 entries (the
// end record then counts 0xFFFF); its count, size and offset are the true ones.
struct ZipEndRecord {
    uint64_t count = 0;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;
    // The archive comment, raw; only what the file holds of it when it is cut short.
    std::string comment;
};

// Finds the end record nearest the end of the file and reads it with the ZIP64 end record when
// there is one. Nothing on success, else the text of the failure.
const char *ReadZipEndRecord(const qvfiles::ReadOnlyFile &file, ZipEndRecord &result);

} // namespace qvzip
