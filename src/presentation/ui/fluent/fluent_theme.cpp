#include "src/presentation/ui/fluent/fluent_theme.h"

#include "src/presentation/ui/fluent/fluent_style.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPalette>
#include <QPointer>
#include <QRegularExpression>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

Theme g_theme = Theme::LIGHT;
bool g_dark = false;
std::function<std::optional<bool>()> g_system_source;
std::optional<QPalette> g_light_palette;

// A widget's own sheet as its code wrote it, and the form last given to it.
constexpr const char* kSourceSheet = "_fluent_light_sheet";
constexpr const char* kAppliedSheet = "_fluent_applied_sheet";

bool resolve_dark(Theme theme) {
    if (theme == Theme::DARK) return true;
    if (theme == Theme::LIGHT) return false;
    return systemPrefersDark().value_or(false);
}

// ------------------------------------------------------------------ colours

QColor shifted_lightness(const QColor& c, float lightness) {
    float h = 0, s = 0, l = 0, a = 0;
    c.getHslF(&h, &s, &l, &a);
    // A grey has no hue (-1), which fromHslF refuses.
    QColor out = QColor::fromHslF(std::max(h, 0.0f), s, std::clamp(lightness, 0.0f, 1.0f), a);
    return out.toRgb();
}

QPalette dark_palette() {
    QPalette p;
    const QColor window(0x20, 0x20, 0x20);
    const QColor base(0x1c, 0x1c, 0x1c);
    const QColor text(0xe4, 0xe4, 0xe4);
    const QColor disabled(0x78, 0x78, 0x78);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    p.setColor(QPalette::ToolTipBase, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x8a));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x2d, 0x2d, 0x2d));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x3c, 0x3c, 0x3c));
    p.setColor(QPalette::Midlight, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Dark, QColor(0x14, 0x14, 0x14));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, fluent::kAccent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, darkColor(fluent::kAccent, ColorRole::Text));
    p.setColor(QPalette::LinkVisited, darkColor(fluent::kAccentPressed, ColorRole::Text));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

// ------------------------------------------------------------------ sheets

// A colour written in a sheet, with what the rewrite must keep of its text.
struct SheetColor {
    QColor color;
    QString alpha_text;  // rgba(): the alpha as written (0-255 or a fraction)
    bool argb = false;   // #AARRGGBB
};

std::optional<SheetColor> parse_sheet_color(const QString& literal) {
    if (literal.startsWith(QLatin1Char('#'))) {
        const QColor c = QColor::fromString(literal);
        if (!c.isValid()) return std::nullopt;
        return SheetColor{c, {}, literal.size() == 9};
    }
    if (literal.startsWith(QLatin1String("rgb"), Qt::CaseInsensitive)) {
        const qsizetype open = literal.indexOf(QLatin1Char('('));
        const QStringList parts = literal.mid(open + 1, literal.size() - open - 2).split(QLatin1Char(','));
        if (parts.size() < 3) return std::nullopt;
        int rgb[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            rgb[i] = parts[i].trimmed().toInt(&ok);
            if (!ok) return std::nullopt;
        }
        SheetColor out{QColor(rgb[0], rgb[1], rgb[2]), {}, false};
        if (parts.size() >= 4) {
            out.alpha_text = parts[3].trimmed();
            const double a = out.alpha_text.toDouble();
            const bool fraction = out.alpha_text.contains(QLatin1Char('.')) || a < 1.0;
            out.color.setAlphaF(static_cast<float>(std::clamp(fraction ? a : a / 255.0, 0.0, 1.0)));
        }
        return out;
    }
    const QColor named = QColor::fromString(literal);
    if (!named.isValid()) return std::nullopt;
    return SheetColor{named, {}, false};
}

QString write_sheet_color(const SheetColor& original, const QColor& c) {
    if (!original.alpha_text.isEmpty())
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(original.alpha_text);
    return c.name(original.argb ? QColor::HexArgb : QColor::HexRgb);
}

