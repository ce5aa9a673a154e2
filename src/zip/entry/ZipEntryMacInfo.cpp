#include "platform/files/AppleDouble.h"
#include "platform/files/TextEncoding.h"
#include "zip/archive/PrintableText.h"
#include "zip/archive/TextCompare.h"
#include "zip/archive/ZipArchiveData.h"
#include "zip/entry/MacScript.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace qvzip {

namespace {

// Seconds between 1 January 1904 and 1 January 1970.
constexpr int64_t kMacEpochOffset = 2082844800;

// For a call that answers false with errno set.
void Require(bool done, const char *what) {
    if (!done)
        throw std::system_error(errno, std::generic_category(), what);
}

// For a call that answers 0 or a negative errno value.
void RequireNoError(int result, const char *what) {
    if (result != 0)
        throw std::system_error(-result, std::generic_category(), what);
}

// A Mac date counts local seconds since 1904.
std::time_t MacDateToTime(uint32_t seconds) {
    const std::time_t local = std::time_t(int64_t(seconds) - kMacEpochOffset);
    std::tm fields{};
    gmtime_r(&local, &fields);
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

size_t CharacterCount(const std::string &utf8) {
    return size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool IsOneNameComponent(const std::string &name) {
    return name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

void SetFinderInfo(const qvfiles::FolderItem &file, const std::string &type, const std::string &creator,
                   const std::optional<std::pair<uint8_t, uint8_t>> &flags) {
    qvfiles::FinderInfo info;
    RequireNoError(qvfiles::GetFinderInfo(file.Path(), info), "reading the Finder information failed");
    std::copy_n(type.begin(), 4, info.begin());
    std::copy_n(creator.begin(), 4, info.begin() + 4);
    if (flags) {
        info[8] = flags->first;
        info[9] = flags->second;
    }
    RequireNoError(qvfiles::SetFinderInfo(file.Path(), info), "writing the Finder information failed");
}

bool AllZero(const std::string &bytes) {
    return bytes.find_first_not_of('\0') == std::string::npos;
}

// Whether the Mac data of a MacBinary header, or else of a type/creator record, would leave anything
// in a sidecar: a resource fork, a type or creator, Finder flags.
bool LeavesMacData(const std::optional<MacBinaryHeader> &header, const std::string &type,
                   const std::string &creator) {
    if (!header)
        return !AllZero(type + creator);
    return header->ResourceForkLength() > 0 || !AllZero(header->Type() + header->Creator()) ||
           (header->FinderFlagsHigh() & 0xEE) != 0 || header->FinderFlagsLow() != 0;
}

} // namespace

// The file's date, then its Mac information from the first source that has it: the MacBinary
// header, the type/creator record, the name-to-type map. Mac data goes into the file's sidecar;
// where another entry's file has the sidecar's name the entry fails, and where the sidecar's
// name would be too long the Mac data is left out, and MacDataLeftOut says why.
bool ZipEntry::z_applyMacInformation(qvfiles::FolderItem &destination,
                                     const std::optional<MacBinaryHeader> &macBinaryHeader,
                                     MacDataRoom room) {
    macDataLeftOut.clear();
    if (auto time = Time())
        Require(destination.SetModificationDate(z_localTime(*time)), "setting the modification date failed");
    std::string type, creator, name;
    const bool typed = !macBinaryHeader && extra->GetTypeCreatorName(type, creator, name);
    if (!macBinaryHeader && !typed) {
        if (room == MacDataRoom::Free && z_icMapFilename(destination.Name(), type, creator))
            SetFinderInfo(destination, type, creator, std::nullopt);
        return true;
    }
    if (room == MacDataRoom::TakenByEntry)
        return Fail("Mac data would replace another file of the archive: " +
                    PrintableText(destination.Sidecar().Name()));
    if (room == MacDataRoom::NameTooLong) {
        if (LeavesMacData(macBinaryHeader, type, creator))
            macDataLeftOut = "Mac data left out, the name is too long for a sidecar";
        return true;
    }
    if (macBinaryHeader) {
        ApplyMacBinaryInformation(destination, macBinaryHeader);
    } else {
        SetFinderInfo(destination, type, creator, std::nullopt);
        // The record's name is already UTF-8.
        z_renameToMacName(name, destination);
    }
    d->sidecarClaims.ClaimForMacData(destination.Sidecar().Path());
    return true;
}

// mktime reads the time-zone file at every call; entries mostly share a few times, so each time
// is converted once per archive.
std::time_t ZipEntry::z_localTime(const DosDateTime &time) const {
    const uint32_t key =
        uint32_t(GetLE16(header.data() + central::kDate)) << 16 | GetLE16(header.data() + central::kTime);
    auto [known, added] = d->localTimes.try_emplace(key, 0);
    if (added)
        known->second = time.ToTime();
    return known->second;
}

std::string ZipEntry::MacDataNotice() const {
    return macDataLeftOut.empty() ? "" : macDataLeftOut + ": " + PrintableText(Name());
}

// Creation dates cannot be set on Linux and are dropped; a date of 0 means no date.
void ZipEntry::ApplyMacBinaryInformation(qvfiles::FolderItem &file,
                                         const std::optional<MacBinaryHeader> &macBinaryHeader) {
    if (!macBinaryHeader || !file.Exists())
        return;
    const MacBinaryHeader &mb = *macBinaryHeader;
    if (mb.ModificationDate() != 0)
        Require(file.SetModificationDate(MacDateToTime(mb.ModificationDate())),
                "setting the modification date failed");
    z_adjustMacFilename(mb.Name(), mb.Script(), file);
    SetFinderInfo(file, mb.Type(), mb.Creator(),
                  std::pair{uint8_t(mb.FinderFlagsHigh() & 0xEE), mb.FinderFlagsLow()});
    if (lockFiles && mb.IsProtected() && !file.IsFolder())
        Require(file.Lock(), "locking the file failed");
}

// Bit 7 of the script byte set: bits 0 to 6 name the Mac script of the name; clear: the name is
// in the system font's encoding, Mac OS Roman here.
void ZipEntry::z_adjustMacFilename(const std::string &macName, int script, qvfiles::FolderItem &file) {
    const qvfiles::TextEncoding encoding =
        (script & 0x80) != 0 ? ScriptEncoding(script & 0x7F) : ScriptEncoding(0);
    if (encoding.IsNone())
        return;
    qvfiles::TextConverter converter(encoding, qvfiles::TextEncoding("UTF-8"));
    if (!converter.IsValid())
        return;
    z_renameToMacName(converter.Convert(macName), file);
}

// Only a file that still has the entry's own name is renamed, never to a shorter name (Mac names
// are cut at 31 or 63 bytes), never to something that is not one name or that reads as a sidecar,
// and never over an item that exists.
void ZipEntry::z_renameToMacName(const std::string &name, qvfiles::FolderItem &file) {
    const std::string current = file.Name();
    const std::vector<std::string> components = z_pathComponents();
    if (components.empty() || !EqualsIgnoringCase(current, components.back()) || current.empty())
        return;
    if (name.empty() || EqualsIgnoringCase(current, name) || CharacterCount(name) < CharacterCount(current))
        return;
    if (IsOneNameComponent(name) && !IsSidecarName(name))
        file.Rename(name);
}

// Linux has no map from file names to Mac types and creators.
bool ZipEntry::z_icMapFilename(const std::string & /*name*/, std::string & /*type*/,
                               std::string & /*creator*/) {
    return false;
}

} // namespace qvzip
