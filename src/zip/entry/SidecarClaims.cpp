#include "zip/entry/SidecarClaims.h"

namespace qvzip {

void SidecarClaims::ClaimForEntry(const std::filesystem::path &file) {
    macData_.erase(file.native());
    entryFiles_.insert(file.native());
}

void SidecarClaims::ClaimForMacData(const std::filesystem::path &sidecar) {
    entryFiles_.erase(sidecar.native());
    macData_.insert(sidecar.native());
}

bool IsSidecarName(const std::string &name) {
    return name.size() > 2 && name.starts_with("._");
}

} // namespace qvzip
