#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

namespace qvzip {

// What the "._" names written by one archive's extractions hold: the bytes of an entry named like
// a sidecar, or the Mac data (the AppleDouble sidecar) of an extracted file. An entry's bytes and
// another file's Mac data must never take each other's place.
class SidecarClaims {
public:
    void ClaimForEntry(const std::filesystem::path &file);
    void ClaimForMacData(const std::filesystem::path &sidecar);
    bool HeldByEntry(const std::filesystem::path &path) const { return entryFiles.contains(path.native()); }
    bool HeldByMacData(const std::filesystem::path &path) const { return macData.contains(path.native()); }

private:
    std::unordered_set<std::string> entryFiles;
    std::unordered_set<std::string> macData;
};

// True for a name that reads as a sidecar: "._" and at least one more character.
bool IsSidecarName(const std::string &name);

} // namespace qvzip
