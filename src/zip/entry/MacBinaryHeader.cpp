/*
 * Reads fields of a MacBinary header at fixed offsets as big-endian values, and grades the header.
 * MacBinaryLevel checks the bytes that must be zero, the fork lengths and the name length, then
 * the CRC of the first 124 bytes, to choose the version.
 */
#include "zip/entry/MacBinaryHeader.h"

#include "zip/archive/ZipRecords.h"

namespace qvzip {

namespace {
constexpr size_t kCrcOffset = 124;
constexpr uint32_t kMacBinaryIIISignature = 0x6D42494E; // "mBIN"
} // namespace

int32_t MacBinaryHeader::DataForkLength() const {
    return int32_t(GetBE32(&bytes[83]));
}
int32_t MacBinaryHeader::ResourceForkLength() const {
    return int32_t(GetBE32(&bytes[87]));
}

uint64_t MacBinaryHeader::ResourceForkStart() const {
    // Adding 255 and clearing the low 7 bits gives 128 plus the data fork rounded up: a 100-byte
    // data fork gives 355 & ~127 = 256, and an empty one gives 128.
    return (uint64_t(uint32_t(DataForkLength())) + 255) & ~uint64_t(127);
}

std::string MacBinaryHeader::Name() const {
    // A longer length is cut to the 63 bytes that the field has room for.
    const size_t length = bytes[1] < 63 ? bytes[1] : 63;
    return std::string(reinterpret_cast<const char *>(&bytes[2]), length);
}

std::string MacBinaryHeader::Type() const {
    return std::string(reinterpret_cast<const char *>(&bytes[65]), 4);
}
std::string MacBinaryHeader::Creator() const {
    return std::string(reinterpret_cast<const char *>(&bytes[69]), 4);
}
uint32_t MacBinaryHeader::CreationDate() const {
    return GetBE32(&bytes[91]);
}
uint32_t MacBinaryHeader::ModificationDate() const {
    return GetBE32(&bytes[95]);
}

uint16_t MacBinaryCrc(const uint8_t *data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

int MacBinaryLevel(const MacBinaryHeader &header, bool supportMB1) {
    const auto &b = header.bytes;
    if (b[0] != 0 || b[82] != 0 || GetBE16(&b[126]) != 0)
        return 0;
    if (header.DataForkLength() < 0 || header.ResourceForkLength() < 0)
        return 0;
    if (b[1] < 1 || b[1] > 63)
        return 0;
    // A matching CRC means version II or later; the signature at 102 selects III, and the byte at
    // 123 separates III from newer versions.
    if (GetBE16(&b[kCrcOffset]) == MacBinaryCrc(b.data(), kCrcOffset)) {
        if (GetBE32(&b[102]) != kMacBinaryIIISignature)
            return 2;
        return b[123] <= 130 ? 3 : 4;
    }
    // Without a CRC match, only a name of fewer than 32 bytes passes as MacBinary I.
    return supportMB1 && b[1] < 32 ? 1 : 0;
}

} // namespace qvzip
