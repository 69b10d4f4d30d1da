#include "tests/support/window_snapshot.h"

#include <QCoreApplication>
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

}  // namespace test
