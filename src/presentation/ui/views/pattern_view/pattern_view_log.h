#pragma once

// The pattern analysis page's logger, shared by its source files.

#include "src/core/logger_manager.h"

namespace pattern_view {

inline const Logger kLog = get_logger("src.presentation.ui.views.pattern_view");

}  // namespace pattern_view
