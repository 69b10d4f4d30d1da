/*
 * Pins down how parse_lottery_numbers turns loose input into a list of integers, and how
 * LotteryData carries such text between key-value maps and a record. Text inputs run as a table
 * through one parameterized test, while other scalars and lists have tests of their own because
 * they follow different rules. The record tests build from maps with from_dict, go back through
 * to_dict, and read the digits with get_numbers_list, which is expected to agree with the parser
 * on the same text.
 */
#include "src/core/records/lottery_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Digits = std::vector<int>;
// Unsorted, with a zero and a repeated 5, so a parser that sorted, removed duplicates or treated 0
// as nothing would fail against it.
const Digits kDraw{4, 0, 5, 5, 2};

// The name serves twice, in the failure message and as the test's own name, so it must stay unique
// even after its punctuation and blanks become underscores.
struct TextCase {
    const char* name;
    QString input;
    Digits expected;
};

class ParseText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParseText, GivesTheDigitsOfTheInput) {
    EXPECT_EQ(parse_lottery_numbers(GetParam().input), GetParam().expected) << GetParam().name;
}

// A comma, plain or full-width, decides the reading. With one, the text is cut into pieces and
// each must be a whole integer or is dropped: "4,0 5,x,2" gives the pieces "4", "0 5", "x" and
// "2", hence 4 and 2. Without one, each decimal digit counts by itself, so "40552" gives five
// numbers where "40,552" gives two, and the hyphens in "4-0-5-5-2" are merely skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseText,
    ::testing::Values(
        TextCase{"empty", QString(), {}}, TextCase{"white space only", QStringLiteral(" \t\n\u3000\u00A0"), {}},
        TextCase{"two full-width commas", QStringLiteral("，，"), {}},
        TextCase{"commas", QStringLiteral("4,0,5,5,2"), kDraw},
        TextCase{"full-width commas", QStringLiteral("4，0，5，5，2"), kDraw},
        TextCase{"blanks around separators and text", QStringLiteral("  4 , 0 , 5 , 5 , 2  "), kDraw},
        TextCase{"ideographic and no-break spaces around", QStringLiteral("\u30004,0,5,5,2\u00A0"), kDraw},
        TextCase{"no separator", QStringLiteral("40552"), kDraw},
        TextCase{"single spaces", QStringLiteral("4 0 5 5 2"), kDraw},
        TextCase{"hyphens", QStringLiteral("4-0-5-5-2"), kDraw},
        TextCase{"full-width digits", QStringLiteral("４０５５２"), kDraw},
        TextCase{"arabic-indic digits", QStringLiteral("٤٠٥٥٢"), kDraw},
        TextCase{"digit outside the basic plane", QString::fromUcs4(U"\U0001D7D0\U0001D7CE"), Digits{2, 0}},
        TextCase{"superscript two is no decimal digit", QStringLiteral("²3"), Digits{3}},
        TextCase{"circled digit is no decimal digit", QStringLiteral("①2"), Digits{2}},
        TextCase{"letters skipped in compact form", QStringLiteral("a1b2"), Digits{1, 2}},
        TextCase{"letters only", QStringLiteral("abc"), {}},
        TextCase{"pieces of two digits", QStringLiteral("10,11"), Digits{10, 11}},
        TextCase{"minus sign kept", QStringLiteral("-1,2"), Digits{-1, 2}},
        TextCase{"plus sign and zero", QStringLiteral("+3,-0"), Digits{3, 0}},
        TextCase{"pieces of several digits", QStringLiteral("40,552"), Digits{40, 552}},
        TextCase{"full-width digits in pieces", QStringLiteral("１２，3"), Digits{12, 3}},
        TextCase{"bad pieces dropped whole", QStringLiteral("4,0 5,x,2"), Digits{4, 2}},
        TextCase{"brackets spoil first and last piece", QStringLiteral("[4, 0, 5, 5, 2]"), Digits{0, 5, 5}},
        TextCase{"decimal point piece dropped", QStringLiteral("1.5,2"), Digits{2}},
        TextCase{"empty pieces dropped", QStringLiteral(",4,,2,"), Digits{4, 2}},
        TextCase{"four digits not padded", QStringLiteral("4,0,5,5"), Digits{4, 0, 5, 5}},
        TextCase{"six digits not cut", QStringLiteral("405521"), Digits{4, 0, 5, 5, 2, 1}},
        TextCase{"piece beyond int range skipped", QStringLiteral("99999999999,1"), Digits{1}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameterized test's name,
        // so "two full-width commas" becomes "two_full_width_commas".
        std::string n = info.param.name;
        // The cast matters because std::isalnum is undefined for a negative value, which a plain
        // char can hold.
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// A lone scalar is expected to give the digits of its text: -12 loses its sign and gives 1 and 2,
// and 5.9 gives 5 and 9. A bool or a null gives an empty list.
TEST(ParseLotteryNumbers, NoneAndOtherScalars) {
    EXPECT_EQ(parse_lottery_numbers(std::nullopt), Digits{});
    EXPECT_EQ(parse_lottery_numbers(QVariant()), Digits{});
    EXPECT_EQ(parse_lottery_numbers(QVariant::fromValue(nullptr)), Digits{});
    EXPECT_EQ(parse_lottery_numbers(40552), kDraw);
    EXPECT_EQ(parse_lottery_numbers(qint64{40552}), kDraw);
    EXPECT_EQ(parse_lottery_numbers(-12), (Digits{1, 2}));
    EXPECT_EQ(parse_lottery_numbers(5.9), (Digits{5, 9}));
    // Three digits rather than twenty-one: the text is in exponent form, so the 1 is followed by
    // the exponent's 2 and 0.
    EXPECT_EQ(parse_lottery_numbers(1e20), (Digits{1, 2, 0}));
    EXPECT_EQ(parse_lottery_numbers(false), Digits{});
    EXPECT_EQ(parse_lottery_numbers(QVariant(40552)), kDraw);
    // A char pointer converts to bool more readily than to QString, and a bool gives no digits, so
    // this fails if the literal ever lands on a bool parameter.
    EXPECT_EQ(parse_lottery_numbers("4,0,5,5,2"), kDraw);
    EXPECT_EQ(parse_lottery_numbers(static_cast<const char*>(nullptr)), Digits{});
    EXPECT_EQ(parse_lottery_numbers(QVariant(QStringLiteral("4，0，5，5，2"))), kDraw);
    // A real number is read through its text, as any other scalar.
    EXPECT_EQ(parse_lottery_numbers(QVariant(5.9)), (Digits{5, 9}));
    EXPECT_EQ(parse_lottery_numbers(QVariant(true)), Digits{});
}

// List items become one integer each instead of being split into digits: 5.9 is cut to 5 here,
// though alone it gives 5 and 9. Null and "x" are dropped without ending the list, and " 7 " is
// trimmed.
TEST(ParseLotteryNumbers, ListItemsConvertedOneByOne) {
    const QVariantList mixed{4,   QStringLiteral("0"), QVariant::fromValue(nullptr),
                             5.9, QStringLiteral("x"), QStringLiteral(" 7 ")};
    EXPECT_EQ(parse_lottery_numbers(mixed), (Digits{4, 0, 5, 7}));
    EXPECT_EQ(parse_lottery_numbers(QVariant(mixed)), (Digits{4, 0, 5, 7}));

    // An item is not parsed as a draw in its turn: "4,0,5,5,2" is no single integer, so it is
    // dropped.
    EXPECT_EQ(parse_lottery_numbers(QVariantList{QStringLiteral("4,0,5,5,2")}), Digits{});
    EXPECT_EQ(parse_lottery_numbers(QVariantList{4, 0, 5, 5, 2}), kDraw);
    // A QStringList inside a QVariant is a different type from a QVariantList, so it needs its own
    // check.
    EXPECT_EQ(parse_lottery_numbers(QVariant(QStringList{"4", "0", "5", "5", "2"})), kDraw);

    // Inside a list true and false count as 1 and 0, and -5.9 is cut towards zero to -5. Infinity,
    // NaN, nested containers, "1.0", empty text and null leave no entry, which takes thirteen
    // items down to six.
    const QVariantList odd{true,
                           false,
                           -5.9,
                           std::numeric_limits<double>::infinity(),
                           std::nan(""),
                           QVariantList{1},
                           QVariantMap{{"a", 1}},
                           QStringLiteral("１２"),
                           QStringLiteral("-3"),
                           QStringLiteral("1.0"),
                           QStringLiteral(""),
                           QVariant(),
                           12};
    EXPECT_EQ(parse_lottery_numbers(odd), (Digits{1, 0, -5, 12, -3, 12}));
}

TEST(LotteryDataRecord, FromApiMappingLeavesStorageFieldsUnset) {
    const QVariantMap api{{"game_code", "TRON1"},
                          {"period", "202511060717"},
                          {"numbers", "4,0,5,5,2"},
                          {"open_time", "2025-11-07 03:57:11"}};
    const LotteryData d = LotteryData::from_dict(api);
    EXPECT_EQ(d,
              (LotteryData{"TRON1", "202511060717", "4,0,5,5,2", "2025-11-07 03:57:11", std::nullopt, std::nullopt}));
    EXPECT_EQ(d.get_numbers_list(), kDraw);
}

TEST(LotteryDataRecord, FromTableRowKeepsAllSixValuesAndIgnoresOthers) {
    const QVariantMap row{{"id", 17},
                          {"game_code", "Binance1"},
                          {"period", "20251106001"},
                          {"numbers", " 1,2,3,4,5 "},
                          {"open_time", "2025-11-06 00:00:00"},
                          {"created_at", "2025-11-06 00:00:05"},
                          {"extra", "ignored"}};
    const LotteryData d = LotteryData::from_dict(row);
    // Comparing an optional with a plain value is simply false when it is unset, so a lost id
    // fails here without a dereference.
    EXPECT_EQ(d.id, 17);
    EXPECT_EQ(d.created_at, QStringLiteral("2025-11-06 00:00:05"));
    EXPECT_EQ(d.numbers, QStringLiteral(" 1,2,3,4,5 ")) << "values are taken over unchanged";
    EXPECT_EQ(d.period, QStringLiteral("20251106001"));
}

// The map is built anew for each key, so exactly one is missing at a time, and what() must be the
// bare key with no words around it.
TEST(LotteryDataRecord, MissingRequiredKeyThrowsNamingIt) {
    for (const char* key : {"game_code", "period", "numbers", "open_time"}) {
        QVariantMap m{{"game_code", "g"}, {"period", "p"}, {"numbers", "1"}, {"open_time", "t"}};
        m.remove(key);
        try {
            (void)LotteryData::from_dict(m);
            // Without this line a from_dict that threw nothing would pass unnoticed.
            ADD_FAILURE() << "no error without " << key;
        } catch (const MissingKeyError& e) {
            EXPECT_EQ(e.key(), QLatin1String(key));
            EXPECT_STREQ(e.what(), key);
        }
    }
}

TEST(LotteryDataRecord, ToDictRoundTripsAndHoldsSixKeys) {
    // The records cover unset optionals, empty texts with a null created_at string, and an id too
    // large for 32 bits.
    const std::vector<LotteryData> records{
        {"TRON1", "202511060717", "4,0,5,5,2", "2025-11-07 03:57:11", std::nullopt, std::nullopt},
        {"TRON1", "1", "", "", 5, QString()},
        {"Ethereum1", "20251106001", "9,9,9,9,9", "2025-11-06 00:00:00", 123456789012LL, "2025-11-06 00:00:01"},
    };
    for (const LotteryData& r : records) {
        const QVariantMap m = r.to_dict();
        // QMap returns its keys in ascending order, hence the alphabetical list; id and created_at
        // must be present even when unset.
        EXPECT_EQ(m.keys(), (QStringList{"created_at", "game_code", "id", "numbers", "open_time", "period"}));
        EXPECT_EQ(LotteryData::from_dict(m), r) << r.period.toStdString();
    }
    const QVariantMap unset = records[0].to_dict();
    // value() also returns a null QVariant for an absent key, so contains() is what proves the key
    // is there.
    EXPECT_TRUE(unset.contains("id") && unset.value("id").isNull());
    EXPECT_TRUE(unset.contains("created_at") && unset.value("created_at").isNull());
}

// The first call sees empty text; a result cached then would make the second call wrong. Reading
// must also leave the full-width commas in numbers as they are.
TEST(LotteryDataRecord, NumbersListIsParsedFresh) {
    LotteryData d{"TRON1", "1", "", "t"};
    EXPECT_TRUE(d.get_numbers_list().empty());
    d.numbers = QStringLiteral("4，0，5，5，2");
    EXPECT_EQ(d.get_numbers_list(), kDraw);
    EXPECT_EQ(d.numbers, QStringLiteral("4，0，5，5，2"));
}

}  // namespace
