#pragma once

#include "platform/files/AppleDouble.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace qvfiles {

// A file or folder named by its path. It never follows a symbolic link at its own path: an item
// that is a link answers as an alias, and deleting it deletes the link. A file's Mac data lives in
// its AppleDouble sidecar "._name" beside it and goes along when the file is deleted or renamed.
class FolderItem {
public:
    explicit FolderItem(std::filesystem::path path);

    // What is at the path, looked at once.
    enum class Kind { None, File, Folder, Alias, Other };
    struct Status {
        Kind kind = Kind::None;
        bool locked = false;
        // With kind None: why the status could not be read (ENOENT: nothing is there).
        int error = 0;
    };

    const std::filesystem::path &Path() const { return path_; }
    Status GetStatus() const;
    std::string Name() const;
    bool Exists() const;
    bool IsFolder() const;
    bool IsAlias() const;
    // A regular file its owner may not write to.
    bool IsLocked() const;
    // The data fork's length; 0 for anything but a regular file.
    uint64_t Length() const;
    // The Mac data from the sidecar, read in one go (see ReadMacData); a sidecar that cannot be
    // read raises std::system_error, while one that is not a valid AppleDouble file gives none.
    MacData MacDataFromSidecar() const;
    // The resource fork's length, from the sidecar; 0 without one. Read errors as above.
    uint64_t ResourceForkLength() const;
    // Type and creator (four bytes each, all zero when unset), Finder flags and the script of the
    // name, from the sidecar's Finder information. Read errors as above.
    std::string MacType() const;
    std::string MacCreator() const;
    uint16_t FinderFlags() const;
    uint8_t Script() const;
    // Neither a dot name nor the Finder's invisible flag.
    bool Visible() const;
    std::optional<std::time_t> ModificationDate() const;
    // The birth time where the file system keeps one.
    std::optional<std::time_t> CreationDate() const;
    FolderItem Parent() const;
    FolderItem TrueChild(const std::string &name) const;
    FolderItem Sidecar() const;
    // The "._name" beside the item is a file of its own, not the item's Mac data: deleting or
    // renaming the item leaves it alone.
    void DetachSidecar() { sidecarDetached_ = true; }
    bool IsSidecarDetached() const { return sidecarDetached_; }

    // False, with errno set, when the folder cannot be made.
    bool CreateAsFolder() const;
    // Deletes a file (and its sidecar), an alias or an empty folder; a folder with contents stays.
    bool Delete() const;
    bool SetModificationDate(std::time_t seconds) const;
    bool Lock() const;
    // Gives the item a new name in the same folder. Nothing that exists is replaced, and no name
    // whose sidecar exists is taken; the sidecar moves along.
    bool Rename(const std::string &newName);

private:
    std::filesystem::path path_;
    bool sidecarDetached_ = false;
};

} // namespace qvfiles
