#pragma once

// The user's choice of colour theme: kept in the user settings
// ("appearance.theme": "light", "dark" or "auto") and installed at start.

#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QString>

#include <optional>
#include <string>

// The stored choice; light when none is stored or it is not one of the three.
Theme stored_theme();
// Stores the choice (a failed write is logged by the settings store).
void store_theme(Theme theme);
// The setting's key and the stored word of a theme, for checking the file.
QString theme_setting_key();
std::string theme_code(Theme theme);
// Installs the stored choice (at start, before the first window).
void apply_stored_theme();

// The settings page's names of the themes: "浅色", "深色", "跟随系统".
QString theme_display_name(Theme theme);
std::optional<Theme> theme_from_display_name(const QString& name);
