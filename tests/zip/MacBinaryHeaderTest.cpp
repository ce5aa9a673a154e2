/*
 * Checks MacBinary header handling: the XMODEM CRC, the level that MacBinaryLevel assigns to a
 * 128-byte header, and where the resource fork starts. Headers come from MacBinaryHeaderBytes and
 * are changed one byte at a time.
 */
#include "ArchiveBuilder.h"

#include "zip/entry/MacBinaryHeader.h"

#include <functional>
#include <gtest/gtest.h>

using namespace qvzip;
using namespace qvzip::test;

namespace {

// Copies the first 128 bytes of the string, so the string must hold at least that many.
MacBinaryHeader Header(const std::string &bytes) {
    MacBinaryHeader header;
    std::copy_n(bytes.begin(), 128, header.bytes.begin());
    return header;
}

} // namespace

// "123456789" is the usual check input for CRC-16/XMODEM, whose check value is 0x31C3.
TEST(MacBinaryHeaderTest, ComputesTheXmodemCrc) {
    const std::string check = "123456789";
    EXPECT_EQ(MacBinaryCrc(reinterpret_cast<const uint8_t *>(check.data()), check.size()), 0x31C3);
}

TEST(MacBinaryHeaderTest, ClassifiesHeaders) {
    using Change = std::function<void(std::string &)>;
    // Builds a change that writes one byte and can recompute the CRC afterwards, so that only that
    // byte decides the level.
    auto set = [](size_t at, char value, bool fixCrc) -> Change {
        return [=](std::string &h) {
            h[at] = value;
            if (fixCrc)
                FixMacBinaryCrc(h);
        };
    };
    // level comes from MacBinaryLevel with false and levelWithMB1 with true. Only the bad-CRC case
    // differs, rising from 0 to 1.
    const struct {
        const char *name;
        Change change;
        int level;
        int levelWithMB1;
    } cases[] = {
        {"MacBinary III", [](std::string &) {}, 3, 3},
        {"newer than III", set(123, char(131), true), 4, 4},
        {"MacBinary II",
         [](std::string &h) {
             // Zeroing bytes 102 to 105 and recomputing the CRC turns the level-3 header into a
             // level-2 one.
             h.replace(102, 4, 4, '\0');
             FixMacBinaryCrc(h);
         },
         2, 2},
        {"CRC altered", set(125, 0x55, false), 0, 1},
        {"name length 0", set(1, 0, true), 0, 0},
        {"name length 64", set(1, 64, true), 0, 0},
        {"byte 0 set", set(0, 1, true), 0, 0},
        {"byte 82 set", set(82, 1, true), 0, 0},
        {"byte 127 set", set(127, 1, false), 0, 0},
        {"negative data fork", set(83, char(0x80), true), 0, 0},
        {"negative resource fork", set(87, char(0x80), true), 0, 0},
    };
    // Each change is applied to a new header for "name", with a data fork of 10 and a resource
    // fork of 20.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = MacBinaryHeaderBytes("name", "TEXT", "ttxt", 10, 20);
        c.change(bytes);
        EXPECT_EQ(MacBinaryLevel(Header(bytes), false), c.level);
        EXPECT_EQ(MacBinaryLevel(Header(bytes), true), c.levelWithMB1);
    }
}

// The fork follows the 128-byte header and the data fork padded to a multiple of 128. For example,
// 200 gives 128+256=384, 256 gives 384, 0 gives 128 and 1 gives 256.
TEST(MacBinaryHeaderTest, PlacesTheResourceForkAfterTheFilledDataFork) {
    for (auto [dataLength, start] : {std::pair{200u, 384u}, {256u, 384u}, {0u, 128u}, {1u, 256u}})
        EXPECT_EQ(Header(MacBinaryHeaderBytes("n", "TEXT", "ttxt", dataLength, 0)).ResourceForkStart(),
                  start);
}
