#pragma once

// What the source files of the omission monitor service share: the module's
// logger and a few small text helpers.

#include "src/core/logger_manager.h"

#include <QString>

namespace omission_monitor_detail {

// Every part of the service logs under the service's module name.
inline const Logger& log() {
    static const Logger logger = get_logger("src.application.omission_monitor.omission_monitor_service");
    return logger;
}

inline QString num(qint64 v) { return QString::number(v); }

// An optional integer as Python writes it: the number, or None.
inline QString num_or_none(const std::optional<int>& v) { return v ? QString::number(*v) : QStringLiteral("None"); }

}  // namespace omission_monitor_detail
