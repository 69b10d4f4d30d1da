#pragma once

// The position page's logger, shared by its source files.

#include "src/core/logger_manager.h"

namespace position_combination_view {
inline const Logger kLog = get_logger("src.presentation.ui.views.position_combination_view");
}  // namespace position_combination_view
