/*
 * Draws a pie with QPainter from a prepared description of the picture. PieChart holds the raw
 * lists and the theme name, checks the data and turns it into wedges in the canvas's PieFigure;
 * PieCanvas computes radius and label places from that figure and its own size at every paint, so
 * resizing needs no new data. Angles are in degrees, counter-clockwise from three o'clock. A
 * redraw empties the title, so set_title has to come after update_data.
 */
#include "src/presentation/ui/components/charts/pie_chart.h"

#include "src/core/logger_manager.h"
#include "src/presentation/ui/components/charts/base_chart.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
const Logger kLog = get_logger("src.presentation.ui.components.charts.pie_chart");

// Points to pixels at the figure's 100 dots per inch.
int pt_px(double points) { return int(std::round(points * 100.0 / 72.0)); }

// Sizes are set in pixels, so the pie's texts do not vary with the screen's dots per inch: 10
// points become 14 pixels, 12 become 17 and 14 become 19.
QFont pie_font(double points, bool bold = false) {
    QFont f;
    f.setFamilies(PieChart::fontFamilies());
    f.setPixelSize(pt_px(points));
    f.setBold(bold);
    return f;
}
}  // namespace

const QStringList PieChart::default_colors = {
    QStringLiteral("#1f77b4"), QStringLiteral("#ff7f0e"), QStringLiteral("#2ca02c"), QStringLiteral("#d62728"),
    QStringLiteral("#9467bd"), QStringLiteral("#8c564b"), QStringLiteral("#e377c2"), QStringLiteral("#7f7f7f"),
    QStringLiteral("#bcbd22"), QStringLiteral("#17becf"),
};

QStringList PieChart::fontFamilies() {
    // Every text of every paint asks: the list is made once per run.
    static const QStringList families = [] {
        // These come first and so win where installed; the kit's families follow as fallbacks,
        // without repeating a name.
        QStringList out = {QStringLiteral("Microsoft YaHei"), QStringLiteral("SimHei"),
                           QStringLiteral("Arial Unicode MS")};
        for (const QString& f : fluentFontFamilies())
            if (!out.contains(f)) out << f;
        return out;
    }();
    return families;
}

