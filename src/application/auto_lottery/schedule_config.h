#pragma once

// Reading the keys of a game's `lottery_schedule` mapping: a missing key (or a
// present null) takes the documented default.

#include "src/core/utils/config_value.h"
#include "src/core/utils/py_compat.h"

#include <QString>

#include <string_view>

namespace schedule_config {

inline double number(const ConfigValue& schedule, std::string_view key, double fallback,
                     const ConfigValue::Range& range = {}) {
    const ConfigValue* v = schedule.find(key);
    return v ? v->to_double(fallback, range) : fallback;
}

// What the polling settings may sensibly hold; outside it the default is used (and logged).
// An interval of 0 or less is meaningful: the run syncs once without polling.
inline constexpr ConfigValue::Range kPollingIntervalRange{.max = 3600};
inline constexpr ConfigValue::Range kPollingTimeoutRange{.min = 0, .max = 86400, .above_min = true};
inline constexpr ConfigValue::Range kToleranceRange{.min = 0};

inline bool flag(const ConfigValue& schedule, std::string_view key, bool fallback) {
    const ConfigValue* v = schedule.find(key);
    if (!v || v->is_null()) return fallback;
    return v->is_bool() ? v->as_bool() : py_truthy(*v);
}

inline QString text(const ConfigValue& schedule, std::string_view key, const QString& fallback) {
    const ConfigValue* v = schedule.find(key);
    if (!v || v->is_null()) return fallback;
    return QString::fromStdString(v->to_string(py_str(*v)));
}

// A number as a log line shows it: 5, 1.5.
inline QString number_text(double v) { return QString::number(v, 'g', 12); }

}  // namespace schedule_config
