#include "zip/archive/ZipArchiveData.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/FileWriter.h"
#include "zip/entry/RsrcForkWriter.h"
#include "zip/entry/ZipEntry.h"

#include <cerrno>
#include <climits>
#include <new>
#include <system_error>

namespace qvzip {

namespace {

constexpr const char *kInternalError = "Internal error (exception)";

MacDataRoom MacDataRoomFor(const qvfiles::FolderItem &file, const SidecarClaims &claims) {
    if (file.Name().size() + 2 > NAME_MAX)
        return MacDataRoom::NameTooLong;
    if (file.IsSidecarDetached() || claims.HeldByEntry(file.Sidecar().Path()))
        return MacDataRoom::TakenByEntry;
    return MacDataRoom::Free;
}

} // namespace

// A failed read of the archive file raises std::system_error, and so does a failed change of the
// extracted file's information.
bool ZipEntry::z_failOn(const std::exception &failure) {
    if (const auto *system = dynamic_cast<const std::system_error *>(&failure))
        z_noteSystemError(system->code().value());
    else if (dynamic_cast<const std::bad_alloc *>(&failure) != nullptr)
        z_noteSystemError(ENOMEM);
    return Fail(kInternalError);
}

// ENOTDIR says that a file lies where a folder of the entry's path should be: in a folder that
// only the archive fills, that file is one of its own entries, which clashes with this one. It is
// no system error then, only the reason given with the failure's text.
void ZipEntry::z_noteSystemError(int error) {
    if (systemReason == 0)
        systemReason = error;
    if (systemError == 0 && error != ENOTDIR)
        systemError = error;
}

void ZipEntry::z_noteOutputError(const SeqDataOutputStream *dataOut, const SeqDataOutputStream *rsrcOut) {
    for (const SeqDataOutputStream *output : {dataOut, rsrcOut})
        if (output != nullptr)
            z_noteSystemError(output->SystemError());
}

bool ZipEntry::Extract(const std::optional<qvfiles::FolderItem> &destination) {
    return Extract(destination, true);
}

bool ZipEntry::Extract(const std::optional<qvfiles::FolderItem> &destination, bool withRsrc) {
    systemError = 0;
    systemReason = 0;
    extractedFile.clear();
    macDataLeftOut.clear();
    try {
        if (!destination)
            return Fail("No destination given");
        return isFolder ? z_extractFolder(*destination) : z_extractFile(*destination, withRsrc);
    } catch (const std::exception &failure) {
        return z_failOn(failure);
    }
}

bool ZipEntry::z_extractFolder(const qvfiles::FolderItem &destination) {
    int creating = 0;
    // FolderItem::CreateAsFolder is one mkdir, which leaves its reason in errno.
    if (!destination.Exists() && !destination.CreateAsFolder())
        creating = errno;
    if (destination.IsFolder())
        return true;
    if (destination.Exists())
        return Fail(
            "Archive entry is a folder but a file exists at the destination already. Won't replace that.");
    z_noteSystemError(creating);
    return Fail("Folder creation failed");
}

// Writes the file and gives it its date and Mac information. A new file is created with one open.
// Whatever fails after writing has
// begun removes the file again, so no partly written file stays behind; a sidecar name that holds
// another entry's file is never written or removed.
bool ZipEntry::z_extractFile(qvfiles::FolderItem destination, bool withRsrc) {
    if (d->sidecarClaims.HeldByMacData(destination.Path()) && destination.Exists())
        return Fail("Destination holds the Mac data of another file of the archive. Won't replace that.");
    const MacDataRoom room = MacDataRoomFor(destination, d->sidecarClaims);
    if (room == MacDataRoom::TakenByEntry)
        destination.DetachSidecar();
    FileWriter dataOut(destination);
    if (!dataOut.Create() && !z_prepareExisting(destination, dataOut))
        return false;

    bool written = false;
    try {
        written = z_writeFile(destination, dataOut, withRsrc, room);
    } catch (...) {
        dataOut.Close();
        destination.Delete();
        throw;
    }
    if (!written) {
        destination.Delete();
        return false;
    }
    if (IsSidecarName(destination.Name()))
        d->sidecarClaims.ClaimForEntry(destination.Path());
    extractedFile = destination.Path();
    return true;
}

// The destination could not be created as a new file: the rules for what is there already. A link
// is replaced by a new file, a plain file that is not locked is overwritten when written.
bool ZipEntry::z_prepareExisting(qvfiles::FolderItem &destination, FileWriter &dataOut) {
    using Kind = qvfiles::FolderItem::Kind;
    qvfiles::FolderItem::Status status = destination.GetStatus();
    if (status.kind == Kind::Folder)
        return Fail(
            "Archive entry is a file but a folder exists at the destination already. Won't replace that.");
    if (status.kind == Kind::Alias) {
        destination.Delete();
        status = destination.GetStatus();
        if (status.kind != Kind::None)
            return Fail("Destination exists as an alias file that can't be deleted");
    }
    if (status.locked)
        return Fail("Destination file is write protected");
    if (status.kind == Kind::None && !dataOut.Create()) {
        z_noteSystemError(dataOut.SystemError());
        return Fail("Creating destination file failed");
    }
    return true;
}

// The data and, where there is room for it, the resource fork; then the file's information.
bool ZipEntry::z_writeFile(qvfiles::FolderItem &destination, FileWriter &dataOut, bool withRsrc,
                           MacDataRoom room) {
    std::optional<RsrcForkWriter> rsrcOut;
    if (withRsrc && room == MacDataRoom::Free)
        rsrcOut.emplace(destination);
    std::optional<MacBinaryHeader> macBinaryHeader;
    if (!z_unzip(&dataOut, rsrcOut ? &*rsrcOut : nullptr, withRsrc, false, macBinaryHeader))
        return false;
    return z_applyMacInformation(destination, macBinaryHeader, room);
}

bool ZipEntry::Extract(bool withRsrc, SeqDataOutputStream *dataOut, SeqDataOutputStream *rsrcOut,
                       std::optional<MacBinaryHeader> &macBinaryHeader) {
    macBinaryHeader.reset();
    systemError = 0;
    systemReason = 0;
    try {
        if (dataOut == nullptr && rsrcOut == nullptr && !withRsrc)
            throw RuntimeException("no output stream given");
        return z_unzip(dataOut, rsrcOut, withRsrc, isFolder, macBinaryHeader);
    } catch (const std::exception &failure) {
        return z_failOn(failure);
    }
}

bool ZipEntry::Verify() {
    systemError = 0;
    systemReason = 0;
    try {
        std::optional<MacBinaryHeader> unused;
        return z_unzip(nullptr, nullptr, false, false, unused);
    } catch (const std::exception &failure) {
        return z_failOn(failure);
    }
}

bool ZipEntry::GetMacBinaryHeader(std::optional<MacBinaryHeader> &macBinaryHeader) {
    macBinaryHeader.reset();
    try {
        std::optional<MacBinaryHeader> found;
        if (!z_unzip(nullptr, nullptr, true, true, found))
            return false;
        errmsg.clear();
        macBinaryHeader = found;
        return found.has_value();
    } catch (const std::exception &) {
        return Fail(kInternalError);
    }
}

} // namespace qvzip
