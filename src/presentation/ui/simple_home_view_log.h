#pragma once

// The home window's logger and text helpers, shared by its source files.

#include "src/core/logger_manager.h"

#include <QString>

#include <optional>
#include <string>

namespace simple_home {

inline const Logger kLog = get_logger("src.presentation.ui.simple_home_view");

// A game code as the log lines write it ("None" when there is none).
inline std::string code_text(const std::optional<QString>& code) { return code ? code->toStdString() : "None"; }

}  // namespace simple_home
