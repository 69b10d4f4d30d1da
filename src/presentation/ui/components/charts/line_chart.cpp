/*
 * Draws a list of series, each a mapping of its own, as one curve item per series. update_data
 * stores the raw list without looking inside; refresh_chart checks and converts it at every
 * redraw. An error in one series stops the loop and is logged: curves added before it stay on the
 * plot, later ones are not reached.
 */
#include "src/presentation/ui/components/charts/line_chart.h"

#include "src/core/logger_manager.h"

namespace {
const Logger kLog = get_logger("src.presentation.ui.components.charts.line_chart");

// Converts a list of variants to doubles; the first element that is not a finite number throws and
// so ends the whole redraw. A missing key arrives as an invalid variant and gives an empty vector.
std::vector<double> numbers(const QVariant& list) {
    std::vector<double> out;
    const QVariantList items = list.toList();
    out.reserve(size_t(items.size()));
    for (const QVariant& v : items) out.push_back(chart_number(v));
    return out;
}
}  // namespace

const QStringList LineChart::default_colors = {
    QStringLiteral("#1f77b4"), QStringLiteral("#ff7f0e"), QStringLiteral("#2ca02c"), QStringLiteral("#d62728"),
    QStringLiteral("#9467bd"), QStringLiteral("#8c564b"), QStringLiteral("#e377c2"), QStringLiteral("#7f7f7f"),
};

LineChart::LineChart(QWidget* parent) : BaseChart(parent) {
    enable_grid(true, true, 0.3);
    kLog.debug("折线图组件初始化");
}

void LineChart::update_data(const QVariant& data) {
    try {
        const QVariantMap map = chart_data_mapping(data);
        series = map.value(QStringLiteral("series")).toList();
    } catch (const std::exception& e) {
        kLog.error(std::string("更新折线图数据失败: ") + e.what(), true);
        return;
    }
    refresh_chart();
}

void LineChart::refresh_chart() {
    try {
        clear();
        if (series.isEmpty()) return;
        for (qsizetype i = 0; i < series.size(); ++i) {
            const QVariantMap s = chart_data_mapping(series[i]);
            // An unnamed series is numbered from one, so the first gets the number 1.
            const QString name = s.contains(QStringLiteral("name")) ? s.value(QStringLiteral("name")).toString()
                                                                    : QStringLiteral("系列") + QString::number(i + 1);
            const std::vector<double> x = numbers(s.value(QStringLiteral("x")));
            const std::vector<double> y = numbers(s.value(QStringLiteral("y")));
            QColor color =
                s.contains(QStringLiteral("color")) ? QColor(s.value(QStringLiteral("color")).toString()) : QColor();
            // Default colours are picked by position and start over after the eighth: the series
            // at index 8 gets the first colour again.
            if (!color.isValid()) color = QColor(default_colors[i % default_colors.size()]);
            const double width =
                s.contains(QStringLiteral("width")) ? chart_number(s.value(QStringLiteral("width"))) : 2.0;
            // Tested before the lengths are compared, so a series with x or y empty is skipped
            // quietly rather than reported as a mismatch.
            if (x.empty() || y.empty()) continue;
            if (x.size() != y.size())
                throw std::invalid_argument("系列 " + name.toStdString() + " 的 x 与 y 长度不一致: " +
                                            std::to_string(x.size()) + " 与 " + std::to_string(y.size()));
            auto curve = std::make_unique<CurveItem>();
            curve->name = name;
            curve->x = x;
            curve->y = y;
            curve->pen = QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            curve->symbolSize = kMarkerSize;
            curve->symbolBrush = QBrush(color);
            plot_widget->addItem(std::move(curve));
        }
        // Counts the series given, skipped ones included. The plot's clear leaves the legend
        // switched on, so it stays on when a later redraw has a single series.
        if (series.size() > 1) plot_widget->addLegend();
        kLog.debug("折线图刷新完成: " + std::to_string(series.size()) + "个系列");
    } catch (const std::exception& e) {
        kLog.error(std::string("刷新折线图失败: ") + e.what(), true);
    }
}
