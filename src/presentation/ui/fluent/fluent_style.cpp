/*
 * Supplies the font, the style sheets and the animation flag that the kit's widgets share.
 * Applying the look sets the application font, then reads the sheet from the resources and
 * converts it when the dark theme is on. The theme must therefore be settled before the look is
 * applied, and the look applied again after each switch, as setTheme does.
 */
#include "src/presentation/ui/fluent/fluent_style.h"

#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

namespace {

bool g_animations = true;

// CJK families in order of preference; whichever are installed lead the list.
const QStringList kCjkFamilies = {
    QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),     QStringLiteral("PingFang SC"),
    QStringLiteral("Hiragino Sans GB"),   QStringLiteral("Noto Sans CJK SC"),    QStringLiteral("Source Han Sans SC"),
    QStringLiteral("Source Han Sans CN"), QStringLiteral("Noto Sans SC"),        QStringLiteral("WenQuanYi Micro Hei"),
    QStringLiteral("WenQuanYi Zen Hei"),  QStringLiteral("Droid Sans Fallback"), QStringLiteral("SimHei"),
    QStringLiteral("Arial Unicode MS"),
};
const QStringList kLatinAndEmojiFamilies = {
    QStringLiteral("Segoe UI"),       QStringLiteral("Noto Sans"),        QStringLiteral("DejaVu Sans"),
    QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji"),
};

}  // namespace

QStringList fluentFontFamilies() {
    // Every label asks: the installed fonts are looked up once per run.
    static const QStringList families = [] {
        // Needs a running GUI application, so the first call must come after QApplication is
        // constructed. Fonts installed later are not noticed.
        const QStringList installed = QFontDatabase::families();
        QStringList out;
        // Walks the preferences, not the installed list, to keep their order: with Noto Sans and
        // SimHei installed, the result is SimHei, Noto Sans.
        for (const QString& family : kCjkFamilies)
            if (installed.contains(family, Qt::CaseInsensitive)) out << family;
        for (const QString& family : kLatinAndEmojiFamilies)
            if (installed.contains(family, Qt::CaseInsensitive)) out << family;
        // Keeps the list from ever being empty.
        if (out.isEmpty()) out << QFont().defaultFamily();
        return out;
    }();
    return families;
}

QFont fluentFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setFamilies(fluentFontFamilies());
    // Pixels, not points, so the size does not change with the screen's logical DPI.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QString fluentStyleSheet() {
    Q_INIT_RESOURCE(fluent);
    QFile file(QStringLiteral(":/fluent/fluent_style.qss"));
    // An empty sheet passes through darkStyleSheet unchanged, so a failed read leaves the
    // application without the shared look but does not stop it.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Rule order matters: the view is itself a QFrame, so its border:none must follow the QFrame
// border or the list would get a second outline. The colours are the light ones; once set on a
// widget, the sheet is converted by the theme code like any other widget sheet.
QString fluentPopupStyleSheet() {
    // Every drop-down list looks the same, whatever page it opens on: rows
    // with room around their text, and a scroll bar that shows there is more.
    return QStringLiteral(
        "QWidget{background-color:#f9f9f9;}"
        "QFrame{border:1px solid #d9d9d9;}"
        "QAbstractItemView{color:#000000;background-color:#f9f9f9;border:none;padding:4px;outline:none;"
        "selection-background-color:#e6f5f6;selection-color:#000000;}"
        "QAbstractItemView::item{min-height:32px;padding:0px 12px;border:none;border-radius:4px;}"
        "QAbstractItemView::item:hover{background-color:#ebebeb;color:#000000;}"
        "QAbstractItemView::item:selected{background-color:#e6f5f6;color:#000000;}"
        "QScrollBar:vertical{background-color:#ebebeb;width:10px;margin:2px;border:none;border-radius:3px;}"
        "QScrollBar::handle:vertical{background-color:#8a8a8a;min-height:28px;border:none;border-radius:3px;}"
        "QScrollBar::handle:vertical:hover{background-color:#6e6e6e;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;border:none;background:none;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}");
}

void applyFluentStyleSheet(QApplication& app) {
    QApplication::setFont(fluentFont(14));
    // Converted here because the theme code's own pass over sheets covers widgets, not the
    // application's sheet.
    app.setStyleSheet(isDarkTheme() ? darkStyleSheet(fluentStyleSheet()) : fluentStyleSheet());
}

void setFluentAnimationsEnabled(bool on) { g_animations = on; }
bool fluentAnimationsEnabled() { return g_animations; }
