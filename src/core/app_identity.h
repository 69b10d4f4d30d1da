#pragma once

// The application's identity (names, version, Windows user-model ID), where
// its resources live, and its icon.

#include <QIcon>
#include <QString>

#include <utility>
#include <vector>

class QObject;
class QGuiApplication;

inline constexpr const char* APP_DISPLAY_NAME = "Varnholt-Korvelin V1.5.2";
inline constexpr const char* APP_EXECUTABLE_NAME = "Varnholt-Korvelin";
inline constexpr const char* APP_ORGANIZATION_NAME = "Korvelin";
inline constexpr const char* APP_VERSION = "1.5.2";
inline constexpr const char* APP_USER_MODEL_ID = "Selvane.Dravenor";

inline constexpr const char* APP_ICON_SVG_RELATIVE_PATH = "resources/logo/logo.svg";
inline constexpr const char* APP_ICON_ICO_RELATIVE_PATH = "resources/logo/logo.ico";
// (edge length, relative path) of square raster icons; none are shipped.
inline const std::vector<std::pair<int, QString>> APP_ICON_RASTER_RELATIVE_PATHS = {};

// The folder that holds the executable.
QString program_folder();
// The application root: the program folder.
QString app_root_path();
// The root joined with `relative_path`; an absolute argument replaces the root.
QString app_resource_path(const QString& relative_path);

// A null icon when no icon file exists; built anew on every call.
QIcon get_app_icon();
// Sets the icon on the window (and on its "titleBar" child, when that offers setIcon).
QIcon apply_window_icon(QObject* window);

// True when the Windows shell took the ID; false elsewhere and on any failure.
bool configure_windows_app_user_model_id();
void configure_qt_application_metadata(QGuiApplication& app);
