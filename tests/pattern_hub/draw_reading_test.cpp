/*
 * Checks how draw texts become numbers and how two period texts are judged to follow each other.
 * The tolerant readers, parse_lottery_numbers_into and period_follows, accept many spellings,
 * while read_plain_period and read_plain_draw accept one strict form and report whether it was
 * met. The strict readers take either a QString or UTF-8 bytes, and both forms must agree. The
 * last test shows what OmissionCalculator makes of a pair that cannot be read.
 */
#include "src/core/pattern_hub/draw_reading.h"
#include "src/core/pattern_hub/omission_calculator.h"
#include "src/core/records/lottery_models.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// Starts from a non-empty vector, so rows expecting {} also prove that old content is cleared when
// nothing can be read.
std::vector<int> parse(const QString& text) {
    std::vector<int> out{99};  // replaced, not appended to
    parse_lottery_numbers_into(text, out);
    return out;
}

TEST(DrawReading, NumbersAsTheDrawTextIsRead) {
    struct Row {
        const char* text;
        std::vector<int> expected;
    };
    const std::vector<int> draw{4, 0, 5, 5, 2};
    // A comma of either width switches the reading. With one, each piece is trimmed and must be a
    // whole number, or it is dropped: "[4, 0, 5, 5, 2]" loses "[4" and "2]" and leaves 0, 5, 5.
    // Without one, each decimal digit counts alone and other characters are skipped, so
    // "4-0-5-5-2" has no negative numbers while "-1,2" does.
    const Row rows[] = {
        {"", {}},
        {"  \t ", {}},
        {"，，", {}},
        {"4,0,5,5,2", draw},
        {"4，0，5，5，2", draw},
        {" 4 , 0 , 5 , 5 , 2 ", draw},
        {"40552", draw},
        {"4 0 5 5 2", draw},
        {"4-0-5-5-2", draw},
        {"\u3000"
         "4,0,5,5,2"
         "\u00a0\n",
         draw},
        {"４０５５２", draw},              // full-width digits
        {"４,０,５,５,２", draw},          // full-width digits in the comma form
        {"\U0001D7D2\U0001D7CE", {4, 0}},  // digits outside the basic plane
        {"²3", {3}},                       // a superscript is no decimal digit
        {"a1b2", {1, 2}},
        {"abc", {}},
        {"10,11", {10, 11}},
        {"-1,2", {-1, 2}},
        {"+5,-0", {5, 0}},
        {"40,552", {40, 552}},
        {"4,0 5,x,2", {4, 2}},
        {"[4, 0, 5, 5, 2]", {0, 5, 5}},
        {"4,0,5,5", {4, 0, 5, 5}},
        {"405521", {4, 0, 5, 5, 2, 1}},
        {"4,,0,", {4, 0}},
        {"1.5,2", {2}},
        {"99999999999,1", {1}},  // too large for an int: skipped
    };
    for (const Row& r : rows) EXPECT_EQ(parse(q(r.text)), r.expected) << r.text;
}

