#pragma once

// The draw data page's logger, shared by its source files.

#include "src/core/logger_manager.h"

namespace game_data_view {
inline const Logger kLog = get_logger("src.presentation.ui.views.game_data_view");
}  // namespace game_data_view
