#pragma once

// The dashboard page's logger and the omission table's fixed query, shared by its source files.

#include "src/core/logger_manager.h"

#include <QString>

namespace dashboard_view {

inline const Logger kLog = get_logger("src.presentation.ui.views.dashboard_view");

// The omission table shows the newest draws' statistics of this one position.
inline const QString kPosition = QStringLiteral("万位");
inline constexpr int kLimit = 100;

}  // namespace dashboard_view
