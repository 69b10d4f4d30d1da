#pragma once

// The settings page's logger, shared by its source files.

#include "src/core/logger_manager.h"

namespace settings_view {
inline const Logger kLog = get_logger("src.presentation.ui.views.settings_view");
}  // namespace settings_view
