#pragma once

// One vertical bar per category, its label under it, a colour per bar.

#include "src/presentation/ui/components/charts/base_chart.h"

#include <optional>

class BarChart : public BaseChart {
    Q_OBJECT
public:
    explicit BarChart(QWidget* parent = nullptr);

    // Keys "categories" (texts), "values" (numbers) and "colors" (optional,
    // "#rrggbb" per bar); replaces all three, then redraws.
    void update_data(const QVariant& data) override;
    void refresh_chart() override;

    QVariantList categories;
    QVariantList values;
    std::optional<QVariantList> colors;

    static constexpr const char* kDefaultColor = "#1f77b4";
    static constexpr double kBarWidth = 0.6;
};
