// Adding files and folders of the file system, and sizing what adding would store.
#include "zip/archive/ZipArchive.h"

#include "platform/files/AppleDouble.h"
#include "zip/archive/PrintableText.h"
#include "zip/archive/ZipProgressNotifier.h"
#include "zip/entry/FileReader.h"
#include "zip/entry/RsrcForkReader.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <cstring>
#include <fnmatch.h>
#include <sys/stat.h>

namespace qvzip {

namespace fs = std::filesystem;

namespace {

constexpr const char *kUnexpected = "An unexpected error occured while storing an item";
constexpr const char *kTooLarge = "The item is too large for a zip archive (4 GiB or more)";

constexpr int32_t kCannotRead = -38;
constexpr const char *kSelfNote = "not added: it is the archive being written";
constexpr const char *kWorkingFolderNote = "not added: it holds a working copy of an archive";
constexpr const char *kLinkNote = "not added: it is a symbolic link";

// "._name" beside a file "name" is that file's sidecar when it is an AppleDouble file: its data
// go with the file, and a damaged one fails the file. Beside a folder only a valid one is taken as
// the folder's. Anything else of that name is an item of its own.
bool IsSidecarOfPresentItem(const std::string &name, const qvfiles::FolderItem &folder) {
    if (name.size() <= 2 || !name.starts_with("._"))
        return false;
    const qvfiles::FolderItem owner = folder.TrueChild(name.substr(2));
    const auto kind = owner.GetStatus().kind;
    int error = 0;
    const qvfiles::SidecarState state = qvfiles::ExamineSidecar(owner.Path(), error);
    return (kind == qvfiles::FolderItem::Kind::File && state == qvfiles::SidecarState::Unreadable) ||
           ((kind == qvfiles::FolderItem::Kind::File || kind == qvfiles::FolderItem::Kind::Folder) &&
            state == qvfiles::SidecarState::Valid);
}

// Why an item cannot be stored as what it is, or "" when it can: only regular files and folders
// are stored, and each only with the Mac data `mac` it needs (a file always, a folder in
// MacBinary), which must have been read whole.
std::string Unstorable(const qvfiles::FolderItem &item, const qvfiles::MacData &mac, bool macBinary) {
    using Kind = qvfiles::FolderItem::Kind;
    const qvfiles::FolderItem::Status status = item.GetStatus();
    switch (status.kind) {
    case Kind::None:
        return std::string("Its status cannot be read: ") + std::strerror(status.error);
    case Kind::Alias:
        return "It is a symbolic link, which is not stored";
    case Kind::Other:
        return "It is not a regular file or folder (a FIFO, socket or device), which is not stored";
    case Kind::Folder:
        // Beside a folder only a valid sidecar is taken as its own: a damaged one is none.
        if (!macBinary || mac.error == 0)
            return "";
        break;
    case Kind::File:
        break;
    }
    if (mac.state != qvfiles::SidecarState::Unreadable)
        return "";
    return "Its Mac data in \"" + PrintableText(item.Sidecar().Name()) + "\" cannot be read: " +
           (mac.error != 0 ? std::strerror(mac.error) : "it is not a valid AppleDouble file");
}

bool IsInside(const fs::path &path, const fs::path &folder) {
    const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end() && path != folder;
}

// Every "//" becomes "/", in one pass from the left over pairs that do not overlap.
std::string CollapseSlashes(const std::string &text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        result += text[i];
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/')
            ++i;
    }
    return result;
}

} // namespace

// The state of one folder walk.
struct ZipArchive::FolderWalk {
    fs::path base;
    bool followAliases = false;
    int32_t mode = 0;
    bool sizeOnly = false;
    uint64_t total = 0;
};

// What a folder holds that a walk takes: its files and its sub-folders.
struct ZipArchive::FolderListing {
    std::vector<qvfiles::FolderItem> files;
    std::vector<qvfiles::FolderItem> folders;
};

int32_t ZipArchive::AddItemWithRawPath(const std::optional<qvfiles::FolderItem> &item,
                                       const std::string &path, int32_t mode) {
    return int32_t(z_addItem(item, path, mode, false));
}

int32_t ZipArchive::AddItemToRoot(const std::optional<qvfiles::FolderItem> &item, int32_t mode) {
    const std::string path = item ? CleanName(item->Name()) + (item->IsFolder() ? "/" : "") : "";
    return int32_t(z_addItem(item, path, mode, false));
}

int64_t ZipArchive::CalcItemSize(const std::optional<qvfiles::FolderItem> &item, int32_t mode) {
    return z_addItem(item, "", mode, true);
}

bool ZipArchive::AddFolderContents(const std::optional<qvfiles::FolderItem> &folder, std::string prefix,
                                   int32_t mode, bool followAliases) {
    if (!writeMode) {
        z_noWriteMsg();
        return false;
    }
    if (!folder) {
        errmsg = "no folder reference given";
        return false;
    }
    FolderWalk walk{{}, followAliases, mode, false, 0};
    return z_addFolder(*folder, CollapseSlashes(prefix + "/"), walk) == 0;
}

