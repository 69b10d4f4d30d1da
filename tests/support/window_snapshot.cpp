/*
 * Saves pictures of test widgets, counts the pixels of one exact colour and installs the program's
 * look. Pictures and the dark theme depend on environment variables: without them nothing is
 * written and the theme stays as it is.
 */
#include "tests/support/window_snapshot.h"

#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace test {

QString save_snapshot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable(kSnapshotDirVariable);
    if (dir.isEmpty() || !widget) return {};
    QDir().mkpath(dir);
    // Applies pending layout changes first, since a window that was never shown may not have been
    // laid out yet.
    if (QLayout* lay = widget->layout()) lay->activate();
    widget->ensurePolished();
    QCoreApplication::processEvents();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    widget->grab().save(path, "PNG");
    return path;
}

int pixels_of(const QImage& image, const QColor& color) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb wanted = color.rgb();
    int n = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        // QColor::rgb() gives an opaque value, so the alpha byte is forced to ff before the
        // comparison.
        for (int x = 0; x < rgb.width(); ++x) n += (line[x] | 0xff000000u) == wanted;
    }
    return n;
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
