#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvzip {

// The 128-byte MacBinary II/III header that may begin an entry's data, followed by the data fork,
// zero fill to a multiple of 128, the resource fork and its fill. Integers are big-endian.
struct MacBinaryHeader {
    static constexpr size_t kSize = 128;
    std::array<uint8_t, kSize> bytes{};

    int32_t DataForkLength() const;
    int32_t ResourceForkLength() const;
    // Offset of the resource fork in the entry's data: 128 plus the data fork rounded up to 128.
    uint64_t ResourceForkStart() const;
    // The name as stored, in the script encoding that Script names.
    std::string Name() const;
    std::string Type() const;
    std::string Creator() const;
    uint8_t FinderFlagsHigh() const { return bytes[73]; }
    uint8_t FinderFlagsLow() const { return bytes[101]; }
    bool IsProtected() const { return bytes[81] != 0; }
    // Seconds since 1 January 1904, local time; 0 means no date.
    uint32_t CreationDate() const;
    uint32_t ModificationDate() const;
    uint8_t Script() const { return bytes[106]; }
};

// A fork's length filled up to a multiple of 128, as a MacBinary stream holds it.
inline uint64_t FilledTo128(uint64_t length) {
    return (length + 127) & ~uint64_t(127);
}

// 0 not MacBinary, 1 MacBinary I (only with supportMB1), 2 MacBinary II, 3 MacBinary III,
// 4 a version newer than III.
int MacBinaryLevel(const MacBinaryHeader &header, bool supportMB1);
// The MacBinary II header CRC: CRC-16 CCITT (polynomial 0x1021, initial value 0).
uint16_t MacBinaryCrc(const uint8_t *data, size_t length);

} // namespace qvzip
