#pragma once

// A small plot canvas for the bar and line charts: a title, a left and a
// bottom axis (label, pen, text colour, automatic or explicit ticks), grid
// lines with an opacity, a background, drawn items (one bar item for many
// bars with a brush per bar; named curves with circle markers) and a legend
// made on the first request and kept for the plot's life.
//
// Ranges: a requested range is widened by a small default margin; an axis
// without a requested range follows the drawn items.

#include <QBrush>
#include <QColor>
#include <QPen>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct PlotRange {
    double min = 0.0;
    double max = 1.0;
    bool operator==(const PlotRange&) const = default;
};

// Data-to-pixel mapping of the data area.
struct PlotMapper {
    QRectF area;
    PlotRange x;
    PlotRange y;
    QPointF map(double dx, double dy) const;
    double mapX(double dx) const;
    double mapY(double dy) const;
};

class PlotItem {
public:
    virtual ~PlotItem() = default;
    // The item's data bounds; nullopt when it has nothing to draw.
    virtual std::optional<QRectF> bounds() const = 0;
    // Nothing to draw (cheaper than bounds()).
    virtual bool empty() const { return !bounds(); }
    virtual void paint(QPainter& painter, const PlotMapper& mapper) const = 0;
    // Shown in the legend when not empty.
    QString name;
};

// Many bars in one item: centres, heights from 0, one width, a brush per bar.
class BarGraphItem : public PlotItem {
public:
    std::vector<double> x;
    std::vector<double> heights;
    double width = 0.8;
    std::vector<QBrush> brushes;
    QPen pen{QColor(0, 0, 0, 60), 1};

    std::optional<QRectF> bounds() const override;
    bool empty() const override { return x.empty() || heights.empty(); }
    void paint(QPainter& painter, const PlotMapper& mapper) const override;
};

// A line through the points in order, with a filled circle at every point.
class CurveItem : public PlotItem {
public:
    std::vector<double> x;
    std::vector<double> y;
    QPen pen{QColor(31, 119, 180), 2};
    double symbolSize = 6.0;  // marker diameter in pixels
    QBrush symbolBrush{QColor(31, 119, 180)};

    std::optional<QRectF> bounds() const override;
    bool empty() const override { return x.empty() || y.empty(); }
    void paint(QPainter& painter, const PlotMapper& mapper) const override;

private:
    mutable QPixmap marker_;
    mutable QString markerKey_;
};

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    enum class Axis { Left, Bottom };
    using Ticks = std::vector<std::pair<double, QString>>;

    explicit PlotWidget(QWidget* parent = nullptr);
    ~PlotWidget() override;

    void setBackground(const QColor& color);
    QColor background() const { return background_; }

    void setTitle(const QString& title);
    QString title() const { return title_; }

    void setLabel(Axis axis, const QString& text);
    QString label(Axis axis) const { return axisState(axis).label; }
    void setAxisPen(Axis axis, const QPen& pen);
    QPen axisPen(Axis axis) const { return axisState(axis).pen; }
    void setAxisTextColor(Axis axis, const QColor& color);
    QColor axisTextColor(Axis axis) const { return axisState(axis).textColor; }
    // Replaces the axis's ticks with exactly these (one level); nullopt = automatic ticks.
    void setTicks(Axis axis, std::optional<Ticks> ticks);
    std::optional<Ticks> ticks(Axis axis) const { return axisState(axis).ticks; }
    // Automatic ticks at whole numbers only, for an axis of counts or positions:
    // a range narrower than a few units gets every whole number in it, not fractions.
    void setWholeTicks(Axis axis, bool on);
    bool wholeTicks(Axis axis) const { return axisState(axis).wholeTicks; }
    // The ticks the axis shows now, for its range and the widget's size;
    // none while nothing is drawn (an empty plot shows no made-up scale).
    Ticks shownTicks(Axis axis) const;
    // Something is drawn in the data area; without it the plot says "暂无数据".
    bool hasData() const;

    void showGrid(bool x, bool y, double alpha);
    bool gridX() const { return gridX_; }
    bool gridY() const { return gridY_; }
    double gridAlpha() const { return gridAlpha_; }

    // Requested ranges (widened by the default margin when shown).
    void setXRange(double min, double max);
    void setYRange(double min, double max);
    std::optional<PlotRange> requestedXRange() const { return requestedX_; }
    std::optional<PlotRange> requestedYRange() const { return requestedY_; }
    // The ranges shown: requested plus margin, or the items' bounds plus margin.
    PlotRange viewXRange() const;
    PlotRange viewYRange() const;

    void addItem(std::unique_ptr<PlotItem> item);
    // Removes every drawn item; title, labels, ticks, grid, ranges and colours stay.
    void clear();
    const std::vector<std::unique_ptr<PlotItem>>& items() const { return items_; }

    // The legend: made on the first call, the same one afterwards; never removed.
    void addLegend();
    bool hasLegend() const { return legend_; }
    // The names the legend lists now (named items in drawing order).
    QStringList legendEntries() const;

    // Process-wide antialiasing of what plots draw from now on.
    static void setAntialiasing(bool on);
    static bool antialiasing();

    // The data area inside the widget for its current size.
    QRectF dataArea() const;
    // The bottom tick texts as drawn: a text that would touch its neighbour
    // goes to a second row below the first; one that fits neither is left out.
    struct TickLabel {
        double px;  // centre, in widget pixels
        QString text;
        int row;
    };
    std::vector<TickLabel> bottomLabels() const;
    QSize sizeHint() const override { return {480, 320}; }
    QSize minimumSizeHint() const override { return {160, 120}; }

    // Fraction of a range added on each side.
    static constexpr double kMargin = 0.02;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct AxisState {
        QString label;
        QPen pen{QColor(0, 0, 0), 1};
        QColor textColor{0, 0, 0};
        std::optional<Ticks> ticks;
        bool wholeTicks = false;
    };
    AxisState& axisState(Axis axis) { return axis == Axis::Left ? left_ : bottom_; }
    const AxisState& axisState(Axis axis) const { return axis == Axis::Left ? left_ : bottom_; }
    Ticks ticksFor(Axis axis, const PlotRange& range, double pixels) const;
    QRectF dataArea(const PlotRange& yRange) const;
    std::vector<TickLabel> layoutBottomLabels(const Ticks& ticks, const PlotRange& x, double left, double right) const;
    std::optional<QRectF> itemBounds() const;
    void paintLegend(QPainter& p, const QRectF& area) const;

    QColor background_{Qt::white};
    QString title_;
    AxisState left_;
    AxisState bottom_;
    bool gridX_ = false;
    bool gridY_ = false;
    double gridAlpha_ = 0.3;
    std::optional<PlotRange> requestedX_;
    std::optional<PlotRange> requestedY_;
    std::vector<std::unique_ptr<PlotItem>> items_;
    bool legend_ = false;
};

// Evenly spaced round tick values covering the range, about `target` of them.
std::vector<double> plot_nice_ticks(double min, double max, int target);
// A tick value as text, with as many decimals as the spacing needs.
QString plot_tick_text(double value, double spacing);
