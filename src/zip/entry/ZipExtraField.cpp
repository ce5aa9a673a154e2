#include "zip/entry/ZipExtraField.h"

#include "zip/archive/ZipArchiveData.h"
#include "zip/archive/ZipRecords.h"

namespace qvzip {

namespace {

constexpr uint16_t kZpitWithName = 0x2605;
constexpr uint16_t kZpitWithoutName = 0x2705;
constexpr size_t kRecordHeader = 4;
constexpr size_t kTypeCreatorLength = 8;

} // namespace

// Walks the records and keeps the last ZPIT record; a record of size 0 or one that runs past the
// field ends the walk.
ZipExtraField::ZipExtraField(std::shared_ptr<const ZipArchiveData> archiveData, std::string raw)
    : d(std::move(archiveData)), data(std::move(raw)) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    const size_t length = data.size();
    size_t at = 0;
    while (at + kRecordHeader < length) {
        const size_t size = GetLE16(bytes + at + 2);
        if (size == 0 || at + size + kRecordHeader > length)
            break;
        const uint16_t id = GetLE16(bytes + at);
        if (size >= 12 && data.compare(at + kRecordHeader, 4, "ZPIT") == 0 &&
            (id == kZpitWithName || id == kZpitWithoutName))
            zpit_rec = int32_t(at);
        at += size + kRecordHeader;
    }
}

bool ZipExtraField::GetTypeCreatorName(std::string &type, std::string &creator, std::string &name) const {
    if (zpit_rec < 0)
        return false;
    const size_t at = size_t(zpit_rec);
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data()) + at;
    const uint16_t id = GetLE16(bytes);
    const size_t size = GetLE16(bytes + 2);
    if (!(id == kZpitWithName && size >= 13) && !(id == kZpitWithoutName && size >= 12))
        return false;
    size_t nameLength = 0;
    size_t skip = 0;
    if (id == kZpitWithName) {
        nameLength = bytes[8];
        skip = nameLength + 1;
    }
    // A record whose name length carries the type or creator past its end is not usable.
    if (8 + skip + kTypeCreatorLength > size + kRecordHeader)
        return false;
    const char *text = data.data() + at + 8;
    name = d->decodeFromZip(std::string(text + (skip > 0 ? 1 : 0), nameLength));
    type.assign(text + skip, 4);
    creator.assign(text + skip + 4, 4);
    return true;
}

} // namespace qvzip
