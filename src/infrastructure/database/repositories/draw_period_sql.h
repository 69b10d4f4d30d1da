#pragma once

// SQL fragments that keep a read of `lottery_data` to rows whose period can be
// a draw's, shared by the store's reads and its plausibility checks.

#include "src/core/utils/draw_period.h"

#include <string>

namespace draw_period_sql {

// A stored period of digits only. The newest-draw reads skip any other: text
// order would put a word above every real draw for good. Such rows are kept
// and reported (report_non_digit_periods), never deleted behind the user's back.
inline const std::string kDigitPeriod = "period GLOB '[0-9]*' AND period NOT GLOB '*[^0-9]*'";
// Of those, the ones of a length a draw period has; the game's own form narrows it further.
inline const std::string kDrawPeriod = kDigitPeriod + " AND length(period) BETWEEN " +
                                       std::to_string(kMinPeriodDigits) + " AND " + std::to_string(kMaxPeriodDigits);

}  // namespace draw_period_sql
