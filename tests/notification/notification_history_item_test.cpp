/*
 * Pins down the pure conversions behind a history item: loosely typed mappings and alert payloads
 * become bounded, fully filled items, and time stamps become dates or sort keys. The expected
 * values follow Python's rules for turning values into text and whole numbers, so True, None and
 * the form of a time stamp matter to the letter. A fake clock supplies the time wherever an item
 * is stamped, which makes those results exact. Parsing and sort keys take their time from the text
 * alone, read in the local zone unless it names an offset.
 */
#include "src/application/notification/notification_history_item.h"
#include "src/core/utils/clock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The 250 milliseconds are deliberate: they must appear as six digits, .250000, in a stamped item.
const QDateTime kNow(QDate(2024, 5, 1), QTime(10, 30, 15, 250), Qt::LocalTime);

TEST(HistoryItem, EmptyMappingGivesDefaultsAndTheTimeNow) {
    app_clock::FakeClock clock(kNow);
    const NotificationHistoryItem item = normalize_history_item({});
    EXPECT_EQ(item.game_code, "");
    EXPECT_EQ(item.position, "");
    EXPECT_EQ(item.pattern_type, "");
    EXPECT_EQ(item.pattern_value, "");
    EXPECT_EQ(item.omission, 0);
    EXPECT_EQ(item.threshold, 0);
    EXPECT_EQ(item.max_omission, 0);
    EXPECT_EQ(item.last_draw_number, "");
    EXPECT_EQ(item.message, "");
    EXPECT_EQ(item.timestamp, "2024-05-01T10:30:15.250000");
}

TEST(HistoryItem, ValuesAreConvertedAsPythonWould) {
    app_clock::FakeClock clock(kNow);
    // Text and number fields convert by different rules. For text, the double 2.5 gives "2.5" and
    // a boolean gives "True". For numbers, the double 3.9 is cut to 3, but the string "3.9" is no
    // whole number and falls back to 0. Unknown keys are ignored.
    const QVariantMap source{{"game_code", "TRON1"},  {"position", 3},
                             {"pattern_type", 2.5},   {"pattern_value", true},
                             {"omission", "12"},      {"threshold", 3.9},
                             {"max_omission", "3.9"}, {"last_draw_number", QVariant()},
                             {"message", "hello"},    {"timestamp", "2024-05-01 08:00:00"},
                             {"extra", "dropped"}};
    const NotificationHistoryItem item = normalize_history_item(source);
    EXPECT_EQ(item.game_code, "TRON1");
    EXPECT_EQ(item.position, "3");
    EXPECT_EQ(item.pattern_type, "2.5");
    EXPECT_EQ(item.pattern_value, "True");
    EXPECT_EQ(item.omission, 12);
    EXPECT_EQ(item.threshold, 3);
    EXPECT_EQ(item.max_omission, 0);
    // A key that is present with a null value becomes the text None, whereas a missing key gives
    // an empty string.
    EXPECT_EQ(item.last_draw_number, "None");
    EXPECT_EQ(item.timestamp, "2024-05-01 08:00:00") << "taken exactly as written";
}

TEST(HistoryItem, EmptyOrNullTimestampBecomesTheTimeNow) {
    app_clock::FakeClock clock(QDateTime(QDate(2024, 5, 1), QTime(10, 30, 15), Qt::LocalTime));
    // The number 0 counts as empty too, as in Python, where it is false; it does not turn into the
    // text "0".
    for (const QVariant& ts : {QVariant(""), QVariant(), QVariant(0)})
        EXPECT_EQ(normalize_history_item({{"timestamp", ts}}).timestamp, "2024-05-01T10:30:15")
            << "no fraction at .000";
}

TEST(HistoryItem, NormalisingANormalisedItemChangesNothing) {
    app_clock::FakeClock clock(kNow);
    OmissionAlertPayload payload{"Ethereum1", "万位", "大小", "大", 12, 10, 15, "4,0,5,5,2", "2020-01-01T00:00:00"};
    const NotificationHistoryItem built = build_history_item(payload, "msg");
    EXPECT_EQ(built.timestamp, "2024-05-01T10:30:15.250000") << "the time of recording, not the payload's";
    // Round trip through a mapping, the shape in which an item is read back. If bounding or
    // conversion altered a finished item, reading history would slowly change it.
    const QVariantMap as_map{{"game_code", built.game_code},       {"position", built.position},
                             {"pattern_type", built.pattern_type}, {"pattern_value", built.pattern_value},
                             {"omission", built.omission},         {"threshold", built.threshold},
                             {"max_omission", built.max_omission}, {"last_draw_number", built.last_draw_number},
                             {"message", built.message},           {"timestamp", built.timestamp}};
    EXPECT_EQ(normalize_history_item(as_map), built);
}

