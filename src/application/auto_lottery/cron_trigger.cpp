/*
 * Turns six text fields into bit sets of allowed values and searches them for the next matching
 * local time. parse() splits the expression and from_fields() checks and expands each field, so a
 * finished trigger holds only values within range. next_fire_time_after() then walks forward by
 * month and day, asks matches_date() whether a day counts and first_time_from() for a time on it,
 * and checks that this time really exists on the local clock. A trigger is not changed by these
 * searches, so one object can answer for different start times.
 */
#include "src/application/auto_lottery/cron_trigger.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <array>
#include <optional>
#include <vector>

namespace {

struct FieldSpec {
    const char* name;
    int min;
    int max;
    bool weekday;
};

// The order is that of the fields in an expression, and from_fields() picks the entries by index.
// Day of week accepts 0-7 although it has seven distinct values, because both ends mean Sunday.
constexpr std::array<FieldSpec, 6> kFields{{
    {"second", 0, 59, false},
    {"minute", 0, 59, false},
    {"hour", 0, 23, false},
    {"day", 1, 31, false},
    {"month", 1, 12, false},
    {"day_of_week", 0, 7, true},
}};

const std::array<QString, 7> kWeekdayNames{QStringLiteral("sun"), QStringLiteral("mon"), QStringLiteral("tue"),
                                           QStringLiteral("wed"), QStringLiteral("thu"), QStringLiteral("fri"),
                                           QStringLiteral("sat")};

[[noreturn]] void fail(const FieldSpec& spec, const QString& text, const QString& reason) {
    throw CronError((QStringLiteral("cron 字段 ") + QLatin1String(spec.name) + QStringLiteral(" 无效: '") + text +
                     QStringLiteral("'，") + reason)
                        .toStdString());
}

// A number or (day of week) a name. `range_start`: the value that opens the
// range `token` closes; "sun" closing a range from Monday on means 7, so that
// `fri-sun` runs to the week's end and `sun-sun` stays Sunday alone.
int read_value(const FieldSpec& spec, const QString& field, const QString& token,
               std::optional<int> range_start = std::nullopt) {
    if (token.isEmpty()) fail(spec, field, QStringLiteral("缺少数值"));
    bool all_digits = true;
    for (QChar c : token) all_digits = all_digits && c >= u'0' && c <= u'9';
    int value = -1;
    // Four digits at most keep toInt() from overflowing. A longer number such as 00005 is refused
    // as unrecognised, even though its value would be in range.
    if (all_digits && token.size() <= 4) {
        value = token.toInt();
    } else if (spec.weekday) {
        const QString lower = token.toLower();
        for (int i = 0; i < 7; ++i)
            if (lower == kWeekdayNames[static_cast<size_t>(i)])
                value = (i == 0 && range_start && *range_start > 0) ? 7 : i;
        if (value < 0) fail(spec, field, QStringLiteral("无法识别 '") + token + u'\'');
    } else {
        fail(spec, field, QStringLiteral("无法识别 '") + token + u'\'');
    }
    if (value < spec.min || value > spec.max)
        fail(spec, field, QStringLiteral("取值 %1 超出范围 %2-%3").arg(token).arg(spec.min).arg(spec.max));
    return value;
}

// The values a field selects (day of week: 7 already folded onto 0).
std::vector<int> parse_field(const FieldSpec& spec, const QString& field) {
    if (field.isEmpty()) fail(spec, field, QStringLiteral("字段为空"));
    std::vector<int> values;
    // split() keeps empty parts, so `1,,2` and a trailing comma reach the check below instead of
    // being ignored.
    for (const QString& item : field.split(u',')) {
        if (item.isEmpty()) fail(spec, field, QStringLiteral("列表中有空项"));
        QString base = item;
        int step = 1;
        // Kept apart from `step` because `/1` has a meaning of its own: in the minute field `5`
        // selects 5 alone, while `5/1` selects 5 to 59.
        bool stepped = false;
        if (const qsizetype slash = item.indexOf(u'/'); slash >= 0) {
            base = item.left(slash);
            const QString step_text = item.mid(slash + 1);
            bool digits = !step_text.isEmpty();
            for (QChar c : step_text) digits = digits && c >= u'0' && c <= u'9';
            bool ok = false;
            step = digits ? step_text.toInt(&ok) : 0;
            // Digits too large for an int leave `ok` false and pass this test on purpose; the span
            // check below then reports them as a step that is too wide.
            if (!digits || (ok && step < 1)) fail(spec, field, QStringLiteral("步长必须是正整数"));
            // A step wider than the field selects its start alone: refused as a likely typo
            // (and it could never overflow the walk below).
            const int span = spec.weekday ? 7 : spec.max - spec.min + 1;
            if (!ok || step > span)
                fail(spec, field, QStringLiteral("步长 %1 超过字段跨度 %2").arg(step_text).arg(span));
            stepped = true;
        }
        int low = 0;
        int high = 0;
        if (base == QStringLiteral("*")) {
            low = spec.min;
            // Day of week stops at 6, since 7 would be Sunday a second time.
            high = spec.weekday ? 6 : spec.max;
        } else if (const qsizetype dash = base.indexOf(u'-'); dash >= 0) {
            low = read_value(spec, field, base.left(dash));
            // Passing `low` lets a closing `sun` become 7. For `fri-sun` low is 5 and high is 7,
            // so the walk below visits 5, 6, 7 and stores 5, 6, 0.
            high = read_value(spec, field, base.mid(dash + 1), low);
            if (low > high) fail(spec, field, QStringLiteral("范围的起点大于终点"));
        } else {
            low = read_value(spec, field, base);
            // A single value with a step runs on to the end of the field: `mon/2` gives low 1 and
            // high 6, hence 1, 3, 5.
            high = stepped ? (spec.weekday ? 6 : spec.max) : low;
        }
        for (int v = low; v <= high; v += step) values.push_back(spec.weekday && v == 7 ? 0 : v);
    }
    return values;
}

// Overlapping items such as `1-5,3` may deliver a value twice; setting a bit again changes
// nothing. parse_field() has checked the range, so set() does not throw.
template <size_t N>
void fill(std::bitset<N>& bits, const std::vector<int>& values) {
    for (int v : values) bits.set(static_cast<size_t>(v));
}

}  // namespace

