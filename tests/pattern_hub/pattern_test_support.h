/*
 * Provides shared input and checking for the pattern tests. Positions are described by indexes
 * into a five-digit draw plus a star count, and draws are built from a period and a number string.
 * The comparison walks two nested results in step, from position to type to value, and insists on
 * equal keys at each level before it looks at the statistics.
 */
#pragma once

// Helpers of the pattern suite: the built-in positions, draw lists and a
// comparison of two statistics results that names the first difference.

#include "src/core/records/lottery_models.h"
#include "src/core/records/pattern_models.h"

#include <gtest/gtest.h>

#include <QString>

#include <vector>

namespace pattern_test {

inline QString q(const char* s) { return QString::fromUtf8(s); }

// Index 0 is the leftmost digit and 4 the last. The second member equals the number of indexes;
// keep the two in step when adding an entry.
inline PositionConfigs builtin_positions() {
    PositionConfigs c;
    c.insert_or_assign(q("万位"), {{0}, 1});
    c.insert_or_assign(q("千位"), {{1}, 1});
    c.insert_or_assign(q("百位"), {{2}, 1});
    c.insert_or_assign(q("十位"), {{3}, 1});
    c.insert_or_assign(q("个位"), {{4}, 1});
    c.insert_or_assign(q("前二"), {{0, 1}, 2});
    c.insert_or_assign(q("后二"), {{3, 4}, 2});
    c.insert_or_assign(q("前三"), {{0, 1, 2}, 3});
    c.insert_or_assign(q("中三"), {{1, 2, 3}, 3});
    c.insert_or_assign(q("后三"), {{2, 3, 4}, 3});
    c.insert_or_assign(q("前四"), {{0, 1, 2, 3}, 4});
    c.insert_or_assign(q("后四"), {{1, 2, 3, 4}, 4});
    c.insert_or_assign(q("五星"), {{0, 1, 2, 3, 4}, 5});
    return c;
}

// Game code and time are fixed, so tests vary just the period and the numbers; the last two fields
// stay empty.
inline LotteryData draw(const QString& period, const QString& numbers) {
    return LotteryData{q("TEST1"), period, numbers, q("2024-01-01 00:00:00"), std::nullopt, std::nullopt};
}

// Twelve-digit period of the n-th draw (0-based) of minute draws, 1440 a day from 2024-01-01.
inline QString minute_period(int n) {
    // The sequence starts at 1 each day: n = 0 gives 202401010001, n = 1439 ends that day with
    // 1440, and n = 1440 gives 202401020001.
    const int day = n / 1440, seq = n % 1440 + 1;
    // February has 29 days because 2024 is a leap year. The year is fixed in the format, so n must
    // stay below 527040, which is 366 days of 1440 draws.
    static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Whole months are taken off until d is a 0-based day within its month: n = 44640 is day 31,
    // which leaves month 1 and d 0, printed as 202402010001.
    int month = 0, d = day;
    while (d >= month_days[month % 12]) d -= month_days[month++ % 12];
    return QString::asprintf("2024%02d%02d%04d", month % 12 + 1, d + 1, seq);
}

// A failed ASSERT leaves just this helper, and the calling test goes on. The key checks include
// the order, and they must come before the lookups, whose results are dereferenced unchecked.
inline void expect_same_stats(const PatternsByPosition& a, const PatternsByPosition& b) {
    ASSERT_EQ(a.keys(), b.keys());
    for (const auto& [position, types] : a) {
        const PositionPatternStats& other_types = *b.find(position);
        ASSERT_EQ(types.keys(), other_types.keys()) << position.toStdString();
        for (const auto& [type, values] : types) {
            const PatternTypeStats& other_values = *other_types.find(type);
            ASSERT_EQ(values.keys(), other_values.keys()) << position.toStdString() << "/" << type.toStdString();
            for (const auto& [value, stats] : values) {
                const PatternValueStats& o = *other_values.find(value);
                SCOPED_TRACE(position.toStdString() + "/" + type.toStdString() + "/" + value.toStdString());
                EXPECT_EQ(stats.omission, o.omission);
                EXPECT_EQ(stats.max_omission, o.max_omission);
                // Compared exactly, without a tolerance, so both sides must arrive at the
                // identical average.
                EXPECT_EQ(stats.avg_omission, o.avg_omission);
                EXPECT_EQ(stats.appear_count, o.appear_count);
                EXPECT_EQ(stats.last_period, o.last_period);
                EXPECT_EQ(stats.last_draw_number, o.last_draw_number);
                EXPECT_EQ(stats.latest_period, o.latest_period);
                EXPECT_EQ(stats.latest_draw_number, o.latest_draw_number);
                EXPECT_EQ(stats.omission_total, o.omission_total);
                EXPECT_EQ(stats.omission_count, o.omission_count);
                // Stops at the first differing value to keep the output short. The check covers
                // the whole running test, so after an earlier failure the comparison ends after
                // one value.
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace pattern_test
