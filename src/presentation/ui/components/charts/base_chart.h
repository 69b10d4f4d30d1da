#pragma once

// The common base of the bar and line charts: one plot with the light look
// (white background, black axes and tick texts), its title, axis labels,
// grid, and the removal of everything drawn. A chart takes its whole data
// through update_data and redraws from it through refresh_chart.

#include "src/presentation/ui/components/charts/plot_widget.h"

#include <QVariant>
#include <QWidget>

class BaseChart : public QWidget {
    Q_OBJECT
public:
    explicit BaseChart(QWidget* parent = nullptr);

    // Takes `data` (a mapping whose keys each chart defines) as the whole data and draws it.
    virtual void update_data(const QVariant& data) = 0;
    // Redraws the plot from the data held; works at any time, also before any data.
    virtual void refresh_chart() = 0;

    // Removes every drawn item; title, labels, grid and colours stay.
    void clear();
    void set_title(const QString& title);
    // An empty text leaves that label as it was.
    void set_labels(const QString& left = {}, const QString& bottom = {});
    void enable_grid(bool x = true, bool y = true, double alpha = 0.3);

    // The look's name; always "light".
    QString theme = QStringLiteral("light");
    PlotWidget* plot_widget = nullptr;

protected:
    void _init_ui();
    void _apply_theme();
};

// The mapping inside `data`, or an error naming what came instead.
QVariantMap chart_data_mapping(const QVariant& data);
// A number of a chart's data; an error for anything that is not one.
double chart_number(const QVariant& value);
