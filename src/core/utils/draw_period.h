#pragma once

// A draw's period as the draw sources write it: the draw date's digits
// (YYYYMMDD) followed by its sequence number, digits only. Stored periods are
// ordered as text, so a period of any other shape (a word, a short number)
// would outrank every real draw for good: such periods are refused at the door.
// Text order is the period order only among periods of one length, so a game
// keeps the form its stored periods have (`PeriodForm`), and a period dated
// after tomorrow cannot be a real draw.

#include <QDate>
#include <QStringView>

#include <optional>

inline constexpr int kMinPeriodDigits = 9;
inline constexpr int kMaxPeriodDigits = 20;
// How far a period without a date may run ahead of the game's newest stored
// one: ten weeks of draws a minute apart.
inline constexpr qint64 kMaxSequenceLead = 100000;

// All ASCII digits, kMinPeriodDigits to kMaxPeriodDigits of them.
bool is_draw_period(QStringView text);

// The shape a game's periods share.
struct PeriodForm {
    int digits = 0;
    bool dated = false;  // begins with its draw date (YYYYMMDD, 2000-2099), a sequence after it
    bool operator==(const PeriodForm&) const = default;
};

// The form of a draw period; none for any other text.
std::optional<PeriodForm> period_form_of(QStringView period);
// The date a dated period begins with; invalid when it begins with none.
QDate period_date(QStringView period);
// Whether `period` can be a draw of a game whose periods have `form`, on the
// draws' date `today`: a draw period of that form, and when dated, dated no
// later than tomorrow. `newest`, the game's newest stored period of an
// undated form, bounds how far ahead a new one may lie.
bool fits_period_form(QStringView period, const PeriodForm& form, QDate today,
                      std::optional<QStringView> newest = std::nullopt);
