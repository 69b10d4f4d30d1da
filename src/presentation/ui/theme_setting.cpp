/*
 * Translates a theme between its enum value, stored word and display name through one table, and
 * keeps the choice in the user settings. At start, apply_stored_theme() passes the result of
 * stored_theme() to setTheme(). Lookups fall back to light, except theme_from_display_name(),
 * which leaves an unknown name to its caller.
 */
#include "src/presentation/ui/theme_setting.h"

#include "src/core/logger_manager.h"
#include "src/infrastructure/settings/user_settings.h"

namespace {

const Logger kLog = get_logger("src.presentation.ui.theme_setting");
const QString kThemeSetting = QStringLiteral("appearance.theme");

struct ThemeName {
    Theme theme;
    const char* code;
    const char* display;
};
// Keep light first: theme_code() and theme_display_name() fall back to row 0, and stored_theme()
// falls back to light.
constexpr ThemeName kThemes[] = {
    {Theme::LIGHT, "light", "浅色"},
    {Theme::DARK, "dark", "深色"},
    {Theme::AUTO, "auto", "跟随系统"},
};

}  // namespace

Theme stored_theme() {
    try {
        const UserSettings::Json value = get_user_settings().get(kThemeSetting);
        // Reading another JSON type as a string would throw. The match is exact, so "Dark" gives
        // light.
        if (value.is_string())
            for (const ThemeName& t : kThemes)
                if (value.get<std::string>() == t.code) return t.theme;
    } catch (const std::exception& e) {
        kLog.warning(std::string("读取主题设置失败: ") + e.what());
    }
    return Theme::LIGHT;
}

// Only writes the setting; the theme in use stays until setTheme() is called.
void store_theme(Theme theme) { get_user_settings().set(kThemeSetting, theme_code(theme)); }

std::string theme_code(Theme theme) {
    for (const ThemeName& t : kThemes)
        if (t.theme == theme) return t.code;
    return kThemes[0].code;
}

QString theme_setting_key() { return kThemeSetting; }

void apply_stored_theme() { setTheme(stored_theme()); }

QString theme_display_name(Theme theme) {
    for (const ThemeName& t : kThemes)
        if (t.theme == theme) return QString::fromUtf8(t.display);
    return QString::fromUtf8(kThemes[0].display);
}

std::optional<Theme> theme_from_display_name(const QString& name) {
    for (const ThemeName& t : kThemes)
        if (name == QString::fromUtf8(t.display)) return t.theme;
    return std::nullopt;
}
