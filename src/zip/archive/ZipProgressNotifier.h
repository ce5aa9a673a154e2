#pragma once

#include "platform/files/FolderItem.h"

#include <cstdint>
#include <string>

namespace qvzip {

class ZipEntry;

// Optional progress and abort callback of the zip library. Each call may set `abort`.
class ZipProgressNotifier {
public:
    virtual ~ZipProgressNotifier() = default;
    // Progress of one entry's data while it is stored or decoded: first with done = 0, then after
    // each piece, last with done = total. Setting abort stops the operation.
    virtual void UpdateProgress(ZipEntry &entry, uint32_t total, uint32_t done, bool &abort) = 0;
    // Adding a folder's file failed with `code` and `message`; leaving abort false passes over it.
    virtual void ReportError(const qvfiles::FolderItem & /*item*/, int32_t /*code*/,
                             const std::string & /*message*/, bool &abort) {
        abort = true;
    }
    // A folder's file is about to be added.
    virtual void WillAddItem(const qvfiles::FolderItem & /*item*/, bool & /*abort*/) {}
    // A folder's item is left out on purpose, for `reason`; nothing failed.
    virtual void SkippedItem(const qvfiles::FolderItem & /*item*/, const std::string & /*reason*/) {}
};

} // namespace qvzip