TEST(HistoryItem, LongTextsAreCutToTheirBoundWithAnEllipsis) {
    struct Case {
        QString text;
        // Counted in UTF-16 units, as QString does, with the ellipsis included in the bound.
        qsizetype max;
        QString expected;
    };
    const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xB2");  // one character, two UTF-16 units
    // With a bound of 4, three units remain beside the ellipsis. In "ab🎲cd" the third unit is the
    // first half of the pair, so it is dropped and the result is one unit shorter than allowed. In
    // "a🎲cd" the pair ends exactly at the third unit and stays.
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "ab…"},
        {"", 3, ""},
        {"ab" + pair + "cd", 4, "ab…"},  // the pair is not split
        {"a" + pair + "cd", 4, "a" + pair + "…"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bounded_history_text(c.text, c.max), c.expected) << c.text.toStdString() << " / " << c.max;

    // Every way into the history is bounded: an alert's message, a mapping read from a file or a row.
    app_clock::FakeClock clock(kNow);
    // Three times the message bound, made of characters that take one unit apiece, so each cut
    // lands exactly on its bound.
    const QString huge(3 * kMaxHistoryMessageChars, u'长');
    OmissionAlertPayload payload{"Ethereum1", huge, "大小", "大", 12, 10, 15, "4,0,5,5,2", ""};
    const NotificationHistoryItem built = build_history_item(payload, huge);
    const NotificationHistoryItem read =
        normalize_history_item({{"message", huge}, {"position", huge}, {"game_code", huge}, {"timestamp", huge}});
    for (const NotificationHistoryItem& item : {built, read}) {
        EXPECT_EQ(item.message.size(), kMaxHistoryMessageChars);
        EXPECT_TRUE(item.message.endsWith(u'…'));
        EXPECT_EQ(item.position.size(), kMaxHistoryFieldChars);
    }
    // Checked on the mapping alone: the alert has a short game code, and its item is stamped from
    // the clock. An overlong time stamp is cut like other text and not replaced by the current
    // time.
    EXPECT_EQ(read.game_code.size(), kMaxHistoryFieldChars);
    EXPECT_EQ(read.timestamp.size(), kMaxHistoryFieldChars);
}

TEST(HistoryItem, SafeInt) {
    // The fallback is -1, so a failed conversion cannot be mistaken for a real 0. Doubles are cut
    // toward zero, 3.9 to 3 and -3.9 to -3. Strings may carry blanks and a sign but no fraction.
    const std::vector<std::pair<QVariant, int>> cases = {
        {QVariant(7), 7},
        {QVariant(3.9), 3},
        {QVariant(-3.9), -3},
        {QVariant(" -12 "), -12},
        {QVariant("+4"), 4},
        {QVariant("3.9"), -1},
        {QVariant(""), -1},
        {QVariant("abc"), -1},
        {QVariant(), -1},
        {QVariant(true), 1},
        {QVariant(qlonglong(42)), 42},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(safe_int(value, -1), expected) << value.toString().toStdString();
}

TEST(HistoryItem, ParseTimestamp) {
    struct Case {
        QString text;
        std::optional<QDateTime> expected;
    };
    const QDate may1(2024, 5, 1);
    // The suites run on Beijing time (UTC+8).
    const std::vector<Case> cases = {
        {"2024-05-01T08:00:00+00:00", QDateTime(may1, QTime(16, 0), Qt::LocalTime)},
        {"2024-05-01T08:00:00Z", QDateTime(may1, QTime(16, 0), Qt::LocalTime)},
        {"2024-05-01", QDateTime(may1, QTime(0, 0), Qt::LocalTime)},
        {"2024-05-01 08:30", QDateTime(may1, QTime(8, 30), Qt::LocalTime)},
        {"2024-05-01T08", QDateTime(may1, QTime(8, 0), Qt::LocalTime)},
        {"2024-05-01T08:00:00.123456", QDateTime(may1, QTime(8, 0, 0, 123), Qt::LocalTime)},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-05-01T25:00:00", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_timestamp(c.text);
        // Has to stop the test on a mismatch, since the comparison below dereferences both
        // optionals.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text.toStdString();
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected) << c.text.toStdString();
        }
    }
}

TEST(HistoryItem, SortKeysFollowTimeAndPutUnreadableFirst) {
    // The two differ by one microsecond, which a key built from a QDateTime would lose, as both
    // would round down to the same millisecond.
    EXPECT_LT(timestamp_key("2024-05-01T08:00:00.000001"), timestamp_key("2024-05-01T08:00:00.000002"));
    EXPECT_LT(timestamp_key("2024-05-01T07:59:59.999999"), timestamp_key("2024-05-01T08:00:00"));
    EXPECT_EQ(timestamp_key("not a date"), kUnreadableTimeKey);
    // Local midnight on this day lies eight hours before the Unix epoch at UTC+8, so the key for
    // unreadable text has to sort below times before the epoch as well.
    EXPECT_LT(kUnreadableTimeKey, timestamp_key("1970-01-01"));
}

}  // namespace
