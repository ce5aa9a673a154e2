#include "zip/archive/ZipEndRecord.h"

#include "zip/archive/ZipRecords.h"

#include <algorithm>
#include <vector>

namespace qvzip {

namespace {

constexpr const char *kNotFound = "Central Directory not found, probably not a Zip file";
constexpr const char *kMultiSegment =
    "This is part of a multi-segment archive, which is not supported by the ZipArchive class";
constexpr const char *kCorrupted = "Central Directory is corrupted.";

uint64_t GetLE64(const uint8_t *p) {
    return uint64_t(GetLE32(p)) | uint64_t(GetLE32(p + 4)) << 32;
}

// The position of the end record's signature nearest the end of the file, searched in one read
// of the file's tail; false when there is none in reach.
bool FindEndRecord(const qvfiles::ReadOnlyFile &file, uint64_t &at) {
    const uint64_t size = file.Size();
    if (size < kEndRecordSize)
        return false;
    const uint64_t last = size - kEndRecordSize;
    const uint64_t lowest = last > kEndRecordSearchSpan ? last - kEndRecordSearchSpan : 0;
    std::vector<uint8_t> tail(size - lowest);
    if (file.ReadAt(lowest, tail.data(), tail.size()) != tail.size())
        return false;
    for (uint64_t p = last + 1; p-- > lowest;) {
        if (GetLE32(tail.data() + (p - lowest)) == kEndRecordSignature) {
            at = p;
            return true;
        }
    }
    return false;
}

// Replaces count, size and offset by those of the ZIP64 end record when its locator lies right
// in front of the end record. Where the end record places the whole directory, the locator's
// bytes are its last record's, so a name ending in the locator's signature is no locator.
const char *ReadZip64EndRecord(const qvfiles::ReadOnlyFile &file, uint64_t endAt, ZipEndRecord &result) {
    uint8_t locator[zip64::kLocatorSize];
    const bool placed = result.directoryOffset != 0xFFFFFFFF && result.directorySize != 0xFFFFFFFF;
    if (endAt < sizeof locator ||
        (placed && result.directoryOffset + result.directorySize > endAt - sizeof locator) ||
        file.ReadAt(endAt - sizeof locator, locator, sizeof locator) != sizeof locator ||
        GetLE32(locator) != zip64::kLocatorSignature)
        return nullptr;
    if (GetLE32(locator + zip64::kLocatorDisk) != 0 || GetLE32(locator + zip64::kLocatorDiskCount) > 1)
        return kMultiSegment;
    uint8_t record[zip64::kEndRecordSize];
    const uint64_t recordAt = GetLE64(locator + zip64::kLocatorEndRecordOffset);
    if (file.ReadAt(recordAt, record, sizeof record) != sizeof record ||
        GetLE32(record) != zip64::kEndRecordSignature)
        return kCorrupted;
    result.count = GetLE64(record + zip64::kRecordsOnDisk);
    if (GetLE32(record + zip64::kDisk) != 0 || GetLE32(record + zip64::kDirectoryDisk) != 0 ||
        result.count != GetLE64(record + zip64::kTotalRecords))
        return kMultiSegment;
    result.directorySize = GetLE64(record + zip64::kDirectorySize);
    result.directoryOffset = GetLE64(record + zip64::kDirectoryOffset);
    return nullptr;
}

} // namespace

const char *ReadZipEndRecord(const qvfiles::ReadOnlyFile &file, ZipEndRecord &result) {
    uint64_t at = 0;
    if (!FindEndRecord(file, at))
        return kNotFound;
    uint8_t record[kEndRecordSize];
    if (file.ReadAt(at, record, sizeof record) != sizeof record)
        return kNotFound;
    // A comment cut short by the end of the file is read as far as it goes.
    result.comment.resize(GetLE16(record + end::kCommentLength));
    result.comment.resize(file.ReadAt(at + kEndRecordSize, result.comment.data(), result.comment.size()));

    result.count = GetLE16(record + end::kRecordsOnDisk);
    if (GetLE16(record + end::kDisk) != 0 || GetLE16(record + end::kDirectoryDisk) != 0 ||
        result.count != GetLE16(record + end::kTotalRecords))
        return kMultiSegment;
    result.directorySize = GetLE32(record + end::kDirectorySize);
    result.directoryOffset = GetLE32(record + end::kDirectoryOffset);
    return ReadZip64EndRecord(file, at, result);
}

} // namespace qvzip
