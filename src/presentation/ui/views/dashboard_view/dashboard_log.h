#pragma once

// The dashboard page's logger, shared by its source files.

#include "src/core/logger_manager.h"

namespace dashboard_view {

inline const Logger kLog = get_logger("src.presentation.ui.views.dashboard_view");

}  // namespace dashboard_view