const QRegularExpression& declaration_pattern() {
    static const QRegularExpression re(QStringLiteral(R"(([A-Za-z-]+)\s*:\s*([^;{}]*)(?=[;}]|$))"));
    return re;
}
const QRegularExpression& color_pattern() {
    static const QRegularExpression re(
        QStringLiteral(R"(#[0-9A-Fa-f]{3,8}\b|rgba?\([^)]*\)|\b(?:white|black|gray|grey|lightgray|lightgrey|)"
                       R"(darkgray|darkgrey|gainsboro|whitesmoke|silver)\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// `background` (light) is the rule's own background colour, when it has one:
// its text keeps standing apart from it.
QString dark_value(const QString& property, const QString& value, const std::optional<QColor>& background) {
    const bool text = property.compare(QLatin1String("color"), Qt::CaseInsensitive) == 0;
    const ColorRole role = (text || property.compare(QLatin1String("selection-color"), Qt::CaseInsensitive) == 0)
                               ? ColorRole::Text
                               : ColorRole::Fill;
    QString out;
    qsizetype last = 0;
    auto it = color_pattern().globalMatch(value);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += value.mid(last, m.capturedStart() - last);
        const std::optional<SheetColor> parsed = parse_sheet_color(m.captured());
        if (!parsed) {
            out += m.captured();
        } else if (text && background) {
            out += write_sheet_color(*parsed, darkTextOn(parsed->color, *background, darkColor(*background)));
        } else {
            out += write_sheet_color(*parsed, darkColor(parsed->color, role));
        }
        last = m.capturedEnd();
    }
    out += value.mid(last);
    // Light artwork on a light field turns into its dark twin.
    out.replace(QLatin1String(":/fluent/icons/chevron_down.svg"),
                QLatin1String(":/fluent/icons/chevron_down_dark.svg"));
    return out;
}

// The light background colour of the rule (or plain declaration list) that
// holds `at`: its background-color, or the first colour of its background.
std::optional<QColor> rule_background(const QString& sheet, qsizetype at) {
    const qsizetype open = sheet.lastIndexOf(QLatin1Char('{'), at);
    const bool in_rule = open >= 0 && sheet.lastIndexOf(QLatin1Char('}'), at) < open;
    const qsizetype begin = in_rule ? open + 1 : std::max<qsizetype>(0, sheet.lastIndexOf(QLatin1Char('}'), at) + 1);
    qsizetype end = sheet.indexOf(QLatin1Char('}'), at);
    if (end < 0) end = sheet.size();
    const QString body = sheet.mid(begin, end - begin);
    static const QRegularExpression re(QStringLiteral(R"((?:^|[;\s])background(?:-color)?\s*:\s*([^;{}]*))"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(body);
    if (!m.hasMatch()) return std::nullopt;
    const QRegularExpressionMatch color = color_pattern().match(m.captured(1));
    if (!color.hasMatch()) return std::nullopt;
    const std::optional<SheetColor> parsed = parse_sheet_color(color.captured());
    if (!parsed || parsed->color.alpha() < 255) return std::nullopt;
    return parsed->color;
}

// Qt paints the tray balloon pale yellow whatever the palette says: the rules
// written for it keep their light colours (dark text on the pale field).
bool in_light_only_rule(const QString& sheet, qsizetype at) {
    const qsizetype open = sheet.lastIndexOf(QLatin1Char('{'), at);
    if (open < 0 || sheet.lastIndexOf(QLatin1Char('}'), at) > open) return false;
    const qsizetype close = sheet.lastIndexOf(QLatin1Char('}'), open);
    const QStringView selector = QStringView(sheet).mid(close + 1, open - close - 1);
    return selector.contains(QLatin1String("QBalloonTip"));
}

// ------------------------------------------------------------------ widgets

void retheme(QWidget* w) {
    const QString sheet = w->styleSheet();
    const QVariant applied = w->property(kAppliedSheet);
    if (sheet.isEmpty() && !applied.isValid()) return;
    // A sheet other than the one given last was written by the widget's code: it is the light source.
    const QString source = sourceStyleSheet(w);
    const QString wanted = g_dark ? darkStyleSheet(source) : source;
    if (!applied.isValid() && wanted == sheet) return;
    w->setProperty(kSourceSheet, source);
    w->setProperty(kAppliedSheet, wanted);
    if (wanted != sheet) w->setStyleSheet(wanted);
}

// Sheets written after a switch get their form for the theme at the next turn
// of the event loop: rewriting a sheet inside Qt's own restyling is not safe.
class SheetWatcher : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::StyleChange || type == QEvent::Polish) && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (needs_retheme(w)) queue(w);
        }
        return false;
    }

private:
    static bool needs_retheme(QWidget* w) {
        const QVariant applied = w->property(kAppliedSheet);
        if (applied.isValid()) return w->styleSheet() != applied.toString();
        return g_dark && !w->styleSheet().isEmpty();
    }

    void queue(QWidget* w) {
        pending_.emplace_back(w);
        if (pending_.size() > 1) return;
        QTimer::singleShot(0, this, [this] {
            const std::vector<QPointer<QWidget>> batch = std::move(pending_);
            pending_.clear();
            for (const QPointer<QWidget>& w : batch)
                if (w) retheme(w);
        });
    }

    std::vector<QPointer<QWidget>> pending_;
};

void install_watcher() {
    static SheetWatcher* watcher = nullptr;
    if (watcher || !qApp) return;
    watcher = new SheetWatcher(qApp);
    qApp->installEventFilter(watcher);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    QObject::connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, watcher, [] {
        if (g_theme == Theme::AUTO) setTheme(Theme::AUTO);
    });
#endif
}

}  // namespace

// ------------------------------------------------------------------ public

std::optional<bool> systemPrefersDark() {
    if (g_system_source) return g_system_source();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
        case Qt::ColorScheme::Dark:
            return true;
        case Qt::ColorScheme::Light:
            return false;
        default:
            return std::nullopt;
    }
#else
    return std::nullopt;
#endif
}

void setSystemColorSchemeSourceForTests(std::function<std::optional<bool>()> source) {
    g_system_source = std::move(source);
}

