#pragma once

// Several named line series, a marker at every point, a colour each, and a
// legend once more than one series has been shown.

#include "src/presentation/ui/components/charts/base_chart.h"

#include <QStringList>

class LineChart : public BaseChart {
    Q_OBJECT
public:
    explicit LineChart(QWidget* parent = nullptr);

    // Key "series": a list of mappings with "name", "x", "y", "color", "width".
    void update_data(const QVariant& data) override;
    void refresh_chart() override;

    QVariantList series;

    static const QStringList default_colors;
    static constexpr double kMarkerSize = 6.0;
};