int64_t ZipArchive::CalcFolderSize(const std::optional<qvfiles::FolderItem> &folder, bool followAliases,
                                   int32_t mode) {
    if (!folder) {
        errmsg = "no folder reference given";
        return -1;
    }
    FolderWalk walk{{}, followAliases, mode, true, 0};
    return z_addFolder(*folder, "", walk) < 0 ? -1 : int64_t(walk.total);
}

int64_t ZipArchive::z_addItem(const std::optional<qvfiles::FolderItem> &item, const std::string &path,
                              int32_t mode, bool sizeOnly) {
    if (!sizeOnly && !writeMode) {
        z_noWriteMsg();
        return 0;
    }
    if (!item) {
        errmsg = "no file reference given";
        return 0;
    }
    try {
        return z_addFile(*item, path, mode, sizeOnly);
    } catch (const std::exception &) {
        errmsg = kUnexpected;
        return -1;
    }
}

// A file gives its data fork, and in MacBinary its resource fork and Finder data from its
// sidecar; a folder gives nothing but, in mode 2, a header. The sidecar is opened once, and all the
// entry holds of the Mac data comes from that one open file, even if the sidecar is replaced.
int64_t ZipArchive::z_addFile(const qvfiles::FolderItem &item, const std::string &path, int32_t mode,
                              bool sizeOnly) {
    const bool folder = item.IsFolder();
    const uint64_t dataLength = folder ? 0 : item.Length();
    const qvfiles::OpenedSidecar sidecar(item.Path());
    const qvfiles::MacData &mac = sidecar.Data();
    const uint64_t rsrcLength = !folder && mode > 0 ? mac.forkLength : 0;
    const bool macBinary = mode == MacBinaryAlways() || (mode == MacBinarySmart() && rsrcLength > 0);
    const uint64_t stored =
        macBinary ? MacBinaryHeader::kSize + FilledTo128(dataLength) + FilledTo128(rsrcLength) : dataLength;
    if (sizeOnly)
        return int64_t(stored);
    if (const std::string reason = Unstorable(item, mac, macBinary); !reason.empty()) {
        errmsg = reason;
        return kCannotRead;
    }
    if (IsThisArchive(item)) {
        errmsg = "The archive cannot be added to itself";
        return 0;
    }
    if (stored > kMaxOffset) {
        errmsg = kTooLarge;
        return -2;
    }
    std::optional<MacBinaryHeader> header;
    if (macBinary)
        header = z_makeMBHdr(uint32_t(dataLength), uint32_t(rsrcLength), item.Name(), mac.Type(),
                             mac.Creator(), item.CreationDate(), item.ModificationDate(), &item, mac);
    // A named record in MacBinary, else an unnamed one, which a folder does not get.
    const std::string recordName = macBinary ? item.Name() : "";
    auto extra =
        folder && recordName.empty() ? nullptr : MakeZipExtraField(mac.Type(), mac.Creator(), recordName);
    const auto modified = item.ModificationDate();
    std::optional<DosDateTime> date;
    if (modified)
        date = DosDateTime::FromTime(*modified);
    FileReader dataIn(item);
    RsrcForkReader rsrcIn(item, sidecar);
    return z_zip(folder ? nullptr : &dataIn, dataLength, macBinary && rsrcLength > 0 ? &rsrcIn : nullptr,
                 rsrcLength, header, path, date, extra, !folder);
}

bool ZipArchive::z_abort(const std::optional<qvfiles::FolderItem> &item, int32_t code,
                         const std::string &message, bool canContinue) {
    errmsg = message;
    bool abort = true;
    if (d->monitor != nullptr && item) {
        abort = false;
        d->monitor->ReportError(*item, code, message, abort);
    }
    return !canContinue || abort;
}

bool ZipArchive::IsThisArchive(const qvfiles::FolderItem &item) const {
    return d->writeStream->IsFileAt(item.Path()) ||
           std::any_of(d->standIns.begin(), d->standIns.end(), [&](const fs::path &standIn) {
               return z_sameFolder(item, qvfiles::FolderItem(standIn));
           });
}

bool ZipArchive::IsWorkingFolder(const std::string &name) const {
    return std::any_of(
        d->workingFolderPatterns.begin(), d->workingFolderPatterns.end(),
        [&](const std::string &pattern) { return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0; });
}

