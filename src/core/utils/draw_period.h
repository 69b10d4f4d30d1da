#pragma once

// A draw's period as the draw sources write it: the draw date's digits
// (YYYYMMDD) followed by its sequence number, digits only. Stored periods are
// ordered as text, so a period of any other shape (a word, a short number)
// would outrank every real draw for good: such periods are refused at the door.

#include <QStringView>

inline constexpr int kMinPeriodDigits = 9;
inline constexpr int kMaxPeriodDigits = 20;

// All ASCII digits, kMinPeriodDigits to kMaxPeriodDigits of them.
bool is_draw_period(QStringView text);
