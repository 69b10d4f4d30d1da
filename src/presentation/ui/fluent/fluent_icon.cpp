/*
 * Turns an icon value into a QIcon that draws its SVG on demand. The value becomes a resource
 * path, the path is held by an icon engine, and the engine fetches the artwork only when it
 * paints. The theme is read at that moment too, so an icon made before a theme switch draws
 * correctly after it. SVG bytes are cached per theme, and finished pixmaps go to Qt's shared
 * pixmap cache.
 */
#include "src/presentation/ui/fluent/fluent_icon.h"

#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace {

// A value outside the enum leaves the switch and gets the application icon, so the path built from
// it still names an artwork.
const char* icon_name(FluentIcon icon) {
    switch (icon) {
        case FluentIcon::HOME:
            return "home";
        case FluentIcon::APPLICATION:
            return "application";
        case FluentIcon::CLOSE:
            return "close";
        case FluentIcon::MINIMIZE:
            return "minimize";
        case FluentIcon::SYNC:
            return "sync";
        case FluentIcon::PLAY:
            return "play";
        case FluentIcon::DOWNLOAD:
            return "download";
        case FluentIcon::DOCUMENT:
            return "document";
        case FluentIcon::FOLDER:
            return "folder";
        case FluentIcon::SETTING:
            return "setting";
        case FluentIcon::TILES:
            return "tiles";
        case FluentIcon::ALBUM:
            return "album";
        case FluentIcon::CUT:
            return "cut";
        case FluentIcon::HISTORY:
            return "history";
        case FluentIcon::RINGER:
            return "ringer";
        case FluentIcon::VOLUME:
            return "volume";
        case FluentIcon::CHAT:
            return "chat";
        case FluentIcon::SAVE:
            return "save";
        case FluentIcon::UPDATE:
            return "update";
        case FluentIcon::DELETE:
            return "delete";
    }
    return "application";
}

// The icon's SVG; in the dark theme its dark strokes are drawn light.
QByteArray artwork(const QString& path, bool dark) {
    // Slot 0 holds the files as read, slot 1 the recoloured ones. A failed read is stored as empty
    // data too, so that path is not tried again during the run.
    static QHash<QString, QByteArray> files[2];
    QHash<QString, QByteArray>& cache = files[dark ? 1 : 0];
    if (const auto it = cache.constFind(path); it != cache.constEnd()) return *it;
    QFile file(path);
    QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (dark) data.replace("#1f1f1f", "#e4e4e4").replace("#5c5c5c", "#c8c8c8");
    cache.insert(path, data);
    return data;
}

// Renders the SVG at the exact size asked for, so icons stay sharp at every
// scale; the disabled mode draws the same artwork at reduced opacity.
class SvgIconEngine : public QIconEngine {
public:
    explicit SvgIconEngine(QString path) : path_(std::move(path)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QSvgRenderer renderer(artwork(path_, isDarkTheme()));
        // Empty or broken artwork draws nothing; a pixmap being filled then stays transparent.
        if (!renderer.isValid()) return;
        painter->save();
        // Multiplied into the painter's own opacity, so an icon in a half-faded widget gets 0.5 *
        // 0.36 = 0.18.
        if (mode == QIcon::Disabled) painter->setOpacity(painter->opacity() * 0.36);
        painter->setRenderHint(QPainter::Antialiasing);
        renderer.render(painter, QRectF(rect));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        const QSize device = size * scale;
        // The theme is part of the key, otherwise a switch would bring back pixmaps in the old
        // colours. The on/off state is left out because paint ignores it.
        const QString key = QStringLiteral("fluent:%1:%2x%3:%4:%5")
                                .arg(path_)
                                .arg(device.width())
                                .arg(device.height())
                                .arg(int(mode))
                                .arg(isDarkTheme());
        QPixmap pm;
        if (!QPixmapCache::find(key, &pm)) {
            pm = QPixmap(device);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            paint(&p, QRect(QPoint(0, 0), device), mode, state);
            // Painting has to end before the pixmap is shared with the cache.
            p.end();
            QPixmapCache::insert(key, pm);
        }
        // Set on the local copy after the cache step, as the key holds device pixels only: size 16
        // at scale 2 and size 32 at scale 1 share one 32x32 entry.
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new SvgIconEngine(path_); }
    QString key() const override { return QStringLiteral("fluent-svg"); }
    bool isNull() override { return false; }

private:
    QString path_;
};

}  // namespace

QString fluentIconPath(FluentIcon icon) {
    Q_INIT_RESOURCE(fluent);
    return QStringLiteral(":/fluent/icons/") + QLatin1String(icon_name(icon)) + QStringLiteral(".svg");
}

// The QIcon takes ownership of the engine.
QIcon fluentIcon(FluentIcon icon) { return QIcon(new SvgIconEngine(fluentIconPath(icon))); }
