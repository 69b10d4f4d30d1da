#pragma once

// A six-field cron rule, seconds first, in the machine's local time:
//
//     second minute hour day-of-month month day-of-week
//     0-59   0-59   0-23 1-31         1-12  0-7 (0 and 7 = Sunday) or sun … sat
//
// Each field is a comma-separated list of items; an item is `*`, a value `a`,
// a range `a-b` (a <= b), and any of these followed by a step `/n` (1 <= n <=
// the number of values the field has: 60, 24, 31, 12, 7):
// `*/15` = 0,15,30,45; `10-40/10` = 10,20,30,40; `5/20` = 5,25,45 (up to the
// field's maximum). A range of one value (`5-5`, `sun-sun`) is that value.
// Day-of-week names are case-insensitive and also serve in ranges (`mon-fri`;
// `sun` closing a range that starts later in the week is its end: `fri-sun`).
//
// Day-of-month and day-of-week, as in crontab: when neither field starts with
// `*`, a day matches when EITHER field matches ("1 * * 1 * mon" fires on the
// first of January and on every Monday of January); when one of them starts
// with `*` (a bare `*` or a step such as `*/2`), a day must match BOTH
// ("0 0 0 */2 * mon" fires on Mondays that fall on an odd day).
//
// A local time that the clock skips (a daylight-saving gap) is passed over;
// one that it repeats fires once.

#include "src/application/auto_lottery/trigger.h"

#include <QStringList>

#include <bitset>
#include <stdexcept>

// A cron expression or field that cannot be used; what() says why.
class CronError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class CronTrigger : public Trigger {
public:
    // Builds the rule from its six fields; throws CronError naming the field.
    static CronTrigger from_fields(const QString& second, const QString& minute, const QString& hour,
                                   const QString& day, const QString& month, const QString& day_of_week);
    // The fields of `expression` split on runs of white space; none unless there are exactly six.
    static std::optional<QStringList> split_fields(const QString& expression);
    // Throws CronError for a wrong number of fields or a bad field.
    static CronTrigger parse(const QString& expression);

    std::optional<QDateTime> next_fire_time_after(const QDateTime& after) const override;
    QString describe() const override;

    const QStringList& fields() const { return fields_; }
    // Whether the rule matches this local date (month and the day rule).
    bool matches_date(const QDate& date) const;

private:
    CronTrigger() = default;
    // The first matching time of day at or after h:m:s, when there is one.
    std::optional<QTime> first_time_from(int h, int m, int s) const;

    QStringList fields_;
    std::bitset<60> seconds_;
    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    std::bitset<32> days_;     // 1-31
    std::bitset<13> months_;   // 1-12
    std::bitset<7> weekdays_;  // 0 = Sunday
    // Neither day field starts with `*`: a day matches when either one does.
    bool either_day_ = false;
};