Theme currentTheme() { return g_theme; }
bool isDarkTheme() { return g_dark; }

void setTheme(Theme theme) {
    g_theme = theme;
    g_dark = resolve_dark(theme);
    if (!qApp) return;
    install_watcher();
    if (!g_light_palette) g_light_palette = QApplication::palette();
    QApplication::setPalette(g_dark ? dark_palette() : *g_light_palette);
    applyFluentStyleSheet(*qApp);
    for (QWidget* w : QApplication::allWidgets()) retheme(w);
    Q_EMIT fluentThemeSignals().themeChanged(g_dark);
    for (QWidget* w : QApplication::topLevelWidgets()) w->update();
}

QColor darkColor(const QColor& light, ColorRole role) {
    if (!light.isValid()) return light;
    float h = 0, s = 0, l = 0, a = 0;
    light.getHslF(&h, &s, &l, &a);
    if (role == ColorRole::Text) {
        // White text sits on a coloured fill that stays: it stays too.
        if (l >= 0.9f) return light;
        // Greys keep their order reversed: black is the brightest text, and a
        // dimmed (secondary, disabled) grey stays dimmer than it.
        if (s < 0.25f) return shifted_lightness(light, 0.92f - 0.75f * l);
        // Coloured text lightens until it reads on the dark surfaces.
        if (l < 0.6f) return shifted_lightness(light, std::clamp(1.0f - l, 0.68f, 0.9f));
        return light;
    }
    // A faint dark veil (hover, borders drawn as shade) becomes a faint light one.
    if (a < 0.6f && l < 0.3f) return shifted_lightness(light, 1.0f - l);
    // Light surfaces turn dark, keeping their order (white darkest); mid and
    // dark fills (the accent, coloured balls, dark tips) stay as they are.
    if (l > 0.7f) return shifted_lightness(light, 0.1f + (1.0f - l) * 0.8f);
    return light;
}

QColor themedColor(const QColor& light, ColorRole role) { return g_dark ? darkColor(light, role) : light; }

namespace {
double relative_luminance(const QColor& c) {
    const auto channel = [](float v) {
        return v <= 0.03928f ? v / 12.92 : std::pow((static_cast<double>(v) + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}
}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor darkTextOn(const QColor& lightText, const QColor& lightBackground, const QColor& darkBackground) {
    QColor text = darkColor(lightText, ColorRole::Text);
    if (!text.isValid() || !lightBackground.isValid() || !darkBackground.isValid()) return text;
    // Text meant to be read (4.5:1 in the light look) needs a little more as
    // light text on a deep tint; dimmed text (disabled, secondary) stays as dim.
    const double light = contrastRatio(lightText, lightBackground);
    const double wanted = light >= 4.5 ? std::clamp(light, 5.5, 7.0) : light;
    if (contrastRatio(text, darkBackground) >= wanted) return text;
    // Away from the background: lighter on a dark one, darker on a light one.
    const bool lighten = relative_luminance(darkBackground) < 0.18;
    float h = 0, s = 0, l = 0, a = 0;
    text.getHslF(&h, &s, &l, &a);
    for (int step = 1; step <= 40; ++step) {
        const float next = std::clamp(l + (lighten ? 0.025f : -0.025f) * static_cast<float>(step), 0.0f, 1.0f);
        text = shifted_lightness(text, next);
        if (contrastRatio(text, darkBackground) >= wanted || next <= 0.0f || next >= 1.0f) break;
    }
    return text;
}

QString darkStyleSheet(const QString& lightSheet) {
    if (lightSheet.isEmpty()) return lightSheet;
    static QHash<QString, QString> cache;
    if (const auto it = cache.constFind(lightSheet); it != cache.constEnd()) return *it;
    QString out;
    qsizetype last = 0;
    auto it = declaration_pattern().globalMatch(lightSheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // "name:state {" is a selector, not a declaration.
        const qsizetype end = m.capturedEnd();
        if (end < lightSheet.size() && lightSheet.at(end) == QLatin1Char('{')) continue;
        if (in_light_only_rule(lightSheet, m.capturedStart())) continue;
        out += lightSheet.mid(last, m.capturedStart(2) - last);
        out += dark_value(m.captured(1), m.captured(2), rule_background(lightSheet, m.capturedStart()));
        last = m.capturedEnd(2);
    }
    out += lightSheet.mid(last);
    if (cache.size() > 4096) cache.clear();
    cache.insert(lightSheet, out);
    return out;
}

QString sourceStyleSheet(const QWidget* widget) {
    const QString sheet = widget->styleSheet();
    const QVariant applied = widget->property(kAppliedSheet);
    return applied.isValid() && sheet == applied.toString() ? widget->property(kSourceSheet).toString() : sheet;
}

FluentThemeSignals& fluentThemeSignals() {
    static auto* instance = new FluentThemeSignals();
    return *instance;
}

void onThemeChanged(QObject* context, std::function<void()> apply) {
    apply();
    QObject::connect(&fluentThemeSignals(), &FluentThemeSignals::themeChanged, context,
                     [apply = std::move(apply)](bool) { apply(); });
}
