#pragma once

#include <cstdint>

namespace qvzip {

class ZipEntry;

// Optional progress and abort callback of the zip library.
class ZipProgressNotifier {
public:
    virtual ~ZipProgressNotifier() = default;
    // Progress of one entry's data while it is decoded: first with done = 0, then after each
    // piece, last with done = total. Setting abort stops the decoding.
    virtual void UpdateProgress(ZipEntry &entry, uint32_t total, uint32_t done, bool &abort) = 0;
};

} // namespace qvzip