PieCanvas::PieCanvas(QWidget* parent) : QWidget(parent) {
    // Tells Qt not to erase the widget beforehand, so paintEvent has to fill the whole rectangle
    // itself, which it does first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Finds the largest radius at which the widest label still fits beside the pie and a text line
// fits above and below it. On a canvas 600 wide the area is 580; with a widest label of 96 the
// horizontal limit is (290 - 96 - 4) / 1.1, about 172. The smaller of the two limits counts, but
// never less than 10, so a tiny canvas still gets a positive radius.
std::pair<QPointF, double> PieCanvas::pieGeometry() const {
    const QFontMetricsF fm(pie_font(10));
    double widest = 0;
    // Measures the same text that labelLayout will place: narrow wedges have their percentage
    // appended, which makes the label wider.
    for (const auto& w : figure.wedges)
        widest = std::max(
            widest, fm.horizontalAdvance(w.span_deg >= kPercentInsideDeg ? w.label
                                                                         : w.label + QStringLiteral(" ") + w.percent));
    const double titleH = figure.title.isEmpty() ? 0 : QFontMetricsF(pie_font(12, true)).height() + 6;
    const QRectF area = QRectF(rect()).adjusted(10, 10 + titleH, -10, -10);
    // Labels sit at 1.1 radii and must stay inside the figure (tight layout).
    const double rx = (area.width() / 2 - widest - 4) / 1.1;
    const double ry = (area.height() / 2 - fm.height() - 2) / 1.1;
    return {area.center(), std::max(10.0, std::min(rx, ry))};
}

// Works in two stages: first each label is put at its ideal spot beside the middle of its wedge,
// then the labels on each side are spread vertically. paintEvent pairs the result with the wedges
// by index, so the order must stay that of the wedges.
std::vector<PieCanvas::LabelPlace> PieCanvas::labelLayout() const {
    std::vector<LabelPlace> places;
    if (figure.content != PieFigure::Content::Pie) return places;
    const auto [c, r] = pieGeometry();
    const QFontMetricsF fm(pie_font(10));
    const double line = fm.height();
    std::vector<double> wanted_y;
    for (const auto& w : figure.wedges) {
        const double mid = (w.start_deg + w.span_deg / 2) * std::numbers::pi / 180.0;
        // The sine is negated because screen y grows downwards while the angles run
        // counter-clockwise: at 90 degrees the direction is (0, -1), straight up.
        const double cx = std::cos(mid), cy = -std::sin(mid);
        LabelPlace place;
        place.right = cx >= 0;
        place.percent_inside = w.span_deg >= kPercentInsideDeg;
        place.text = place.percent_inside ? w.label : w.label + QStringLiteral(" ") + w.percent;
        place.rim = c + QPointF(cx, cy) * r;
        const QPointF at = c + QPointF(cx, cy) * (1.1 * r);
        const double tw = fm.horizontalAdvance(place.text) + 2;
        place.rect = place.right ? QRectF(at.x(), at.y() - line / 2, tw, line)
                                 : QRectF(at.x() - tw, at.y() - line / 2, tw, line);
        // The ideal top is kept by wedge index, so it can be told afterwards which labels were
        // really moved.
        wanted_y.push_back(place.rect.top());
        places.push_back(place);
    }
    // Each side of the pie from the top down: a label that would overlap the
    // one above goes below it; if the side then runs past the bottom, the
    // labels are pushed back up from there.
    const double top = 2.0, bottom = height() - 2.0;
    for (const bool right : {true, false}) {
        std::vector<size_t> side;
        for (size_t i = 0; i < places.size(); ++i)
            if (places[i].right == right) side.push_back(i);
        // Works on indices, so sorting by height leaves the places in wedge order; the stable sort
        // keeps labels of equal height in that order too.
        std::stable_sort(side.begin(), side.end(),
                         [&](size_t a, size_t b) { return places[a].rect.top() < places[b].rect.top(); });
        std::vector<double> y;
        for (size_t i : side) y.push_back(places[i].rect.top());
        // With a line height of 18 on a canvas 400 high, tops of 370 and 375 become 370 and 388 in
        // this downward pass. The bottom limit is 380, so the upward pass turns them into 362 and
        // 380.
        for (size_t k = 0; k < y.size(); ++k) y[k] = std::max(y[k], k ? y[k - 1] + line : top);
        for (size_t k = y.size(); k-- > 0;) y[k] = std::min(y[k], k + 1 < y.size() ? y[k + 1] - line : bottom - line);
        for (size_t k = 0; k < y.size(); ++k) {
            LabelPlace& place = places[side[k]];
            // Less than half a pixel is not worth a leader line; such a label keeps its ideal
            // rectangle.
            if (std::abs(y[k] - wanted_y[side[k]]) < 0.5) continue;
            place.moved = true;
            // Moved along the circle of the labels, or beside the pie beyond it.
            const double dy = y[k] + line / 2 - c.y();
            const double reach = 1.1 * r;
            // Pythagoras on the label circle: with r = 100 the reach is 110, and a label 66 below
            // the centre goes 88 to the side. Above or below the circle there is no such point,
            // and the minimum of 0.15 radii keeps the label on its own side of the centre line.
            const double dx = std::abs(dy) < reach ? std::sqrt(reach * reach - dy * dy) : 0.0;
            const double x = right ? c.x() + std::max(dx, 0.15 * r) : c.x() - std::max(dx, 0.15 * r);
            const double tw = place.rect.width();
            place.rect = right ? QRectF(x, y[k], tw, line) : QRectF(x - tw, y[k], tw, line);
        }
    }
    return places;
}

// Paints from the back to the front: background, title, wedges, then percentages, leader lines and
// labels, so the texts lie over the wedges. A message replaces the pie, and a blank figure shows
// just the background and a title if one is set.
void PieCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), figure.figure_background);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    if (!figure.title.isEmpty()) {
        p.setFont(pie_font(12, true));
        p.setPen(figure.label_color);
        p.drawText(QRectF(0, 8, width(), QFontMetricsF(p.font()).height()), Qt::AlignCenter, figure.title);
    }
    if (figure.content == PieFigure::Content::Message) {
        p.setFont(pie_font(14));
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawText(rect(), Qt::AlignCenter, figure.message);
        return;
    }
    if (figure.content != PieFigure::Content::Pie) return;

    const auto [c, r] = pieGeometry();
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    p.setPen(Qt::NoPen);
    for (const auto& w : figure.wedges) {
        p.setBrush(w.color);
        // A single value fills the circle and is drawn as an ellipse; the limit lies just below
        // 360 so that a rounding error in the span does not matter.
        if (w.span_deg >= 359.999)
            p.drawEllipse(box);
        else
            p.drawPie(box, int(std::round(w.start_deg * 16)), int(std::round(w.span_deg * 16)));
    }
    const QFont labelFont = pie_font(10);
    const QFont percentFont = pie_font(10, true);
    const QFontMetricsF fm(labelFont);
    const std::vector<LabelPlace> places = labelLayout();
    for (size_t i = 0; i < figure.wedges.size() && i < places.size(); ++i) {
        const auto& w = figure.wedges[i];
        const LabelPlace& place = places[i];
        if (place.percent_inside) {
            // Percentage inside the wedge at 0.6 radii, white and bold.
            const double mid = (w.start_deg + w.span_deg / 2) * std::numbers::pi / 180.0;
            p.setFont(percentFont);
            p.setPen(Qt::white);
            const QPointF pc = c + QPointF(std::cos(mid), -std::sin(mid)) * (0.6 * r);
            // The box is centred on the point at 0.6 radii and 80 pixels wide, so the text is
            // centred there whatever its length.
            p.drawText(QRectF(pc.x() - 40, pc.y() - fm.height() / 2, 80, fm.height()), Qt::AlignCenter, w.percent);
        }
        if (place.moved) {
            QColor line_colour = figure.label_color;
            line_colour.setAlpha(150);
            QPen leader(line_colour);
            leader.setWidthF(0.8);
            p.setPen(leader);
            // Ends one pixel short of the label's side that faces the pie, so the line does not
            // touch the text.
            const QPointF end(place.right ? place.rect.left() - 1 : place.rect.right() + 1, place.rect.center().y());
            p.drawLine(place.rim, end);
        }
        // Outside the rim, aligned away from the pie.
        p.setFont(labelFont);
        p.setPen(figure.label_color);
        p.drawText(place.rect, (place.right ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, place.text);
    }
}

