/*
 * Checks the conversion of UTC text to Beijing time, eight hours ahead, and the log record that
 * each outcome leaves. A table drives one parameterised test: readable text must come back
 * converted with a DEBUG record, unreadable text must come back as it was with a WARNING. Separate
 * tests cover a result beyond year 9999, JSON values that are not text, and control characters in
 * the logged input. Each test opens its LogCapture before the first conversion, so that the
 * records are there to count.
 */
#include "src/infrastructure/api/api_adapter.h"
#include "tests/support/test_support.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

struct TimeCase {
    const char* input;
    const char* expected;  // nullptr: unchanged, with a warning
};

class TimeConversion : public ::testing::TestWithParam<TimeCase> {};

// A call must leave one of the two records and not the other, so each branch also counts the
// opposite message as zero.
TEST_P(TimeConversion, UtcTextBecomesBeijingTime) {
    test::LogCapture logs;
    const QString input = QString::fromUtf8(GetParam().input);
    const QString result = utc_to_beijing_time(input);
    if (GetParam().expected) {
        EXPECT_EQ(result, QString::fromUtf8(GetParam().expected));
        EXPECT_EQ(
            logs.count("时间转换: UTC " + input.toStdString() + " -> 北京时间 " + GetParam().expected, LogLevel::DEBUG),
            1);
        EXPECT_EQ(logs.count("无法解析时间格式"), 0);
    } else {
        EXPECT_EQ(result, input);
        EXPECT_EQ(logs.count("无法解析时间格式: " + input.toStdString() + "，使用原始值", LogLevel::WARNING), 1);
        EXPECT_EQ(logs.count("时间转换: UTC"), 0);
    }
}

// The accepted rows pin the calendar carry: 2024-02-28 16:00:00 plus eight hours is 2024-02-29
// 00:00:00, while the same time in 2025 gives 03-01. A missing time counts as midnight, hence
// 08:00:00. Fractions, numeric offsets, outer blanks and fields out of range are refused rather
// than repaired, so 24:00:00 does not roll into the next day.
INSTANTIATE_TEST_SUITE_P(
    Formats, TimeConversion,
    ::testing::Values(
        TimeCase{"2025-11-06 19:57:11", "2025-11-07 03:57:11"}, TimeCase{"2025/11/06 19:57:11", "2025-11-07 03:57:11"},
        TimeCase{"2025-11-06T19:57:11", "2025-11-07 03:57:11"}, TimeCase{"2025-11-06T19:57:11Z", "2025-11-07 03:57:11"},
        TimeCase{"2025-11-06t19:57:11z", "2025-11-07 03:57:11"}, TimeCase{"2025-11-06 19:57", "2025-11-07 03:57:00"},
        TimeCase{"2025-11-06", "2025-11-06 08:00:00"}, TimeCase{"2025-12-31 20:00:00", "2026-01-01 04:00:00"},
        TimeCase{"2024-02-28 16:00:00", "2024-02-29 00:00:00"}, TimeCase{"2025-02-28 16:00:00", "2025-03-01 00:00:00"},
        TimeCase{"2025-1-6 1:2:3", "2025-01-06 09:02:03"}, TimeCase{"2025-11-06 \t 19:57:11", "2025-11-07 03:57:11"},
        TimeCase{"0001-01-01 00:00:00", "0001-01-01 08:00:00"}, TimeCase{"2025-11-06 15:59:59", "2025-11-06 23:59:59"},
        TimeCase{"2025-11-06T19:57:11.000Z", nullptr}, TimeCase{"2025-11-06 19:57:11+00:00", nullptr},
        TimeCase{" 2025-11-06 19:57:11", nullptr}, TimeCase{"2025-11-06 19:57:11 ", nullptr},
        TimeCase{"2025-11-0619:57:11", nullptr}, TimeCase{"25-11-06 19:57:11", nullptr},
        TimeCase{"2025-02-30 10:00:00", nullptr}, TimeCase{"2025-11-06 24:00:00", nullptr},
        TimeCase{"2025-11-06 19:60:00", nullptr}, TimeCase{"2025-11-06 19:57:60", nullptr},
        TimeCase{"2025-13-01", nullptr}, TimeCase{"0000-01-01", nullptr}, TimeCase{"2025-11-06 019:57:11", nullptr},
        TimeCase{"", nullptr}, TimeCase{"yesterday", nullptr}));

// 16:00:00 plus eight hours would be midnight in year 10000, which is refused; one second earlier
// still converts, to 23:59:59.
TEST(TimeConversionFailures, PastYear9999IsAnErrorAndUnchanged) {
    test::LogCapture logs;
    EXPECT_EQ(utc_to_beijing_time(QStringLiteral("9999-12-31 16:00:00")), QStringLiteral("9999-12-31 16:00:00"));
    EXPECT_EQ(logs.count("时间转换失败: ", LogLevel::ERROR), 1);
    EXPECT_EQ(logs.count(", 输入: 9999-12-31 16:00:00", LogLevel::ERROR), 1);
    EXPECT_EQ(utc_to_beijing_time(QStringLiteral("9999-12-31 15:59:59")), QStringLiteral("9999-12-31 23:59:59"));
}

TEST(TimeConversionFailures, NonTextValuesAreErrorsAndUnchanged) {
    test::LogCapture logs;
    for (const QJsonValue& v : {QJsonValue(1730923031), QJsonValue(true), QJsonValue(QJsonArray{1})})
        EXPECT_EQ(utc_to_beijing_time(v), v);
    // One ERROR for each of the three values in the loop.
    EXPECT_EQ(logs.count("时间转换失败: ", LogLevel::ERROR), 3);
    EXPECT_EQ(logs.count(", 输入: 1730923031", LogLevel::ERROR), 1);
    // A JSON string is converted like plain text and comes back as a JSON string.
    EXPECT_EQ(utc_to_beijing_time(QJsonValue("2025-11-06")), QJsonValue("2025-11-06 08:00:00"));
}

}  // namespace

TEST(TimeConversionLogs, ControlCharactersInTheInputAreEscaped) {
    test::LogCapture logs;
    // Written raw, the newline would make the rest of the input look like a log record of its own,
    // so the log must show the two characters \n and the text \x1b instead.
    const QString input = QStringLiteral("2025-11-06\n2025-11-06 00:00:00.000 | CRITICAL | x:y:1 | forged\x1b[2J");
    EXPECT_EQ(utc_to_beijing_time(input), input) << "the value itself is returned unchanged";
    EXPECT_EQ(
        logs.count(
            "无法解析时间格式: 2025-11-06\\n2025-11-06 00:00:00.000 | CRITICAL | x:y:1 | forged\\x1b[2J，使用原始值",
            LogLevel::WARNING),
        1);
}
