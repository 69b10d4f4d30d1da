// Next fire times of six-field cron rules, as a table (local time = Beijing).

#include "src/application/auto_lottery/cron_trigger.h"
#include "src/application/auto_lottery/interval_trigger.h"

#include <gtest/gtest.h>

namespace {

QDateTime at(const char* text) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!t.isValid()) t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return t;
}

QString shown(const std::optional<QDateTime>& t) {
    return t ? t->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ddd")) : QStringLiteral("never");
}

struct NextCase {
    const char* expression;
    const char* after;
    const char* expected;  // nullptr: never fires again
};

TEST(CronTrigger, NextFireTimes) {
    // 2025-01-03 is a Friday, 2025-01-04 a Saturday, 2025-01-05 a Sunday.
    const NextCase cases[] = {
        // The default: second 0 of every minute, strictly after the given moment.
        {"0 * * * * *", "2025-01-05 12:00:00", "2025-01-05 12:01:00"},
        {"0 * * * * *", "2025-01-05 12:00:30.500", "2025-01-05 12:01:00"},
        {"0 * * * * *", "2025-01-05 12:00:59.999", "2025-01-05 12:01:00"},
        {"0 * * * * *", "2025-01-05 23:59:00", "2025-01-06 00:00:00"},
        {"0 * * * * *", "2025-12-31 23:59:30", "2026-01-01 00:00:00"},
        // Steps, ranges, lists.
        {"*/15 * * * * *", "2025-01-05 12:00:07", "2025-01-05 12:00:15"},
        {"*/15 * * * * *", "2025-01-05 12:00:45", "2025-01-05 12:01:00"},
        {"5/20 * * * * *", "2025-01-05 12:00:26", "2025-01-05 12:00:45"},
        {"0,30 * * * * *", "2025-01-05 12:00:00", "2025-01-05 12:00:30"},
        {"0 0-10/5 8 * * *", "2025-01-05 08:06:00", "2025-01-05 08:10:00"},
        {"0 0-10/5 8 * * *", "2025-01-05 08:10:00", "2025-01-06 08:00:00"},
        {"30 5 * * * *", "2025-01-05 12:06:00", "2025-01-05 13:05:30"},
        // Asked mid-hour, an hourly rule fires at the top of the next hour, not at the next midnight.
        {"0 0 * * * *", "2025-01-05 12:00:30", "2025-01-05 13:00:00"},
        {"0 0 0 * * *", "2025-01-05 23:59:59", "2025-01-06 00:00:00"},
        {"0 0 0 1 */3 *", "2025-02-10 00:00:00", "2025-04-01 00:00:00"},
        {"0 0 0 1 1 *", "2025-06-01 00:00:00", "2026-01-01 00:00:00"},
        // 29 February: the next leap year.
        {"0 0 12 29 2 *", "2025-03-01 00:00:00", "2028-02-29 12:00:00"},
        // Day of week: 0 and 7 are Sunday, names in any case, ranges of names.
        {"0 0 9 * * 0", "2025-01-04 10:00:00", "2025-01-05 09:00:00"},
        {"0 0 9 * * 7", "2025-01-04 10:00:00", "2025-01-05 09:00:00"},
        {"0 0 9 * * SUN", "2025-01-04 10:00:00", "2025-01-05 09:00:00"},
        {"0 0 9 * * mon-fri", "2025-01-04 10:00:00", "2025-01-06 09:00:00"},
        {"0 0 9 * * fri-sun", "2025-01-03 10:00:00", "2025-01-04 09:00:00"},
        {"0 0 9 * * 1,3", "2025-01-06 09:00:00", "2025-01-08 09:00:00"},
        {"0 0 9 * * sat-sun", "2025-01-05 09:00:00", "2025-01-11 09:00:00"},
        // A range of one value is that value, in every field.
        {"5-5 * * * * *", "2025-01-05 12:00:05", "2025-01-05 12:01:05"},
        {"5-5/10 * * * * *", "2025-01-05 12:00:05", "2025-01-05 12:01:05"},
        {"0 7-7 * * * *", "2025-01-05 12:07:00", "2025-01-05 13:07:00"},
        {"0 0 9-9 * * *", "2025-01-05 09:00:00", "2025-01-06 09:00:00"},
        {"0 0 0 15-15 * *", "2025-01-15 00:00:00", "2025-02-15 00:00:00"},
        {"0 0 0 1 3-3 *", "2025-03-01 00:00:00", "2026-03-01 00:00:00"},
        {"0 0 9 * * 3-3", "2025-01-08 09:00:00", "2025-01-15 09:00:00"},
        {"0 0 9 * * wed-wed", "2025-01-08 09:00:00", "2025-01-15 09:00:00"},
        {"0 0 9 * * sun-sun", "2025-01-05 09:00:00", "2025-01-12 09:00:00"},
        {"0 0 9 * * 0-0", "2025-01-05 09:00:00", "2025-01-12 09:00:00"},
        {"0 0 9 * * 7-7", "2025-01-05 09:00:00", "2025-01-12 09:00:00"},
        {"0 0 9 * * 0-sun", "2025-01-05 09:00:00", "2025-01-12 09:00:00"},
        {"0 0 9 * * sat-sat", "2025-01-04 09:00:00", "2025-01-11 09:00:00"},
        // Day of month and day of week both restricted: either one matches
        // (crontab's rule), so the Friday before the 13th comes first.
        {"0 0 0 13 * fri", "2025-01-01 00:00:00", "2025-01-03 00:00:00"},
        {"0 0 0 13 * fri", "2025-01-10 00:00:00", "2025-01-13 00:00:00"},
        // Only one of them restricted: only that one decides.
        {"0 0 0 13 * *", "2025-01-01 00:00:00", "2025-01-13 00:00:00"},
        {"0 0 0 * * fri", "2025-01-01 00:00:00", "2025-01-03 00:00:00"},
        // A day field that starts with `*` is ANDed with the other (crontab's
        // rule): a Monday on the 1st, 3rd, 5th …, so 13 January.
        {"0 0 0 */2 * mon", "2025-01-01 00:00:00", "2025-01-13 00:00:00"},
        {"0 0 0 */2 * mon", "2025-01-05 00:00:00", "2025-01-13 00:00:00"},
        {"0 0 0 1 * */2", "2025-01-02 00:00:00", "2025-02-01 00:00:00"},
        {"0 0 0 1-7 * */7", "2025-01-02 00:00:00", "2025-01-05 00:00:00"},
        // The largest step of each field selects its start alone.
        {"*/60 * * * * *", "2025-01-05 12:00:00", "2025-01-05 12:01:00"},
        {"0 0 */24 * * *", "2025-01-05 12:00:00", "2025-01-06 00:00:00"},
        {"0 0 0 */31 * *", "2025-01-05 12:00:00", "2025-02-01 00:00:00"},
        {"0 0 0 1 */12 *", "2025-01-05 12:00:00", "2026-01-01 00:00:00"},
        // A day that never comes.
        {"0 0 0 31 2 *", "2025-01-01 00:00:00", nullptr},
        {"0 0 0 30 2 *", "2025-01-01 00:00:00", nullptr},
    };
    for (const NextCase& c : cases) {
        const CronTrigger trigger = CronTrigger::parse(QString::fromLatin1(c.expression));
        const std::optional<QDateTime> next = trigger.next_fire_time_after(at(c.after));
        const std::optional<QDateTime> expected = c.expected ? std::optional<QDateTime>(at(c.expected)) : std::nullopt;
        EXPECT_EQ(shown(next), shown(expected)) << c.expression << " after " << c.after;
    }
}

