#pragma once

#include "platform/files/ByteOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace qvzip {

// Byte layouts of the zip records the library reads. Every integer in them is little-endian;
// sizes and offsets are unsigned 32-bit.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralRecordSignature = 0x02014b50;
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kEndRecordSize = 22;
// The end record starts at most this many bytes before the last possible place (a comment of
// up to 65,535 bytes and a little slack).
constexpr uint64_t kEndRecordSearchSpan = 65560;
constexpr uint16_t kHighestVersionNeeded = 20;
// What ZIP64 records need; entries that need it for nothing else are read.
constexpr uint16_t kVersionZip64 = 45;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
// The name and comment are UTF-8 whatever the archive's name encoding.
constexpr uint16_t kFlagUtf8 = 0x0800;

// What 16-bit and 32-bit fields can hold.
constexpr uint64_t kMaxRecordCount = 0xFFFF;
constexpr uint64_t kMaxFieldLength = 0xFFFF;
constexpr uint64_t kMaxOffset = 0xFFFFFFFF;
constexpr uint16_t kVersion20 = 20;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

// Central directory record offsets.
namespace central {
constexpr size_t kVersionMadeBy = 4;
constexpr size_t kHostSystem = 5;
constexpr size_t kVersionNeeded = 6;
constexpr size_t kFlags = 8;
constexpr size_t kMethod = 10;
constexpr size_t kTime = 12;
constexpr size_t kDate = 14;
constexpr size_t kCrc = 16;
constexpr size_t kCompressedSize = 20;
constexpr size_t kSize = 24;
constexpr size_t kNameLength = 28;
constexpr size_t kExtraLength = 30;
constexpr size_t kCommentLength = 32;
constexpr size_t kInternalAttributes = 36;
constexpr size_t kLocalHeaderOffset = 42;
} // namespace central

// Local file header offsets.
namespace local {
constexpr size_t kVersionNeeded = 4;
constexpr size_t kFlags = 6;
constexpr size_t kMethod = 8;
constexpr size_t kCrc = 14;
constexpr size_t kCompressedSize = 18;
constexpr size_t kSize = 22;
constexpr size_t kNameLength = 26;
constexpr size_t kExtraLength = 28;
} // namespace local

// End record offsets.
namespace end {
constexpr size_t kDisk = 4;
constexpr size_t kDirectoryDisk = 6;
constexpr size_t kRecordsOnDisk = 8;
constexpr size_t kTotalRecords = 10;
constexpr size_t kDirectorySize = 12;
constexpr size_t kDirectoryOffset = 16;
constexpr size_t kCommentLength = 20;
} // namespace end

// The ZIP64 end record and its locator, which other tools write in front of the end record.
namespace zip64 {
constexpr uint32_t kLocatorSignature = 0x07064b50;
constexpr size_t kLocatorSize = 20;
constexpr size_t kLocatorDisk = 4;
constexpr size_t kLocatorEndRecordOffset = 8;
constexpr size_t kLocatorDiskCount = 16;
constexpr uint32_t kEndRecordSignature = 0x06064b50;
constexpr size_t kEndRecordSize = 56;
constexpr size_t kDisk = 16;
constexpr size_t kDirectoryDisk = 20;
constexpr size_t kRecordsOnDisk = 24;
constexpr size_t kTotalRecords = 32;
constexpr size_t kDirectorySize = 40;
constexpr size_t kDirectoryOffset = 48;
} // namespace zip64

using CentralRecord = std::array<uint8_t, kCentralRecordSize>;

// The ZIP64 extended information record of an extra field (id 1) holds, in this order, the 64-bit
// values of those of the size, compressed size and local header offset whose 32-bit field is
// 0xFFFFFFFF. Replaces each such value in `fields` (the 32-bit values, in that order; a null
// pointer for a field the header has not) by the record's; false when the record is missing or
// too short for them.
bool ReadZip64Values(std::string_view extra, std::initializer_list<uint64_t *> fields);
// The extra field without its ZIP64 record.
std::string WithoutZip64Record(std::string_view extra);

using qvfiles::GetBE16;
using qvfiles::GetBE32;
using qvfiles::GetLE16;
using qvfiles::GetLE32;
using qvfiles::PutBE16;
using qvfiles::PutBE32;
using qvfiles::PutLE16;
using qvfiles::PutLE32;

// A last-modified time in the MS-DOS fields, in local time as stored; the fields are kept as
// decoded, without a range check.
struct DosDateTime {
    int year = 1980;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const DosDateTime &) const = default;
    // Seconds since the Unix epoch of these fields read as local time.
    std::time_t ToTime() const;
    // The local-time fields of a moment.
    static DosDateTime FromTime(std::time_t seconds);
};

struct DosFields {
    uint16_t time = 0;
    uint16_t date = 0;
};

// Time and date fields both 0 mean that there is no date.
std::optional<DosDateTime> DecodeDosDateTime(uint16_t time, uint16_t date);
// No date gives both fields 0. Seconds lose their last odd second; a year before 1980 keeps its
// month and day in year 1980, and one after 2107, which the 7 year bits cannot hold, is stored
// as 2107.
DosFields EncodeDosDateTime(const std::optional<DosDateTime> &when);

} // namespace qvzip
