#pragma once

// Pictures of the windows the UI tests build, for people to look at after a
// run: when VK_UI_SNAPSHOT_DIR names a folder, each call writes <name>.png there.

#include <QString>

class QColor;
class QImage;
class QWidget;

namespace test {

inline constexpr const char* kSnapshotDirVariable = "VK_UI_SNAPSHOT_DIR";
// "dark": every window of the run is built and pictured in the dark theme.
inline constexpr const char* kSnapshotThemeVariable = "VK_UI_SNAPSHOT_THEME";

// Lays the widget out, renders it and saves it; returns the file written, or
// "" when the variable is unset. A window that is not shown is rendered as well.
QString save_snapshot(QWidget* widget, const QString& name);

// How many pixels of the picture have exactly this colour (alpha ignored).
int pixels_of(const QImage& image, const QColor& color);

// Installs the program's look (the kit's font and shared sheet) once, so that
// windows built in tests look as they do in the program.
void use_program_style();

// Installs the theme VK_UI_SNAPSHOT_THEME asks for, if any (at the start of a run).
void use_snapshot_theme();

}  // namespace test