TEST(CronTrigger, WhiteSpaceAroundAndBetweenFields) {
    for (const char* expression : {"0 * * * * *", "  0 * * * * *  ", "0\t*\t* * * *", "0    *  *\t \t* * *\n"}) {
        const std::optional<QStringList> fields = CronTrigger::split_fields(QString::fromLatin1(expression));
        ASSERT_TRUE(fields) << '"' << expression << '"';
        EXPECT_EQ(*fields, (QStringList{"0", "*", "*", "*", "*", "*"}));
    }
}

TEST(CronTrigger, WrongNumberOfFieldsIsRefused) {
    for (const char* expression : {"* * * * *", "0 0 * * * * 2025", "", "   ", "0"}) {
        EXPECT_FALSE(CronTrigger::split_fields(QString::fromLatin1(expression))) << expression;
        EXPECT_THROW(CronTrigger::parse(QString::fromLatin1(expression)), CronError) << expression;
    }
}

TEST(CronTrigger, BadFieldsAreRefusedNamingTheField) {
    struct Bad {
        const char* expression;
        const char* field;
    };
    const Bad cases[] = {
        {"60 * * * * *", "second"},
        {"* 60 * * * *", "minute"},
        {"* * 24 * * *", "hour"},
        {"* * * 0 * *", "day"},
        {"* * * 32 * *", "day"},
        {"* * * * 0 * ", "month"},
        {"* * * * 13 *", "month"},
        {"* * * * * 8", "day_of_week"},
        {"*/0 * * * * *", "second"},
        {"5-1 * * * * *", "second"},
        {"a * * * * *", "second"},
        {"* * * * * funday", "day_of_week"},
        {",1 * * * * *", "second"},
        {"1- * * * * *", "second"},
        {"-1 * * * * *", "second"},
        {"* * * * jan *", "month"},
        {"*/x * * * * *", "second"},
        {"1/ * * * * *", "second"},
        // A step wider than its field, up to one that would overflow the walk.
        {"*/61 * * * * *", "second"},
        {"* */61 * * * *", "minute"},
        {"* * */25 * * *", "hour"},
        {"* * * */32 * *", "day"},
        {"* * * * */13 *", "month"},
        {"* * * * * */8", "day_of_week"},
        {"59/2147483647 * * * * *", "second"},
        {"* 59/2147483647 * * * *", "minute"},
        {"* * 23/2147483647 * * *", "hour"},
        {"* * * 31/2147483647 * *", "day"},
        {"* * * * 12/2147483647 *", "month"},
        {"* * * * * 6/2147483647", "day_of_week"},
        {"* * * * * 0-7/2147483647", "day_of_week"},
        {"*/99999999999999999999 * * * * *", "second"},
    };
    for (const Bad& c : cases) {
        try {
            CronTrigger::parse(QString::fromLatin1(c.expression));
            ADD_FAILURE() << c.expression << " was accepted";
        } catch (const CronError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("cron 字段 ") + c.field + " 无效"), std::string::npos)
                << c.expression << ": " << e.what();
        }
    }
}

