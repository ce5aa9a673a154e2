/*
 * Tests DecodeDosDateTime and EncodeDosDateTime, including the all-zero fields that mean no date.
 */
#include "zip/archive/ZipRecords.h"

#include <gtest/gtest.h>

using qvzip::DecodeDosDateTime;
using qvzip::DosDateTime;

TEST(DosDateTime, DecodesFieldsAndTreatsZeroAsNoDate) {
    // Only both fields zero mean no date.
    EXPECT_FALSE(DecodeDosDateTime(0, 0).has_value());
    // 1 January 1980 with a time field of 0 is midnight, not "no date".
    EXPECT_EQ(DecodeDosDateTime(0, 0x0021), (DosDateTime{1980, 1, 1, 0, 0, 0}));
    // 13:45:26 on 14 July 2004: seconds are stored in units of two.
    const uint16_t time = 13 << 11 | 45 << 5 | 13;
    // Year 2004 is stored as 24, its offset from 1980, in the top seven bits.
    const uint16_t date = (2004 - 1980) << 9 | 7 << 5 | 14;
    EXPECT_EQ(DecodeDosDateTime(time, date), (DosDateTime{2004, 7, 14, 13, 45, 26}));
}

TEST(DosDateTime, EncodesLocalFields) {
    using qvzip::EncodeDosDateTime;
    // Encoding halves the seconds, so 27 gives 13 as 26 would; a year before 1980 becomes year
    // field 0 and one past 2107 the largest, 127, both keeping month and day.
    const struct {
        const char *name;
        std::optional<DosDateTime> when;
        uint16_t time, date;
    } cases[] = {
        {"no date", std::nullopt, 0, 0},
        {"odd second loses one", DosDateTime{2004, 7, 14, 13, 45, 27}, 13 << 11 | 45 << 5 | 13,
         (2004 - 1980) << 9 | 7 << 5 | 14},
        {"before 1980 keeps month and day", DosDateTime{1975, 6, 15, 0, 0, 0}, 0, 6 << 5 | 15},
        {"after 2107 is 2107", DosDateTime{2200, 1, 2, 3, 4, 6}, 3 << 11 | 4 << 5 | 3, 127 << 9 | 1 << 5 | 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto fields = EncodeDosDateTime(c.when);
        EXPECT_EQ(fields.time, c.time);
        EXPECT_EQ(fields.date, c.date);
    }
}
