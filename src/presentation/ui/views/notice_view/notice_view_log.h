#pragma once

// The monitoring page's logger, shared by its source files.

#include "src/core/logger_manager.h"

namespace notice_view {

inline const Logger kLog = get_logger("src.presentation.ui.views.notice_view");

}  // namespace notice_view
