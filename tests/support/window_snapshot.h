#pragma once

// Pictures of the windows the UI tests build, for people to look at after a
// run: when VK_UI_SNAPSHOT_DIR names a folder, each call writes <name>.png there.

#include <QString>

class QWidget;

namespace test {

inline constexpr const char* kSnapshotDirVariable = "VK_UI_SNAPSHOT_DIR";

// Lays the widget out, renders it and saves it; returns the file written, or
// "" when the variable is unset. A window that is not shown is rendered as well.
QString save_snapshot(QWidget* widget, const QString& name);

}  // namespace test
