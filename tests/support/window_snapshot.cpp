#include "tests/support/window_snapshot.h"

#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace test {

QString save_snapshot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable(kSnapshotDirVariable);
    if (dir.isEmpty() || !widget) return {};
    QDir().mkpath(dir);
    if (QLayout* lay = widget->layout()) lay->activate();
    widget->ensurePolished();
    QCoreApplication::processEvents();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    widget->grab().save(path, "PNG");
    return path;
}

void use_program_style() {
    static bool applied = false;
    if (applied) return;
    applyFluentStyleSheet(*qApp);
    applied = true;
}

void use_snapshot_theme() {
    if (qEnvironmentVariable(kSnapshotThemeVariable) == QStringLiteral("dark")) setTheme(Theme::DARK);
}

}  // namespace test