TEST(DrawReading, PeriodContinuity) {
    struct Row {
        const char* prev;
        const char* curr;
        // Three outcomes, so callers must look at the value and not just the optional: one that
        // holds false still converts to true in a condition.
        std::optional<bool> expected;  // nullopt: cannot be read
    };
    // Long texts split into an eight-character date and a sequence. Within a date the sequence
    // must grow by one, as from 0999 to 1000. Across dates the second must be the next calendar
    // day with sequence 1, whatever sequence the first day ended on: 120 and 1440 both roll over.
    const Row rows[] = {
        {"20240101001", "20240101002", true},
        {"20240101001", "20240101003", false},
        {"20240101001", "20240101001", false},  // repeated period
        {"20240101002", "20240101001", false},
        {"20240101120", "20240102001", true},  // next day, sequence 1
        {"20240101100", "20240102002", false},
        {"20240101001", "20240103001", false},
        {"202401311440", "202402010001", true},  // month end, twelve-digit periods
        {"202402281440", "202402290001", true},  // leap day
        {"202402291440", "202403010001", true},
        {"202312311440", "202401010001", true},  // year end
        {"202401010999", "202401011000", true},
        {"100", "101", true},
        {"100", "102", false},
        {"-1", "0", true},
        {"-2", "-1", true},
        {"100", " 101 ", true},         // blanks around a whole number
        {"20240101001", "101", false},  // one text shorter than 11: both read whole
        {"2024010199999999999999999999", "20240101100000000000000000000", true},  // long sequence
        {"２０２４０１０１001", "２０２４０１０１002", true},  // same date text: the date is not read
        {"20241301001", "20241401001", std::nullopt},          // month 13
        {"20230229001", "20230301001", std::nullopt},          // no such day
        {"", "20240101001", std::nullopt},
        {"abc", "abd", std::nullopt},
        {"20240101x01", "20240101x02", std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(draw_reading::period_follows(q(r.prev), q(r.curr)), r.expected) << r.prev << " -> " << r.curr;
}

// The stored UTF-8 text and its QString read alike: the statistics read
// either and must count the same.
TEST(DrawReading, PlainReadingsOfStoredTextsAndTheirStrings) {
    struct Period {
        const char* text;
        bool plain;
        // Compared only for plain texts; the 0 in the other rows is a filler.
        int64_t sequence;
    };
    // Ten characters are too few and eleven are enough. Full-width digits make the two forms
    // differ in length: "20240101００1" is 11 QString characters but 15 UTF-8 bytes, so length alone
    // cannot refuse it and the characters themselves must be checked.
    const Period periods[] = {
        {"202401010001", true, 1},
        {"20240101001", true, 1},
        {"2024010100", false, 0},  // too short
        {"20240101000000000000000009", true, 9},
        {"202401010000000000000000009", false, 0},  // too long
        {"２０２４０１０１001", false, 0},          // not ASCII
        {"2024010１001", false, 0},
        {"20240101００1", false, 0},
        {"é0240101001", false, 0},
        {"20240101x01", false, 0},
        {"20240101 01", false, 0},
        {"", false, 0},
    };
    for (const Period& p : periods) {
        SCOPED_TRACE(p.text);
        const draw_reading::PlainPeriod wide = draw_reading::read_plain_period(q(p.text));
        const draw_reading::PlainPeriod stored = draw_reading::read_plain_period(std::string_view(p.text));
        EXPECT_EQ(wide.plain, p.plain);
        EXPECT_EQ(stored.plain, p.plain);
        if (!p.plain) continue;
        EXPECT_EQ(wide.sequence, p.sequence);
        EXPECT_EQ(stored.sequence, p.sequence);
        EXPECT_EQ(wide.date, stored.date);
    }
    // Dates compare by all eight characters.
    const auto a = draw_reading::read_plain_period(std::string_view("202401010001"));
    // Compares a date read from bytes with one read from a QString, so both readers must store it
    // in the same representation.
    EXPECT_TRUE(draw_reading::same_date(a, draw_reading::read_plain_period(q("202401010002"))));
    EXPECT_FALSE(draw_reading::same_date(a, draw_reading::read_plain_period(q("202401020001"))));
    // Differs from the first text only in its leading character, which a comparison of the later
    // characters alone would miss.
    EXPECT_FALSE(draw_reading::same_date(a, draw_reading::read_plain_period(std::string_view("302401010001"))));

    struct Numbers {
        const char* text;
        bool plain;
    };
    // Plain means exactly five single ASCII digits joined by four commas, so "40552" and a
    // trailing blank are refused here although the tolerant parser reads both. The characters ':'
    // and '/' sit directly after '9' and before '0' in ASCII and probe both ends of the digit
    // check.
    const Numbers numbers[] = {
        {"4,0,5,5,2", true},  {"0,0,0,0,0", true},  {"9,9,9,9,9", true}, {"4,0,5,5,2 ", false},
        {"4;0,5,5,2", false}, {"4,0,5,5,:", false}, {"4,0,5,5", false},  {"４,0,5,5,2", false},
        {"é,0,5,5,2", false}, {"4,0,5,5,/", false}, {"40552", false},    {"", false},
    };
    for (const Numbers& n : numbers) {
        SCOPED_TRACE(n.text);
        uint8_t wide[5] = {}, stored[5] = {};
        EXPECT_EQ(draw_reading::read_plain_draw(q(n.text), wide), n.plain);
        EXPECT_EQ(draw_reading::read_plain_draw(std::string_view(n.text), stored), n.plain);
        // After a refusal the buffers are not examined, so nothing is promised about their
        // content.
        if (!n.plain) continue;
        for (int k = 0; k < 5; ++k) EXPECT_EQ(wide[k], stored[k]);
    }
}

// Pairs for which period_follows gives no answer are treated as consecutive, so an unreadable text
// does not register as a gap; the warning is the only trace of it.
TEST(DrawReading, UnreadablePairLogsAndCountsAsConsecutive) {
    test::LogCapture logs;
    EXPECT_TRUE(OmissionCalculator::is_period_consecutive(q("20241301001"), q("20241401001")));
    EXPECT_TRUE(OmissionCalculator::is_period_consecutive(q(""), q("20240101001")));
    EXPECT_FALSE(OmissionCalculator::is_period_consecutive(q("20240101001"), q("20240101003")));
    EXPECT_TRUE(logs.contains("无法解析期号进行连贯性检查: 20241301001, 20241401001", LogLevel::WARNING));
    EXPECT_TRUE(logs.contains("无法解析期号进行连贯性检查: , 20240101001", LogLevel::WARNING));
    // Three calls but two warnings: the readable pair with a real gap returns false without
    // logging this message.
    EXPECT_EQ(logs.count("无法解析期号进行连贯性检查"), 2);
}

}  // namespace
