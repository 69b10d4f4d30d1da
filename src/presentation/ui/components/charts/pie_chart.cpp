#include "src/presentation/ui/components/charts/pie_chart.h"

#include "src/core/logger_manager.h"
#include "src/presentation/ui/components/charts/base_chart.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace {
const Logger kLog = get_logger("src.presentation.ui.components.charts.pie_chart");

// Points to pixels at the figure's 100 dots per inch.
int pt_px(double points) { return int(std::round(points * 100.0 / 72.0)); }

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
        QStringList out = {QStringLiteral("Microsoft YaHei"), QStringLiteral("SimHei"),
                           QStringLiteral("Arial Unicode MS")};
        for (const QString& f : fluentFontFamilies())
            if (!out.contains(f)) out << f;
        return out;
    }();
    return families;
}

PieCanvas::PieCanvas(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

std::pair<QPointF, double> PieCanvas::pieGeometry() const {
    const QFontMetricsF fm(pie_font(10));
    double widest = 0;
    for (const auto& w : figure.wedges) widest = std::max(widest, fm.horizontalAdvance(w.label));
    const double titleH = figure.title.isEmpty() ? 0 : QFontMetricsF(pie_font(12, true)).height() + 6;
    const QRectF area = QRectF(rect()).adjusted(10, 10 + titleH, -10, -10);
    // Labels sit at 1.1 radii and must stay inside the figure (tight layout).
    const double rx = (area.width() / 2 - widest - 4) / 1.1;
    const double ry = (area.height() / 2 - fm.height() - 2) / 1.1;
    return {area.center(), std::max(10.0, std::min(rx, ry))};
}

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
        if (w.span_deg >= 359.999)
            p.drawEllipse(box);
        else
            p.drawPie(box, int(std::round(w.start_deg * 16)), int(std::round(w.span_deg * 16)));
    }
    const QFont labelFont = pie_font(10);
    const QFont percentFont = pie_font(10, true);
    const QFontMetricsF fm(labelFont);
    for (const auto& w : figure.wedges) {
        const double mid = (w.start_deg + w.span_deg / 2) * std::numbers::pi / 180.0;
        const double cx = std::cos(mid), cy = -std::sin(mid);
        // Percentage inside the wedge at 0.6 radii, white and bold.
        p.setFont(percentFont);
        p.setPen(Qt::white);
        const QPointF pc = c + QPointF(cx, cy) * (0.6 * r);
        p.drawText(QRectF(pc.x() - 40, pc.y() - fm.height() / 2, 80, fm.height()), Qt::AlignCenter, w.percent);
        // Label just outside the rim at 1.1 radii, aligned away from the pie.
        p.setFont(labelFont);
        p.setPen(figure.label_color);
        const QPointF pl = c + QPointF(cx, cy) * (1.1 * r);
        const double tw = fm.horizontalAdvance(w.label) + 2;
        const QRectF lr = cx >= 0 ? QRectF(pl.x(), pl.y() - fm.height() / 2, tw, fm.height())
                                  : QRectF(pl.x() - tw, pl.y() - fm.height() / 2, tw, fm.height());
        p.drawText(lr, (cx >= 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, w.label);
    }
}

PieChart::PieChart(QWidget* parent) : QWidget(parent) {
    canvas = new PieCanvas(this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(canvas);
    kLog.debug("饼图组件初始化");
    // The pie takes the kit's theme: blank and message pictures get its
    // backgrounds at once, a drawn pie is drawn again in its colours.
    QObject::connect(&fluentThemeSignals(), &FluentThemeSignals::themeChanged, this, [this] { _follow_kit_theme(); });
    if (isDarkTheme()) _follow_kit_theme();
}

void PieChart::_follow_kit_theme() {
    theme = isDarkTheme() ? QStringLiteral("dark") : QStringLiteral("light");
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
        if (map.contains(QStringLiteral("colors")) && !map.value(QStringLiteral("colors")).isNull())
            colors = map.value(QStringLiteral("colors")).toList();
        else
            colors.reset();
        refresh_chart();
    } catch (const std::exception& e) {
        kLog.error(std::string("更新饼图数据失败: ") + e.what(), true);
    }
}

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
            if (d < 0) throw std::invalid_argument("扇区数值不能为负: " + x.toString().toStdString());
            v.push_back(d);
            total += d;
        }
        if (total <= 0) throw std::invalid_argument("扇区数值总和为0");

        std::vector<PieFigure::Wedge> wedges;
        double start = 90.0;
        for (size_t i = 0; i < v.size(); ++i) {
            PieFigure::Wedge w;
            w.start_deg = start;
            w.span_deg = 360.0 * v[i] / total;
            QColor color;
            if (colors && !colors->isEmpty()) color = QColor((*colors)[qsizetype(i) % colors->size()].toString());
            if (!color.isValid()) color = QColor(default_colors[qsizetype(i) % default_colors.size()]);
            w.color = color;
            w.label = labels[qsizetype(i)].toString();
            w.percent = QString::asprintf("%1.1f%%", 100.0 * v[i] / total);
            wedges.push_back(w);
            start += w.span_deg;
        }
        fig.wedges = std::move(wedges);
        fig.content = PieFigure::Content::Pie;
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

void PieChart::set_title(const QString& title) {
    canvas->figure.title = title;
    canvas->repaint();
}

void PieChart::clear() {
    labels.clear();
    values.clear();
    colors.reset();
    canvas->figure.content = PieFigure::Content::Blank;
    canvas->figure.title.clear();
    canvas->figure.wedges.clear();
    canvas->repaint();
}