TEST(CronTrigger, DayRuleOnDates) {
    const CronTrigger either = CronTrigger::parse(QStringLiteral("0 0 0 1 * mon"));
    EXPECT_TRUE(either.matches_date(QDate(2025, 2, 1)));   // the 1st, a Saturday
    EXPECT_TRUE(either.matches_date(QDate(2025, 2, 3)));   // a Monday
    EXPECT_FALSE(either.matches_date(QDate(2025, 2, 4)));  // neither
    const CronTrigger day_only = CronTrigger::parse(QStringLiteral("0 0 0 1 * *"));
    EXPECT_FALSE(day_only.matches_date(QDate(2025, 2, 3)));
    const CronTrigger stepped_day = CronTrigger::parse(QStringLiteral("0 0 0 */2 * mon"));
    EXPECT_FALSE(stepped_day.matches_date(QDate(2025, 2, 1)));  // the 1st, a Saturday
    EXPECT_TRUE(stepped_day.matches_date(QDate(2025, 2, 3)));   // a Monday on the 3rd
    EXPECT_TRUE(stepped_day.matches_date(QDate(2025, 1, 13)));  // a Monday on an odd day
    EXPECT_FALSE(stepped_day.matches_date(QDate(2025, 1, 6)));  // a Monday on an even day
}

TEST(IntervalTrigger, FiresOneIntervalAfterItsAnchorAndEveryIntervalThen) {
    const QDateTime anchor = at("2025-01-05 12:00:00");
    const IntervalTrigger trigger(1.5, anchor);
    EXPECT_EQ(trigger.next_fire_time_after(anchor), at("2025-01-05 12:00:01.500"));
    EXPECT_EQ(trigger.next_fire_time_after(at("2025-01-05 12:00:01.500")), at("2025-01-05 12:00:03"));
    EXPECT_EQ(trigger.next_fire_time_after(at("2025-01-05 12:00:10")), at("2025-01-05 12:00:10.500"));
    EXPECT_EQ(trigger.last_fire_time_until(at("2025-01-05 12:00:01.500"), at("2025-01-05 12:00:10")),
              at("2025-01-05 12:00:09"));
    for (double bad : {0.0, -1.0, 0.0004, std::nan("")})
        EXPECT_THROW(IntervalTrigger(bad, anchor), std::invalid_argument) << bad;
}

}  // namespace
