/*
 * Checks the text side of history verification: how free text becomes bets and how a draw plus a
 * position name becomes the digits those bets are compared with. Both sides stay strings, so
 * leading zeros count and an exact text match decides a hit. The services here are built without a
 * data hub, since no draws are loaded. Custom positions come from a PositionService that is
 * initialised and filled before the service is asked.
 */
#include "src/application/history_verify/history_verify_service.h"
#include "src/application/position/position_service.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

QStringList parse(const char* text) { return HistoryVerifyService::parse_verify_numbers(q(text)); }

// Blanks and commas end a bet; other characters that are not digits are dropped without ending it,
// so "12a3" becomes 123 and "123;456" becomes the single bet 123456. Order, repeats and leading
// zeros are kept, and length is unlimited because no bet is turned into an integer.
TEST(VerifyNumberParser, ReadsBetsFromFreeText) {
    const struct {
        const char* text;
        QStringList bets;
    } cases[] = {
        {"123\n456", {"123", "456"}},
        {"123,456，789 012", {"123", "456", "789", "012"}},
        {"1 2 3", {"1", "2", "3"}},
        {"123\u3000456", {"123", "456"}},
        {"123\u00a0456\u2003789\x1c"
         "0\u0085"
         "1\r\n2\v3\f4",
         {"123", "456", "789", "0", "1", "2", "3", "4"}},
        {"12a3 12-3", {"123", "123"}},
        {"abc", {}},
        {"abc 45", {"45"}},
        {"123;456", {"123456"}},
        {"123、456", {"123456"}},
        {"123\n123", {"123", "123"}},
        {"012", {"012"}},
        {"12345678901234567890123", {"12345678901234567890123"}},
        // Decimal digits of any script stand for the ASCII digits of the draws.
        {"１２３ ０４５", {"123", "045"}},
        {"٣٤٥", {"345"}},
        {"1２3", {"123"}},
        // Other digit characters stay as they are.
        {"12³", {"12³"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.bets) << c.text;
}

TEST(VerifyNumberParser, LogsTheCountOfEveryTextThatHoldsMoreThanBlanks) {
    test::LogCapture log;
    EXPECT_TRUE(parse("").isEmpty());
    EXPECT_TRUE(parse(" \t\n\u3000").isEmpty());
    EXPECT_TRUE(log.records().empty());

    // Separators without digits give no bets but are still logged, with a count of 0. Text made
    // only of blanks logs nothing.
    EXPECT_TRUE(parse(",， ,\n").isEmpty());
    EXPECT_EQ(log.messages(LogLevel::INFO), std::vector<std::string>{"解析验证号码: 0注"});
    parse("1 2 3");
    EXPECT_TRUE(log.contains("解析验证号码: 3注", LogLevel::INFO));
}

// The last two rows have names that are not built in, an empty one and an unregistered custom one.
// Both fall back to the first three digits.
TEST(PositionDigits, EveryBuiltInPositionOfADraw) {
    HistoryVerifyService service(nullptr);
    const struct {
        const char* position;
        const char* digits;
    } cases[] = {
        {"万位", "1"},    {"千位", "2"},    {"百位", "3"},     {"十位", "4"},   {"个位", "5"},
        {"前二", "12"},   {"后二", "45"},   {"前三", "123"},   {"中三", "234"}, {"后三", "345"},
        {"前四", "1234"}, {"后四", "2345"}, {"五星", "12345"}, {"", "123"},     {"万千个", "123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service._extract_position_numbers(q("1,2,3,4,5"), q(c.position)), q(c.digits)) << c.position;
}

// A draw is split at ASCII commas only, and a position picks fixed indexes from the parts. "12345"
// is therefore one part at index 0: 万位 returns it whole and 后三, indexes 2 to 4, finds nothing.
// Missing indexes are skipped, spaces are kept, and with six parts 后三 still gives 345.
TEST(PositionDigits, DrawTextsOfOtherShapes) {
    HistoryVerifyService service(nullptr);
    const struct {
        const char* numbers;
        const char* position;
        const char* digits;
    } cases[] = {
        {"1,2,3", "后三", "3"},
        {"1,2,3", "五星", "123"},
        {"12345", "万位", "12345"},
        {"12345", "前三", "12345"},
        {"12345", "后三", ""},
        {"1，2，3，4，5", "万位", "1，2，3，4，5"},
        {"1，2，3，4，5", "后二", ""},
        {"", "五星", ""},
        {"", "万位", ""},
        {"1, 2, 3, 4, 5", "后二", " 4 5"},
        {"10,2,3,4,5", "万位", "10"},
        {"1,2,3,4,5,6", "后三", "345"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service._extract_position_numbers(q(c.numbers), q(c.position)), q(c.digits))
            << c.numbers << " " << c.position;
}

TEST(PositionDigits, ACustomPositionUsesItsOwnDigits) {
    auto positions = std::make_shared<PositionService>();
    test::run(positions->initialize());
    // The index order matters: {4, 3} reads the draw 1,2,3,4,5 as 54, not 45.
    ASSERT_TRUE(test::run(positions->add_custom_position(q("万千个"), {0, 1, 4}, 3)));
    ASSERT_TRUE(test::run(positions->add_custom_position(q("个十"), {4, 3}, 2)));
    HistoryVerifyService service(nullptr, nullptr, positions);

    EXPECT_EQ(service.position_indexes(q("万千个")), (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(service._extract_position_numbers(q("1,2,3,4,5"), q("万千个")), q("125"));
    EXPECT_EQ(service._extract_position_numbers(q("1,2,3,4,5"), q("个十")), q("54"));
    EXPECT_EQ(service._extract_position_numbers(q("1,2,3,4,5"), q("后三")), q("345"));
    // Names nobody knows keep the first three digits.
    EXPECT_EQ(service.position_indexes(q("七星")), HistoryVerifyService::FALLBACK_POSITION_INDEXES);
    EXPECT_EQ(service._extract_position_numbers(q("1,2,3,4,5"), q("七星")), q("123"));
}

TEST(VerifyRecord, NeedsEveryField) {
    // Checked at compile time: a row cannot be built empty or with the last streak count left out.
    static_assert(!std::is_default_constructible_v<VerifyResult>);
    static_assert(!std::is_constructible_v<VerifyResult, QString, QString, bool, QStringList, int>);
    const VerifyResult row(q("202501050001"), q("1,2,3,4,5"), true, {q("345")}, 0, 1);
    EXPECT_EQ(row.hit_numbers, QStringList{q("345")});
}

}  // namespace