std::optional<QStringList> CronTrigger::split_fields(const QString& expression) {
    static const QRegularExpression kSpace(QStringLiteral("\\s+"));
    const QStringList parts = expression.trimmed().split(kSpace, Qt::SkipEmptyParts);
    if (parts.size() != 6) return std::nullopt;
    return parts;
}

CronTrigger CronTrigger::parse(const QString& expression) {
    const std::optional<QStringList> parts = split_fields(expression);
    if (!parts)
        throw CronError((QStringLiteral("cron 表达式需要 6 个字段（秒 分 时 日 月 周），实际: '") + expression + u'\'')
                            .toStdString());
    return from_fields((*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3], (*parts)[4], (*parts)[5]);
}

CronTrigger CronTrigger::from_fields(const QString& second, const QString& minute, const QString& hour,
                                     const QString& day, const QString& month, const QString& day_of_week) {
    CronTrigger t;
    t.fields_ = {second, minute, hour, day, month, day_of_week};
    fill(t.seconds_, parse_field(kFields[0], second));
    fill(t.minutes_, parse_field(kFields[1], minute));
    fill(t.hours_, parse_field(kFields[2], hour));
    fill(t.days_, parse_field(kFields[3], day));
    fill(t.months_, parse_field(kFields[4], month));
    fill(t.weekdays_, parse_field(kFields[5], day_of_week));
    // The decision rests on the text, not on the selected values. With `mon` as the weekday, a day
    // field of `1-31` makes every day match, because either field is enough, whereas `*` leaves
    // only the Mondays.
    t.either_day_ = !day.startsWith(u'*') && !day_of_week.startsWith(u'*');
    return t;
}

