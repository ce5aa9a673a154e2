/*
 * Keeps each path in at most one of the two sets: claiming a path for one role drops its claim for
 * the other, so the latest claim wins.
 */
#include "zip/entry/SidecarClaims.h"

namespace qvzip {

void SidecarClaims::ClaimForEntry(const std::filesystem::path &file) {
    macData.erase(file.native());
    entryFiles.insert(file.native());
}

void SidecarClaims::ClaimForMacData(const std::filesystem::path &sidecar) {
    entryFiles.erase(sidecar.native());
    macData.insert(sidecar.native());
}

bool IsSidecarName(const std::string &name) {
    return name.size() > 2 && name.starts_with("._");
}

} // namespace qvzip
