/*
 * These functions answer questions about one path on disk and change it, never following a final
 * link. Its kind, lock state, length and dates come from lstat or statx. Its Mac type, creator,
 * flags, script and fork length come from the AppleDouble sidecar "._name" beside it. Each query
 * looks at the disk anew; only the path and sidecarDetached_ are kept. Deleting or renaming a
 * regular file takes its sidecar along unless sidecarDetached_ is set.
 */
#include "platform/files/FolderItem.h"

#include "platform/files/AppleDouble.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qvfiles {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kInvisibleFlag = 0x4000;

std::optional<struct stat> LinkStatus(const fs::path &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

bool RemoveIfRegularFile(const fs::path &path) {
    auto st = LinkStatus(path);
    return st && S_ISREG(st->st_mode) && ::unlink(path.c_str()) == 0;
}

} // namespace

FolderItem::FolderItem(fs::path path) : path_(std::move(path)) {}

FolderItem::Status FolderItem::GetStatus() const {
    auto st = LinkStatus(path_);
    // The third field carries errno from the failed lstat.
    if (!st)
        return {Kind::None, false, errno};
    // A regular file counts as locked when the owner's write bit is clear; no other kind is ever
    // locked.
    if (S_ISREG(st->st_mode))
        return {Kind::File, (st->st_mode & S_IWUSR) == 0};
    if (S_ISDIR(st->st_mode))
        return {Kind::Folder};
    // A symbolic link is reported as an alias; a device, socket or pipe is reported as Other.
    return {S_ISLNK(st->st_mode) ? Kind::Alias : Kind::Other};
}

std::string FolderItem::Name() const {
    return path_.filename().string();
}

bool FolderItem::Exists() const {
    return GetStatus().kind != Kind::None;
}

bool FolderItem::IsFolder() const {
    return GetStatus().kind == Kind::Folder;
}

bool FolderItem::IsAlias() const {
    return GetStatus().kind == Kind::Alias;
}

bool FolderItem::IsLocked() const {
    return GetStatus().locked;
}

uint64_t FolderItem::Length() const {
    auto st = LinkStatus(path_);
    return st && S_ISREG(st->st_mode) ? uint64_t(st->st_size) : 0;
}

MacData FolderItem::MacDataFromSidecar() const {
    MacData data = ReadMacData(path_);
    // Only an unreadable sidecar with an errno value throws. A damaged, missing or foreign one
    // gives all-zero Mac data, which the getters below pass on.
    if (data.state == SidecarState::Unreadable && data.error != 0)
        throw std::system_error(data.error, std::generic_category(),
                                "reading the Mac data of \"" + Name() + "\"");
    return data;
}

// Each of these getters reads the sidecar again, so two calls may see different sidecars.
uint64_t FolderItem::ResourceForkLength() const {
    return MacDataFromSidecar().forkLength;
}

std::string FolderItem::MacType() const {
    return MacDataFromSidecar().Type();
}

std::string FolderItem::MacCreator() const {
    return MacDataFromSidecar().Creator();
}

uint16_t FolderItem::FinderFlags() const {
    return MacDataFromSidecar().FinderFlags();
}

uint8_t FolderItem::Script() const {
    return MacDataFromSidecar().Script();
}

bool FolderItem::Visible() const {
    // A leading dot hides the item. Otherwise the invisible Finder flag decides, and reading it
    // may throw like the getters above.
    return !Name().starts_with(".") && (FinderFlags() & kInvisibleFlag) == 0;
}

std::optional<std::time_t> FolderItem::ModificationDate() const {
    auto st = LinkStatus(path_);
    return st ? std::optional<std::time_t>(st->st_mtim.tv_sec) : std::nullopt;
}

std::optional<std::time_t> FolderItem::CreationDate() const {
    struct statx stx {};
    // A creation date exists only where the file system sets STATX_BTIME in stx_mask.
    if (::statx(AT_FDCWD, path_.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0 ||
        (stx.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return std::time_t(stx.stx_btime.tv_sec);
}

FolderItem FolderItem::Parent() const {
    return FolderItem(path_.parent_path());
}

FolderItem FolderItem::TrueChild(const std::string &name) const {
    return FolderItem(path_ / name);
}

FolderItem FolderItem::Sidecar() const {
    // For example, /a/b.txt gives /a/._b.txt.
    return FolderItem(path_.parent_path() / ("._" + Name()));
}

bool FolderItem::CreateAsFolder() const {
    return ::mkdir(path_.c_str(), 0777) == 0;
}

bool FolderItem::Delete() const {
    auto st = LinkStatus(path_);
    if (!st)
        return false;
    // rmdir deletes only empty folders; a link is unlinked itself, never its target.
    if (S_ISDIR(st->st_mode))
        return ::rmdir(path_.c_str()) == 0;
    if (::unlink(path_.c_str()) != 0)
        return false;
    // Only a regular file takes its sidecar along, and only a sidecar that is a regular file.
    // Delete stays true even if that removal fails.
    if (S_ISREG(st->st_mode) && !sidecarDetached_)
        RemoveIfRegularFile(Sidecar().Path());
    return true;
}

bool FolderItem::SetModificationDate(std::time_t seconds) const {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, path_.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderItem::Lock() const {
    auto st = LinkStatus(path_);
    if (!st || !S_ISREG(st->st_mode))
        return false;
    // The mask 07555 clears every write bit and keeps the rest, so 0644 becomes 0444.
    return ::chmod(path_.c_str(), st->st_mode & 07555) == 0;
}

bool FolderItem::Rename(const std::string &newName) {
    FolderItem target(path_.parent_path() / newName);
    FolderItem sidecar = Sidecar();
    const bool hasSidecar = !sidecarDetached_ && sidecar.Exists();
    // Refusing when the new name already has a sidecar keeps another file's sidecar from being
    // taken over.
    if (target.Sidecar().Exists())
        return false;
    // With RENAME_NOREPLACE, an item already at the new name makes the rename fail instead of
    // being replaced.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.path_.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    // The item counts as renamed once its own rename succeeded, whatever the sidecar's rename
    // returns.
    if (hasSidecar)
        ::renameat2(AT_FDCWD, sidecar.path_.c_str(), AT_FDCWD, target.Sidecar().path_.c_str(),
                    RENAME_NOREPLACE);
    path_ = target.path_;
    // From here on, the sidecar beside the new name belongs to this item again.
    sidecarDetached_ = false;
    return true;
}

} // namespace qvfiles
