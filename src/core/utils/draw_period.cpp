/*
 * Works out the shape of draw periods and bounds how far ahead one may lie. period_form_of derives
 * a form from one period and fits_period_form tests another against it: the calendar limits dated
 * periods, the distance from the newest one limits undated ones.
 */
#include "src/core/utils/draw_period.h"

#include <QString>

namespace {
// The value of up to 18 leading digits (periods here are digits only).
qint64 digits_value(QStringView text) {
    qint64 v = 0;
    for (QChar c : text) v = v * 10 + (c.unicode() - u'0');
    return v;
}
}  // namespace

bool is_draw_period(QStringView text) {
    if (text.size() < kMinPeriodDigits || text.size() > kMaxPeriodDigits) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

QDate period_date(QStringView period) {
    // A date and at least a three-digit sequence, as the draw sources write them.
    if (period.size() < 11 || !is_draw_period(period)) return {};
    // "20240131001" splits into 2024, 01 and 31, leaving 001 as the sequence.
    const QDate date(static_cast<int>(digits_value(period.first(4))), static_cast<int>(digits_value(period.mid(4, 2))),
                     static_cast<int>(digits_value(period.mid(6, 2))));
    if (!date.isValid() || date.year() < 2000 || date.year() > 2099) return {};
    return date;
}

std::optional<PeriodForm> period_form_of(QStringView period) {
    if (!is_draw_period(period)) return std::nullopt;
    return PeriodForm{static_cast<int>(period.size()), period_date(period).isValid()};
}

bool fits_period_form(QStringView period, const PeriodForm& form, QDate today, std::optional<QStringView> newest) {
    if (!is_draw_period(period) || period.size() != form.digits) return false;
    if (form.dated) {
        const QDate date = period_date(period);
        return date.isValid() && (!today.isValid() || date <= today.addDays(1));
    }
    // With no newest period of equal length there is nothing to measure from, and beyond 18 digits
    // the value could overflow qint64.
    if (!newest || newest->size() != period.size() || period.size() > 18) return true;
    // A period behind the newest gives a negative difference and passes.
    return digits_value(period) - digits_value(*newest) <= kMaxSequenceLead;
}
