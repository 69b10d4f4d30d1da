/*
 * Turns a mapping of categories, values and optional colours into one bar item with its own ticks
 * and ranges. update_data stores the three lists and hands over to refresh_chart, which clears the
 * plot and rebuilds it from the stored lists alone. Standard exceptions end in a log entry instead
 * of reaching the caller, and since the plot is cleared first, a value that is not a number leaves
 * it without bars.
 */
#include "src/presentation/ui/components/charts/bar_chart.h"

#include "src/core/logger_manager.h"

#include <algorithm>

namespace {
const Logger kLog = get_logger("src.presentation.ui.components.charts.bar_chart");
}

BarChart::BarChart(QWidget* parent) : BaseChart(parent) {
    enable_grid(false, true, 0.3);
    kLog.debug("柱状图组件初始化");
}

void BarChart::update_data(const QVariant& data) {
    try {
        const QVariantMap map = chart_data_mapping(data);
        categories = map.value(QStringLiteral("categories")).toList();
        values = map.value(QStringLiteral("values")).toList();
        if (map.contains(QStringLiteral("colors")) && !map.value(QStringLiteral("colors")).isNull())
            colors = map.value(QStringLiteral("colors")).toList();
        else
            colors.reset();
    } catch (const std::exception& e) {
        kLog.error(std::string("更新柱状图数据失败: ") + e.what(), true);
        return;
    }
    refresh_chart();
}

void BarChart::refresh_chart() {
    try {
        clear();
        if (categories.isEmpty() || values.isEmpty()) return;

        // Lists of different lengths: only the categories that have a value are drawn.
        const qsizetype n = std::min(categories.size(), values.size());
        if (categories.size() != values.size())
            kLog.warning("柱状图数据长度不一致: 类别" + std::to_string(categories.size()) + "个, 数值" +
                         std::to_string(values.size()) + "个, 只绘制前" + std::to_string(n) + "个");
        if (!colors || colors->isEmpty()) colors = QVariantList(values.size(), QString::fromLatin1(kDefaultColor));

        auto bars = std::make_unique<BarGraphItem>();
        bars->width = kBarWidth;
        PlotWidget::Ticks ticks;
        // Both extremes start at 0, so the range takes in the baseline the bars stand on: values 5
        // and 8 give 0 to 8, not 5 to 8.
        double lo = 0.0, hi = 0.0;
        for (qsizetype i = 0; i < n; ++i) {
            const double v = chart_number(values[i]);
            bars->x.push_back(double(i));
            bars->heights.push_back(v);
            QColor c(i < colors->size() ? (*colors)[i].toString() : QString());
            // A missing or unreadable colour falls back for this bar alone, so a short colour list
            // is no error.
            if (!c.isValid()) c = QColor(QString::fromLatin1(kDefaultColor));
            bars->brushes.emplace_back(c);
            ticks.emplace_back(double(i), categories[i].toString());
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        plot_widget->addItem(std::move(bars));
        plot_widget->setTicks(PlotWidget::Axis::Bottom, std::move(ticks));
        // Bars are centred on 0 to n-1, so half a unit is added at both ends: three bars give -0.5
        // to 2.5.
        plot_widget->setXRange(-0.5, double(n) - 0.5);
        // A tenth of headroom above the highest bar (and below the lowest, should one be negative).
        double top = hi * 1.1, bottom = lo * 1.1;
        // Values that are all 0 would give an empty range; it becomes 0 to 1 instead.
        if (top == bottom) top = bottom + 1.0;
        plot_widget->setYRange(bottom, top);
        kLog.debug("柱状图刷新完成: " + std::to_string(n) + "个类别");
    } catch (const std::exception& e) {
        kLog.error(std::string("刷新柱状图失败: ") + e.what(), true);
    }
}
