#include "zip/archive/ZipExceptions.h"
#include "zip/entry/FileWriter.h"
#include "zip/entry/RsrcForkWriter.h"
#include "zip/entry/ZipEntry.h"

namespace qvzip {

namespace {
constexpr const char *kInternalError = "Internal error (exception)";
}

bool ZipEntry::Extract(const std::optional<qvfiles::FolderItem> &destination) {
    return Extract(destination, true);
}

bool ZipEntry::Extract(const std::optional<qvfiles::FolderItem> &destination, bool withRsrc) {
    try {
        if (!destination)
            return Fail("No destination given");
        return isFolder ? z_extractFolder(*destination) : z_extractFile(*destination, withRsrc);
    } catch (const std::exception &) {
        return Fail(kInternalError);
    }
}

bool ZipEntry::z_extractFolder(const qvfiles::FolderItem &destination) {
    if (!destination.Exists())
        destination.CreateAsFolder();
    if (destination.IsFolder())
        return true;
    if (destination.Exists())
        return Fail(
            "Archive entry is a folder but a file exists at the destination already. Won't replace that.");
    return Fail("Folder creation failed");
}

// Writes the file and gives it its date and Mac information. Whatever fails after writing has
// begun removes the file and its sidecar again, so no partly written file stays behind.
bool ZipEntry::z_extractFile(qvfiles::FolderItem destination, bool withRsrc) {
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
    if (status.kind == Kind::None && !destination.CreateAsEmptyFile())
        return Fail("Creating destination file failed");
    if (status.locked)
        return Fail("Destination file is write protected");

    FileWriter dataOut(destination);
    std::optional<RsrcForkWriter> rsrcOut;
    if (withRsrc)
        rsrcOut.emplace(destination);
    std::optional<MacBinaryHeader> macBinaryHeader;
    bool written = false;
    try {
        written = z_unzip(&dataOut, rsrcOut ? &*rsrcOut : nullptr, withRsrc, false, macBinaryHeader);
        if (written)
            z_applyMacInformation(destination, macBinaryHeader);
    } catch (...) {
        dataOut.Close();
        if (rsrcOut)
            rsrcOut->Close();
        destination.Delete();
        throw;
    }
    if (!written)
        destination.Delete();
    return written;
}

bool ZipEntry::Extract(bool withRsrc, SeqDataOutputStream *dataOut, SeqDataOutputStream *rsrcOut,
                       std::optional<MacBinaryHeader> &macBinaryHeader) {
    macBinaryHeader.reset();
    try {
        if (dataOut == nullptr && rsrcOut == nullptr && !withRsrc)
            throw RuntimeException("no output stream given");
        return z_unzip(dataOut, rsrcOut, withRsrc, isFolder, macBinaryHeader);
    } catch (const std::exception &) {
        return Fail(kInternalError);
    }
}

bool ZipEntry::Verify() {
    try {
        std::optional<MacBinaryHeader> unused;
        return z_unzip(nullptr, nullptr, false, false, unused);
    } catch (const std::exception &) {
        return Fail(kInternalError);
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