bool CronTrigger::matches_date(const QDate& date) const {
    if (!months_.test(static_cast<size_t>(date.month()))) return false;
    const bool day = days_.test(static_cast<size_t>(date.day()));
    // Qt numbers Monday to Sunday as 1 to 7; the remainder moves Sunday to bit 0.
    const bool weekday = weekdays_.test(static_cast<size_t>(date.dayOfWeek() % 7));
    return either_day_ ? (day || weekday) : (day && weekday);
}

// The minute limit applies only within the starting hour, and the second limit only within the
// starting minute. For a rule at minute 30, second 0 of every hour, a search from 10:30:15 finds
// nothing more in hour 10 and returns 11:30:00.
std::optional<QTime> CronTrigger::first_time_from(int h, int m, int s) const {
    for (int hour = h; hour < 24; ++hour) {
        if (!hours_.test(static_cast<size_t>(hour))) continue;
        for (int minute = hour == h ? m : 0; minute < 60; ++minute) {
            if (!minutes_.test(static_cast<size_t>(minute))) continue;
            for (int second = (hour == h && minute == m) ? s : 0; second < 60; ++second)
                if (seconds_.test(static_cast<size_t>(second))) return QTime(hour, minute, second);
        }
    }
    return std::nullopt;
}

std::optional<QDateTime> CronTrigger::next_fire_time_after(const QDateTime& after) const {
    const QDateTime local_after = after.toLocalTime();
    // The next whole second after `after`.
    QDateTime from = local_after.addMSecs(-local_after.time().msec()).addSecs(1);
    // The start is already one second on, so the result lies strictly after `after`: both
    // 12:00:00.000 and 12:00:00.250 begin the search at 12:00:01.
    QDate date = from.date();
    QTime start = from.time();
    // A rule that names only impossible days (31 February) never fires: stop
    // after a span that holds every day-of-month/weekday/leap-year combination.
    const QDate give_up = date.addYears(30);
    while (date <= give_up) {
        if (!months_.test(static_cast<size_t>(date.month()))) {
            // Going to day 1 before adding the month matters: 31 January plus one month is clamped
            // to the end of February, which would skip the days before it. The time returns to
            // midnight because only the first day searched is a partial one.
            date = QDate(date.year(), date.month(), 1).addMonths(1);
            start = QTime(0, 0);
            continue;
        }
        if (!matches_date(date)) {
            date = date.addDays(1);
            start = QTime(0, 0);
            continue;
        }
        const std::optional<QTime> time = first_time_from(start.hour(), start.minute(), start.second());
        // The day matches but has no allowed time left, as when a daily 08:00 rule is asked at
        // 09:00.
        if (!time) {
            date = date.addDays(1);
            start = QTime(0, 0);
            continue;
        }
        // If clocks jump from 02:00 to 03:00, a request for 02:30 yields an invalid or shifted
        // value, which the comparisons with `date` and `*time` catch. The comparison with `after`
        // keeps a repeated hour from returning a moment already passed.
        const QDateTime candidate(date, *time);
        if (!candidate.isValid() || candidate.date() != date || candidate.time() != *time || candidate <= after) {
            // Skipped by the clock (a gap) or already passed (a repeated hour): go on after it.
            if (*time == QTime(23, 59, 59)) {
                // QTime wraps at midnight, so adding a second to 23:59:59 would begin the same day
                // again and the loop would not advance.
                date = date.addDays(1);
                start = QTime(0, 0);
            } else {
                start = time->addSecs(1);
            }
            continue;
        }
        return candidate;
    }
    return std::nullopt;
}

// Shows the field texts as they were given, not the expanded values.
QString CronTrigger::describe() const {
    return QStringLiteral("cron[second='%1', minute='%2', hour='%3', day='%4', month='%5', day_of_week='%6']")
        .arg(fields_.value(0), fields_.value(1), fields_.value(2), fields_.value(3), fields_.value(4),
             fields_.value(5));
}
