#include "zip/archive/ZipArchiveData.h"
#include "zip/entry/ZipEntry.h"

#include <cerrno>

namespace qvzip {

// Walks the entry's path components from base. A step creates the folder it looks into, not the
// item it returns. The walk is kept at or below base and never enters a symbolic link.
std::optional<qvfiles::FolderItem> ZipEntry::MakeDestination(const std::optional<qvfiles::FolderItem> &base,
                                                             bool /*followAliases*/) {
    systemError = 0;
    systemReason = 0;
    if (!base)
        return std::nullopt;
    try {
        std::vector<std::string> below;
        qvfiles::FolderItem folder = *base;
        for (const std::string &component : z_pathComponents()) {
            // A component reads as it does after a trip through the archive's name encoding.
            const std::string name = d->decodeFromZip(d->encodeForZip(component));
            if (name.find('\0') != std::string::npos)
                return std::nullopt;
            if (name.empty())
                continue;
            if (name == "..") {
                if (!below.empty())
                    below.pop_back();
                folder = *base;
                for (const std::string &step : below)
                    folder = folder.TrueChild(step);
                continue;
            }
            if (!z_ensureFolder(folder, below.empty()))
                return std::nullopt;
            if (name == ".")
                continue;
            below.push_back(name);
            folder = folder.TrueChild(name);
        }
        if (below.empty() && !isFolder)
            return std::nullopt;
        return isFolder ? folder : z_checkSidecarClaims(folder);
    } catch (const std::exception &failure) {
        z_failOn(failure);
        return std::nullopt;
    }
}

// Creates the folder when it is missing; false when it is a link (the base folder may be one) or
// cannot be made, with the system's reason kept.
// Folders found or made are remembered for the archive's later entries, which saves a look at
// every folder of every path: the extraction makes no links, so a folder stays a folder or
// (deleted, replaced by a file) is refused when the entry is extracted, as it would be anyway.
bool ZipEntry::z_ensureFolder(const qvfiles::FolderItem &folder, bool isBase) {
    if (d->knownFolders.contains(folder.Path().native()))
        return true;
    using Kind = qvfiles::FolderItem::Kind;
    const Kind kind = folder.GetStatus().kind;
    if (kind == Kind::None && !folder.CreateAsFolder()) {
        // One mkdir, which leaves its reason in errno.
        z_noteSystemError(errno);
        return false;
    }
    if (kind == Kind::None || kind == Kind::Folder)
        d->knownFolders.insert(folder.Path().native());
    return kind != Kind::Alias || isBase;
}

// A file entry never replaces the Mac data of a file extracted before it, which the caller would
// delete as the existing destination; a file whose sidecar name holds another entry's file gets a
// detached sidecar, so that replacing it leaves that file alone.
std::optional<qvfiles::FolderItem> ZipEntry::z_checkSidecarClaims(qvfiles::FolderItem file) const {
    const SidecarClaims &claims = d->sidecarClaims;
    if (claims.HeldByMacData(file.Path()) && file.Exists())
        return std::nullopt;
    if (claims.HeldByEntry(file.Sidecar().Path()))
        file.DetachSidecar();
    return file;
}

} // namespace qvzip
