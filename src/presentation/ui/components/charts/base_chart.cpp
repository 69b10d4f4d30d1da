/*
 * Holds the one plot widget a chart draws on, keeps its colours in step with the kit's theme, and
 * checks the loosely typed data that charts receive. The styling methods pass their arguments on
 * to the plot. The two free functions throw std::invalid_argument on unsuitable data; the charts
 * call them inside their own try blocks and log the message.
 */
#include "src/presentation/ui/components/charts/base_chart.h"

#include "src/core/logger_manager.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

BaseChart::BaseChart(QWidget* parent) : QWidget(parent) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    // Needs the layout made above, because _init_ui adds the plot to it, and must run before the
    // first _apply_theme, which does nothing without a plot.
    _init_ui();
    // The plot follows the kit's theme, now and at every switch.
    onThemeChanged(this, [this] { _apply_theme(); });
}

void BaseChart::_init_ui() {
    plot_widget = new PlotWidget(this);
    layout()->addWidget(plot_widget);
    // A static setting shared by all plots, not one of this chart alone.
    PlotWidget::setAntialiasing(true);
}

void BaseChart::_apply_theme() {
    if (!plot_widget) return;
    theme = isDarkTheme() ? QStringLiteral("dark") : QStringLiteral("light");
    const QColor ink = themedColor(QColor(QStringLiteral("#000000")), ColorRole::Text);
    plot_widget->setBackground(themedColor(QColor(QStringLiteral("#ffffff"))));
    plot_widget->setAxisPen(PlotWidget::Axis::Left, QPen(ink, 1));
    plot_widget->setAxisPen(PlotWidget::Axis::Bottom, QPen(ink, 1));
    plot_widget->setAxisTextColor(PlotWidget::Axis::Left, ink);
    plot_widget->setAxisTextColor(PlotWidget::Axis::Bottom, ink);
}

void BaseChart::clear() {
    if (plot_widget) plot_widget->clear();
}

void BaseChart::set_title(const QString& title) {
    if (plot_widget) plot_widget->setTitle(title);
}

void BaseChart::set_labels(const QString& left, const QString& bottom) {
    if (!plot_widget) return;
    if (!left.isEmpty()) plot_widget->setLabel(PlotWidget::Axis::Left, left);
    if (!bottom.isEmpty()) plot_widget->setLabel(PlotWidget::Axis::Bottom, bottom);
}

void BaseChart::enable_grid(bool x, bool y, double alpha) {
    if (plot_widget) plot_widget->showGrid(x, y, alpha);
}

QVariantMap chart_data_mapping(const QVariant& data) {
    const int type = data.typeId();
    if (type == QMetaType::QVariantMap) return data.toMap();
    if (type == QMetaType::QVariantHash) {
        QVariantMap out;
        const QVariantHash hash = data.toHash();
        // Copied entry by entry, so charts can read an ordered map whichever of the two kinds was
        // handed in.
        for (auto it = hash.begin(); it != hash.end(); ++it) out.insert(it.key(), it.value());
        return out;
    }
    throw std::invalid_argument(std::string("数据不是映射: ") + (data.isValid() ? data.typeName() : "空值"));
}

double chart_number(const QVariant& value) {
    bool ok = false;
    double d = 0;
    // The type is tested before converting because QVariant would also turn a text such as "12" or
    // a bool into a number; those are refused here.
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::ULong:
        case QMetaType::UShort:
            d = value.toDouble(&ok);
            break;
        default:
            break;
    }
    // NaN and infinity are refused too, since they would spoil the axis ranges computed from the
    // data.
    if (!ok || !std::isfinite(d)) throw std::invalid_argument("不是有效数值: " + value.toString().toStdString());
    return d;
}
