#pragma once

// The auto-draw page's logger, shared by the page and its cards.

#include "src/core/logger_manager.h"

namespace auto_lottery_view {
inline const Logger kLog = get_logger("src.presentation.ui.views.auto_lottery_view");
}  // namespace auto_lottery_view