PieChart::PieChart(QWidget* parent) : QWidget(parent) {
    // The canvas must exist before the theme is followed below, since _follow_kit_theme writes
    // into its figure.
    canvas = new PieCanvas(this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(canvas);
    kLog.debug("饼图组件初始化");
    // The pie takes the kit's theme: blank and message pictures get its
    // backgrounds at once, a drawn pie is drawn again in its colours.
    QObject::connect(&fluentThemeSignals(), &FluentThemeSignals::themeChanged, this, [this] { _follow_kit_theme(); });
    // The figure and the theme name start out with the light values, so only a dark start needs a
    // first pass.
    if (isDarkTheme()) _follow_kit_theme();
}

void PieChart::_follow_kit_theme() {
    theme = isDarkTheme() ? QStringLiteral("dark") : QStringLiteral("light");
    // A drawn pie goes through refresh_chart, which reads the theme name set above; blank and
    // message figures keep their content and just get new colours.
    if (canvas->figure.content == PieFigure::Content::Pie) {
        refresh_chart();
        return;
    }
    canvas->figure.figure_background = isDarkTheme() ? QColor(QStringLiteral("#1e1e1e")) : QColor(Qt::white);
    canvas->figure.axes_background = canvas->figure.figure_background;
    canvas->figure.label_color = isDarkTheme() ? QColor(Qt::white) : QColor(Qt::black);
    canvas->update();
}

void PieChart::update_data(const QVariant& data) {
    try {
        const QVariantMap map = chart_data_mapping(data);
        labels = map.value(QStringLiteral("labels")).toList();
        values = map.value(QStringLiteral("values")).toList();
        // Colours from an earlier call are dropped when none are given, so each update replaces
        // the data as a whole.
        if (map.contains(QStringLiteral("colors")) && !map.value(QStringLiteral("colors")).isNull())
            colors = map.value(QStringLiteral("colors")).toList();
        else
            colors.reset();
        refresh_chart();
    } catch (const std::exception& e) {
        kLog.error(std::string("更新饼图数据失败: ") + e.what(), true);
    }
}

// Rebuilds the figure from the stored lists. It is made blank before anything is checked, so data
// that fails a check leaves no old wedges behind in it.
void PieChart::refresh_chart() {
    try {
        PieFigure& fig = canvas->figure;
        // Clearing the plot area: wedges, texts and the title go; backgrounds stay.
        fig.content = PieFigure::Content::Blank;
        fig.title.clear();
        fig.wedges.clear();

        if (labels.isEmpty() || values.isEmpty()) {
            fig.content = PieFigure::Content::Message;
            fig.message = QStringLiteral("暂无数据");
            canvas->repaint();
            return;
        }
        if (labels.size() != values.size())
            throw std::invalid_argument("标签与数值数量不一致: " + std::to_string(labels.size()) + " 与 " +
                                        std::to_string(values.size()));
        std::vector<double> v;
        double total = 0;
        for (const QVariant& x : values) {
            const double d = chart_number(x);
            // A negative share has no angle to draw. Zero is allowed and gives a wedge with a span
            // of 0 that still has its label.
            if (d < 0) throw std::invalid_argument("扇区数值不能为负: " + x.toString().toStdString());
            v.push_back(d);
            total += d;
        }
        // Guards the divisions by the total below.
        if (total <= 0) throw std::invalid_argument("扇区数值总和为0");

        std::vector<PieFigure::Wedge> wedges;
        // Starts at twelve o'clock and goes counter-clockwise. Values 1, 1 and 2 start at 90, 180
        // and 270 degrees with spans of 90, 90 and 180, labelled 25.0%, 25.0% and 50.0%.
        double start = 90.0;
        for (size_t i = 0; i < v.size(); ++i) {
            PieFigure::Wedge w;
            w.start_deg = start;
            w.span_deg = 360.0 * v[i] / total;
            QColor color;
            // A short colour list is reused from its beginning: with two colours the third wedge
            // gets the first. An unreadable colour is replaced by the default for that position.
            if (colors && !colors->isEmpty()) color = QColor((*colors)[qsizetype(i) % colors->size()].toString());
            if (!color.isValid()) color = QColor(default_colors[qsizetype(i) % default_colors.size()]);
            w.color = color;
            w.label = labels[qsizetype(i)].toString();
            w.percent = QString::asprintf("%1.1f%%", 100.0 * v[i] / total);
            wedges.push_back(w);
            start += w.span_deg;
        }
        // Handed over only when all wedges are complete, so the figure does not hold half a pie.
        fig.wedges = std::move(wedges);
        fig.content = PieFigure::Content::Pie;
        // The stored name decides, not the kit's current state, so a look chosen through set_theme
        // holds until the kit's next switch overwrites it.
        const bool dark = theme == QStringLiteral("dark");
        fig.figure_background = dark ? QColor(QStringLiteral("#1e1e1e")) : QColor(Qt::white);
        fig.axes_background = fig.figure_background;
        fig.label_color = dark ? QColor(Qt::white) : QColor(Qt::black);
        canvas->repaint();
        kLog.debug("饼图刷新完成: " + std::to_string(labels.size()) + "个数据项");
    } catch (const std::exception& e) {
        kLog.error(std::string("刷新饼图失败: ") + e.what(), true);
    }
}

void PieChart::set_theme(const QString& theme_name) {
    theme = theme_name;
    refresh_chart();
}

// Changes the picture alone; the title is not kept with the data and is gone after the next
// refresh_chart.
void PieChart::set_title(const QString& title) {
    canvas->figure.title = title;
    canvas->repaint();
}

// Unlike refresh_chart with empty lists, this leaves a blank canvas without the "no data" message.
void PieChart::clear() {
    labels.clear();
    values.clear();
    colors.reset();
    canvas->figure.content = PieFigure::Content::Blank;
    canvas->figure.title.clear();
    canvas->figure.wedges.clear();
    canvas->repaint();
}
