#include "zip/archive/ZipRecords.h"

#include <algorithm>

namespace qvzip {

std::time_t DosDateTime::ToTime() const {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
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
    result.hour = (time & 0xF800) >> 11;
    result.minute = (time & 0x7E0) >> 5;
    result.second = (time & 31) * 2;
    return result;
}

} // namespace qvzip