bool ZipArchive::z_sameFolder(const qvfiles::FolderItem &a, const qvfiles::FolderItem &b) {
    struct stat sa {
    }, sb{};
    return ::lstat(a.Path().c_str(), &sa) == 0 && ::lstat(b.Path().c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ZipArchive::RawPath(const std::vector<std::string> &names) {
    std::string path;
    for (const auto &name : names)
        path += "/" + CleanName(name);
    return path.empty() ? path : path.substr(1);
}

std::string ZipArchive::RawPath(const qvfiles::FolderItem &base, const qvfiles::FolderItem &item) {
    if (!base.IsFolder())
        return "";
    std::vector<std::string> chain;
    for (qvfiles::FolderItem current = item; !z_sameFolder(current, base); current = current.Parent()) {
        if (!current.Path().has_relative_path() || current.Path() == current.Parent().Path())
            return "";
        chain.insert(chain.begin(), current.Name());
    }
    return RawPath(chain);
}

// Lists the folder (files, then sub-folders, each in the order the file system gives them) and
// adds or sizes its files, then walks its sub-folders. 0 when the walk ended, -1 when it stopped.
int64_t ZipArchive::z_addFolder(const qvfiles::FolderItem &folder, const std::string &prefix,
                                FolderWalk &walk) {
    std::optional<qvfiles::FolderItem> inHand = folder;
    try {
        if (walk.base.empty())
            walk.base = fs::canonical(folder.Path());
        FolderListing listing;
        std::error_code failure;
        for (fs::directory_iterator child(folder.Path(), failure), end; !failure && child != end;
             child.increment(failure)) {
            inHand = qvfiles::FolderItem(child->path());
            if (!z_listChild(*inHand, folder, walk, listing))
                return -1;
        }
        inHand = folder;
        if (failure &&
            z_abort(folder, kCannotRead, "The folder cannot be listed: " + failure.message(), true))
            return -1;
        if (z_addFolderFiles(listing.files, prefix, walk) < 0)
            return -1;
        for (const auto &sub : listing.folders) {
            inHand = sub;
            if (z_addFolder(sub, prefix + CleanName(sub.Name()) + "/", walk) < 0)
                return -1;
        }
        return 0;
    } catch (const std::exception &) {
        z_abort(inHand, -1, "Unexpected error (exception) in 'z_addFolder'", false);
        return -1;
    }
}

// Puts an item of a folder being walked on the list of its files or of its sub-folders, or passes
// over it: a sidecar, the archive itself, a folder of working copies, a link not followed or one
// that leads outside the folder being added. False when the walk must stop.
bool ZipArchive::z_listChild(const qvfiles::FolderItem &item, const qvfiles::FolderItem &folder,
                             FolderWalk &walk, FolderListing &listing) {
    const std::string name = item.Name();
    if (IsSidecarOfPresentItem(name, folder))
        return true;
    if (!walk.sizeOnly && IsThisArchive(item)) {
        if (d->monitor != nullptr)
            d->monitor->SkippedItem(item, kSelfNote);
        return true;
    }
    const auto kind = item.GetStatus().kind;
    if (kind == qvfiles::FolderItem::Kind::Folder && !walk.sizeOnly && IsWorkingFolder(name)) {
        if (d->monitor != nullptr)
            d->monitor->SkippedItem(item, kWorkingFolderNote);
        return true;
    }
    if (kind != qvfiles::FolderItem::Kind::Alias) {
        (kind == qvfiles::FolderItem::Kind::Folder ? listing.folders : listing.files).push_back(item);
        return true;
    }
    if (!walk.followAliases) {
        if (!walk.sizeOnly && d->monitor != nullptr)
            d->monitor->SkippedItem(item, kLinkNote);
        return true;
    }
    std::error_code error;
    const fs::path target = fs::canonical(item.Path(), error);
    if (error || !IsInside(target, walk.base))
        return !z_abort(item, -1,
                        "The link \"" + PrintableText(name) +
                            "\" does not lead to a file inside the folder being added",
                        true);
    if (!fs::is_directory(target))
        listing.files.emplace_back(target);
    return true;
}

int64_t ZipArchive::z_addFolderFiles(const std::vector<qvfiles::FolderItem> &files, const std::string &prefix,
                                     FolderWalk &walk) {
    for (const auto &file : files) {
        bool abort = false;
        if (d->monitor != nullptr)
            d->monitor->WillAddItem(file, abort);
        if (abort)
            return -1;
        const int64_t result = z_addItem(file, prefix + CleanName(file.Name()), walk.mode, walk.sizeOnly);
        // Once the archive file cannot be written, nothing more can be stored; that is no fault
        // of the file in hand, which is not reported.
        if (result < 0 && SystemError() != 0)
            return -1;
        if (result < 0 || (result == 0 && !walk.sizeOnly)) {
            if (z_abort(file, int32_t(result), errmsg, true))
                return -1;
            continue;
        }
        if (walk.sizeOnly) {
            walk.total += uint64_t(result);
            if (walk.total > kMaxOffset) {
                errmsg = "The folder's items would pass 4 GiB, the largest size a zip archive can have";
                return -1;
            }
        }
    }
    return 0;
}

} // namespace qvzip
