// MacBinary III headers and type/creator (ZPIT) records for new entries.
#include "zip/archive/ZipArchive.h"

#include "platform/files/AppleDouble.h"
#include "zip/archive/TextCompare.h"
#include "zip/archive/Utf8.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/MacScript.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <cmath>

namespace qvzip {

namespace {

constexpr size_t kMacNameLength = 63;
constexpr size_t kZpitNameLength = 255;
constexpr uint16_t kZpitWithName = 0x2605;
constexpr uint16_t kZpitWithoutName = 0x2705;
// Seconds between 1 January 1904 and 1 January 1970.
constexpr int64_t kMacEpochOffset = 2082844800;

// Header offsets (big-endian fields).
namespace mb {
constexpr size_t kNameLength = 1;
constexpr size_t kName = 2;
constexpr size_t kType = 65;
constexpr size_t kCreator = 69;
constexpr size_t kFlagsHigh = 73;
constexpr size_t kProtected = 81;
constexpr size_t kDataLength = 83;
constexpr size_t kRsrcLength = 87;
constexpr size_t kCreated = 91;
constexpr size_t kModified = 95;
constexpr size_t kFlagsLow = 101;
constexpr size_t kSignature = 102;
constexpr size_t kScript = 106;
constexpr size_t kWriterVersion = 122;
constexpr size_t kReaderVersion = 123;
constexpr size_t kCrc = 124;
} // namespace mb

// Exactly four bytes: a shorter text is padded with spaces, a longer one cut.
std::string FourBytes(const std::string &text) {
    std::string code = text.substr(0, 4);
    code.resize(4, ' ');
    return code;
}

// Local seconds since 1904 as the header stores them; 0 (no date) for no date and for a date
// the 32 bits cannot hold.
uint32_t MacSeconds(std::optional<std::time_t> when) {
    if (!when)
        return 0;
    std::tm fields{};
    if (localtime_r(&*when, &fields) == nullptr)
        return 0;
    const int64_t seconds = int64_t(*when) + fields.tm_gmtoff + kMacEpochOffset;
    if (seconds <= 0 || seconds > int64_t(UINT32_MAX))
        return 0;
    return uint32_t(ZipArchive::z_dblToLong(double(seconds)));
}

} // namespace

int32_t ZipArchive::z_dblToLong(double x) {
    constexpr double kTwoTo31 = 2147483648.0;
    if (!(x >= 0 && x < 2 * kTwoTo31))
        return 0;
    return x < kTwoTo31 ? int32_t(x) : int32_t(int64_t(x) - int64_t(2 * kTwoTo31));
}

MacBinaryHeader ZipArchive::MakeMacBinaryHeader(uint32_t dataLength, uint32_t rsrcLength,
                                                const std::string &name, const std::string &type,
                                                const std::string &creator,
                                                std::optional<std::time_t> created,
                                                std::optional<std::time_t> modified) {
    return z_makeMBHdr(dataLength, rsrcLength, name, type, creator, created, modified, nullptr, {});
}

MacBinaryHeader ZipArchive::MakeMacBinaryHeader(const qvfiles::FolderItem &item, uint32_t dataLength,
                                                uint32_t rsrcLength, const std::string &name) {
    const qvfiles::MacData mac = item.MacDataFromSidecar();
    return z_makeMBHdr(dataLength, rsrcLength, name, mac.Type(), mac.Creator(), item.CreationDate(),
                       item.ModificationDate(), &item, mac);
}

MacBinaryHeader ZipArchive::MakeMacBinaryHeader(const qvfiles::FolderItem &item) {
    const qvfiles::MacData mac = item.MacDataFromSidecar();
    const uint64_t dataLength = item.Length();
    if (dataLength > kMaxOffset || mac.forkLength > kMaxOffset)
        throw RuntimeException("a fork of 4 GiB or more does not fit a MacBinary header");
    return z_makeMBHdr(uint32_t(dataLength), uint32_t(mac.forkLength), item.Name(), mac.Type(), mac.Creator(),
                       item.CreationDate(), item.ModificationDate(), &item, mac);
}

// With an item whose name is the one given, the header takes its Mac name and script; with any
// item, its lock and the Finder flags of its Mac data `mac`. Otherwise the name is the one given,
// in the Mac script that holds it when it is UTF-8, else as its bytes. Names are cut to 63 bytes,
// UTF-8 ones on a character boundary; a name that no Mac script holds is written as a stand-in
// that extraction does not take for the file's name.
MacBinaryHeader ZipArchive::z_makeMBHdr(uint32_t dataLength, uint32_t rsrcLength, const std::string &name,
                                        const std::string &type, const std::string &creator,
                                        std::optional<std::time_t> created,
                                        std::optional<std::time_t> modified, const qvfiles::FolderItem *item,
                                        const qvfiles::MacData &mac) {
    if (name.empty())
        throw RuntimeException("a MacBinary header needs a name");
    MacName headerName =
        IsValidUtf8(name) ? ToMacName(name, 0, kMacNameLength) : MacName{name.substr(0, kMacNameLength), 0};
    if (item != nullptr && EqualsIgnoringCase(name, item->Name()))
        headerName = ToMacName(item->Name(), mac.Script(), kMacNameLength);
    MacBinaryHeader header;
    auto *b = header.bytes.data();
    b[mb::kNameLength] = uint8_t(headerName.bytes.size());
    std::copy(headerName.bytes.begin(), headerName.bytes.end(), b + mb::kName);
    const std::string typeCode = FourBytes(type);
    const std::string creatorCode = FourBytes(creator);
    std::copy_n(typeCode.begin(), 4, b + mb::kType);
    std::copy_n(creatorCode.begin(), 4, b + mb::kCreator);
    PutBE32(b + mb::kCreated, MacSeconds(created));
    PutBE32(b + mb::kModified, MacSeconds(modified));
    b[mb::kScript] = headerName.script;
    if (item != nullptr) {
        b[mb::kProtected] = item->IsLocked() ? 1 : 0;
        b[mb::kFlagsHigh] = uint8_t(mac.FinderFlags() >> 8) & 0xFE;
        b[mb::kFlagsLow] = uint8_t(mac.FinderFlags());
    }
    PutBE32(b + mb::kDataLength, dataLength);
    PutBE32(b + mb::kRsrcLength, rsrcLength);
    std::copy_n("mBIN", 4, b + mb::kSignature);
    b[mb::kWriterVersion] = 130;
    b[mb::kReaderVersion] = 129;
    PutBE16(b + mb::kCrc, MacBinaryCrc(b, mb::kCrc));
    return header;
}

// A name that reads as UTF-8 goes in the archive's encoding; other bytes stay as they are. The
// name is cut to 255 bytes on a character boundary.
std::shared_ptr<ZipExtraField> ZipArchive::MakeZipExtraField(const std::string &type,
                                                             const std::string &creator,
                                                             const std::string &name) const {
    std::string nameBytes;
    if (IsValidUtf8(name)) {
        for (std::string rest = name; !rest.empty(); rest = CutUtf8(rest, rest.size() - 1)) {
            nameBytes = d->encodeForZip(rest);
            if (nameBytes.size() <= kZpitNameLength)
                break;
        }
        if (nameBytes.size() > kZpitNameLength)
            nameBytes.clear();
    } else {
        nameBytes = name.substr(0, kZpitNameLength);
    }
    const size_t k = nameBytes.empty() ? 0 : nameBytes.size() + 1;
    std::string record(k + 16, '\0');
    auto *b = reinterpret_cast<uint8_t *>(record.data());
    PutLE16(b, k > 0 ? kZpitWithName : kZpitWithoutName);
    PutLE16(b + 2, uint16_t(record.size() - 4));
    std::copy_n("ZPIT", 4, b + 4);
    if (k > 0) {
        b[8] = uint8_t(nameBytes.size());
        std::copy(nameBytes.begin(), nameBytes.end(), b + 9);
    }
    const std::string typeCode = FourBytes(type);
    const std::string creatorCode = FourBytes(creator);
    std::copy_n(typeCode.begin(), 4, b + k + 8);
    std::copy_n(creatorCode.begin(), 4, b + k + 12);
    return MakeZipExtraField(record);
}

std::shared_ptr<ZipExtraField> ZipArchive::MakeZipExtraField(const qvfiles::FolderItem &item,
                                                             const std::string &name) const {
    if (name.empty() && item.IsFolder())
        return nullptr;
    const qvfiles::MacData mac = item.MacDataFromSidecar();
    return MakeZipExtraField(mac.Type(), mac.Creator(), name);
}

std::shared_ptr<ZipExtraField> ZipArchive::MakeZipExtraField(const qvfiles::FolderItem &item) const {
    return MakeZipExtraField(item, item.Name());
}

} // namespace qvzip
