/*
 * Parses the extra field of zip headers as a run of records (2-byte id, 2-byte length, data) to
 * read or drop the ZIP64 record, and converts last-modified times between the MS-DOS time and date
 * fields, DosDateTime and time_t. ForEachRecord is the walk that both extra-field functions share.
 * The time functions stand apart from it, and both directions use local time.
 */
#include "zip/archive/ZipRecords.h"

#include <algorithm>

namespace qvzip {

namespace {

constexpr uint16_t kZip64RecordId = 1;
constexpr size_t kRecordHeader = 4;

// Calls `visit` with the offset, id and size of each record until one runs past the field.
template <typename Visit> void ForEachRecord(std::string_view extra, Visit visit) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(extra.data());
    // A record header needs four bytes, so one to three trailing bytes end the walk without a
    // call.
    for (size_t at = 0; at + kRecordHeader <= extra.size();) {
        const size_t size = GetLE16(bytes + at + 2);
        if (at + kRecordHeader + size > extra.size())
            return;
        visit(at, GetLE16(bytes + at), size);
        at += kRecordHeader + size;
    }
}

} // namespace

bool ReadZip64Values(std::string_view extra, std::initializer_list<uint64_t *> fields) {
    std::optional<std::string_view> record;
    ForEachRecord(extra, [&](size_t at, uint16_t id, size_t size) {
        // Only the first record with id 1 is used; any later one is ignored.
        if (id == kZip64RecordId && !record)
            record = extra.substr(at + kRecordHeader, size);
    });
    size_t used = 0;
    // A field below the 32-bit maximum takes no slot of the record, so with only the compressed
    // size at 0xFFFFFFFF it reads the record's first 8 bytes. When no field is at the maximum, the
    // result is true even without a record.
    for (uint64_t *field : fields) {
        if (field == nullptr || *field != kMaxOffset)
            continue;
        if (!record || record->size() < used + 8)
            return false;
        const auto *value = reinterpret_cast<const uint8_t *>(record->data() + used);
        *field = uint64_t(GetLE32(value)) | uint64_t(GetLE32(value + 4)) << 32;
        used += 8;
    }
    return true;
}

std::string WithoutZip64Record(std::string_view extra) {
    std::string kept;
    size_t end = 0;
    ForEachRecord(extra, [&](size_t at, uint16_t id, size_t size) {
        // end follows the last whole record, so the bytes where the walk stopped are kept after
        // the loop; every record with id 1 is dropped, not only the first.
        end = at + kRecordHeader + size;
        if (id != kZip64RecordId)
            kept.append(extra.substr(at, kRecordHeader + size));
    });
    // Bytes that form no whole record stay as they were.
    kept.append(extra.substr(end));
    return kept;
}

std::time_t DosDateTime::ToTime() const {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies.
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

DosDateTime DosDateTime::FromTime(std::time_t seconds) {
    std::tm fields{};
    localtime_r(&seconds, &fields);
    return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
            fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

DosFields EncodeDosDateTime(const std::optional<DosDateTime> &when) {
    if (!when)
        return {};
    // Seven bits hold the years 1980 to 2107. Hour 10, minute 30 and second 45 give 10*2048 +
    // 30*32 + 22 = 21462.
    const int years = std::clamp(when->year - 1980, 0, 127);
    return {uint16_t(when->hour * 2048 + when->minute * 32 + when->second / 2),
            uint16_t(when->day + when->month * 32 + years * 512)};
}

std::optional<DosDateTime> DecodeDosDateTime(uint16_t time, uint16_t date) {
    if (time == 0 && date == 0)
        return std::nullopt;
    DosDateTime result;
    result.day = date & 31;
    result.month = (date & 0x1E0) >> 5;
    result.year = ((date & 0xFE00) >> 9) + 1980;
    // Decoding 21462 gives hour 10, minute 30 and second 44.
    result.hour = (time & 0xF800) >> 11;
    result.minute = (time & 0x7E0) >> 5;
    result.second = (time & 31) * 2;
    return result;
}

} // namespace qvzip
