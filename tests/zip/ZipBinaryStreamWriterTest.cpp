/*
 * Checks ZipBinaryStreamWriter. In these tests it writes from position 3 of the file, drops the
 * first drop bytes of its input however the input is split into writes, and still computes the
 * CRC-32 over all input once enabled.
 */
#include "ArchiveBuilder.h"

#include "zip/archive/ZipBinaryStreamWriter.h"

#include <gtest/gtest.h>

using namespace qvzip;
using namespace qvzip::test;

TEST(ZipBinaryStreamWriterTest, DropsTheLeadingBytesHoweverTheOutputIsSplit) {
    // Worked case: with drop 10 and pieces of 4, 4 and 6 bytes, the first two pieces vanish whole,
    // 2 bytes of the third go, and klmn is written.
    const struct {
        const char *name;
        uint32_t drop;
        std::vector<std::string> pieces;
        std::string written;
    } cases[] = {
        {"4, 4 and 6 bytes", 10, {"abcd", "efgh", "ijklmn"}, "klmn"},
        {"exactly 10, then more", 10, {"0123456789", "rest"}, "rest"},
        {"25 at once", 10, {"0123456789abcdefghijklmno"}, "abcdefghijklmno"},
        {"nothing dropped", 0, {"ab", "", "cd"}, "abcd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto file = qvfiles::WritableFile::Create(dir / "out");
        ASSERT_TRUE(file);
        ZipBinaryStreamWriter writer(*file, 3, c.drop);
        writer.EnableCRCCalculation();
        std::string all;
        for (const auto &piece : c.pieces) {
            writer.Write(piece);
            all += piece;
        }
        writer.Close();
        EXPECT_EQ(writer.BytesWritten(), c.written.size());
        EXPECT_EQ(writer.Position(), 3 + c.written.size());
        EXPECT_EQ(writer.CRC(), Crc32(all));
        EXPECT_EQ(writer.LastError(), 0);
        // Writing starts at offset 3, so the file holds 3 zero bytes before the output, and it
        // stays empty when nothing is written.
        EXPECT_EQ(ReadFile(dir / "out"), std::string(c.written.empty() ? 0 : 3, '\0') + c.written);
    }
}

TEST(ZipBinaryStreamWriterTest, KeepsNoCrcUnlessAsked) {
    TempDir dir;
    auto file = qvfiles::WritableFile::Create(dir / "out");
    ZipBinaryStreamWriter writer(*file, 0, 0);
    writer.Write("data");
    // Without EnableCRCCalculation the CRC stays 0.
    EXPECT_EQ(writer.CRC(), 0u);
}
