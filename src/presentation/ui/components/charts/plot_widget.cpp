/*
 * Draws plot items with axes, ticks, grid, title and legend, without keeping any computed layout.
 * The setters store a value and ask for a repaint; paintEvent then derives everything in a fixed
 * order: item extents, axis ranges, data area, mapper, ticks, and only then the drawing. The query
 * methods go through the same helpers, so they report what a paint would show. Items work in data
 * coordinates and get a PlotMapper that turns these into pixels. Ticks, requested ranges and the
 * legend switch outlive a clear.
 */
#include "src/presentation/ui/components/charts/plot_widget.h"

#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// One switch for all plots in the program; it is also part of the marker cache key in
// CurveItem::paint, so changing it renders the markers anew.
bool g_antialias = true;

// The outer padding and tick length are used both when dataArea reserves room and when paintEvent
// draws into it; the two have to agree.
constexpr int kPad = 8;
constexpr int kTickLength = 5;

// Gives a range that can be divided by, plus a margin at both ends. A single value c becomes c
// plus and minus half its size: 10 gives 5 to 15, and 0, which has no size, gives -0.5 to 0.5. The
// margin is added after that.
PlotRange widen(PlotRange r) {
    if (!(r.max > r.min)) {
        // An empty range still shows something around its value.
        const double c = r.min;
        const double half = c == 0.0 ? 0.5 : std::abs(c) * 0.5;
        r = {c - half, c + half};
    }
    const double pad = (r.max - r.min) * PlotWidget::kMargin;
    return {r.min - pad, r.max + pad};
}

}  // namespace

// ---------------------------------------------------------------------------

double PlotMapper::mapX(double dx) const {
    const double span = x.max - x.min;
    // A range without extent maps everything to the middle instead of dividing by zero.
    return area.left() + (span == 0 ? 0.5 : (dx - x.min) / span) * area.width();
}

double PlotMapper::mapY(double dy) const {
    const double span = y.max - y.min;
    // Counted up from the bottom edge, because screen y grows downwards while values grow upwards.
    return area.bottom() - (span == 0 ? 0.5 : (dy - y.min) / span) * area.height();
}

QPointF PlotMapper::map(double dx, double dy) const { return {mapX(dx), mapY(dy)}; }

// Chooses round tick values, about `target` of them. For 0 to 10 with a target of 4 the raw step
// is 2.5; of the candidates 1, 2, 5 and 10 the step 2 is nearest by ratio, which gives 0, 2, 4, 6,
// 8 and 10.
std::vector<double> plot_nice_ticks(double min, double max, int target) {
    std::vector<double> out;
    // An empty, reversed or infinite range has no usable step, and the logarithm and loop below
    // depend on one.
    if (!(max > min) || !std::isfinite(min) || !std::isfinite(max) || target < 1) return out;
    const double raw = (max - min) / target;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    // The round step (1, 2 or 5 times a power of ten) nearest to the raw one.
    double step = mag;
    // Distances are compared as logarithms, so being twice too large counts the same as being
    // twice too small.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (std::abs(std::log(m * mag / raw)) < std::abs(std::log(step / raw))) step = m * mag;
    // The small tolerance keeps a tick at the very edge that rounding has pushed just outside. In
    // the loop below, values next to zero become exactly 0, so no tick reads "-0".
    const double first = std::ceil(min / step - 1e-9) * step;
    for (double v = first; v <= max + step * 1e-9; v += step) out.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    return out;
}

QString plot_tick_text(double value, double spacing) {
    // As many decimals as the spacing itself needs (0.25 -> 2, 5 -> 0).
    int decimals = 0;
    if (spacing > 0) {
        double scaled = spacing;
        // The tolerance accepts binary rounding noise as a whole number, and the limit of six
        // decimals ends the loop for spacings such as a third.
        while (decimals < 6 && std::abs(scaled - std::round(scaled)) > 1e-6 * std::max(1.0, scaled)) {
            scaled *= 10;
            ++decimals;
        }
    }
    return QString::number(value, 'f', decimals);
}

// ---------------------------------------------------------------------------

std::optional<QRectF> BarGraphItem::bounds() const {
    const size_t n = std::min(x.size(), heights.size());
    if (n == 0) return std::nullopt;
    // The vertical extent starts at 0, not at the first height, because bars stand on the zero
    // line: heights 3 and 5 give 0 to 5. As the rectangle is in data coordinates, its top is the
    // lowest value and its bottom the highest.
    double x0 = x[0] - width / 2, x1 = x[0] + width / 2, y0 = 0, y1 = 0;
    for (size_t i = 0; i < n; ++i) {
        x0 = std::min(x0, x[i] - width / 2);
        x1 = std::max(x1, x[i] + width / 2);
        y0 = std::min(y0, heights[i]);
        y1 = std::max(y1, heights[i]);
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

void BarGraphItem::paint(QPainter& p, const PlotMapper& m) const {
    const size_t n = std::min(x.size(), heights.size());
    const QBrush fallback(QColor(0x1f, 0x77, 0xb4));
    // Bars are axis-aligned: drawn without antialiasing, and without an outline
    // once they are too narrow for one to show.
    const double pixelWidth = std::abs(m.mapX(width) - m.mapX(0.0));
    const bool outline = pixelWidth >= 4.0;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(outline ? pen : QPen(Qt::NoPen));
    if (pixelWidth < 1.0) {
        // Several bars per pixel column: only the highest and the lowest of each column can show.
        const double zero = m.mapY(0.0);
        size_t i = 0;
        while (i < n) {
            const int column = int(std::floor(m.mapX(x[i])));
            size_t top = i, bottom = i;
            size_t j = i;
            // Gathers neighbouring bars that fall into the same pixel column. Only consecutive
            // entries are joined, so x values out of order cost extra rectangles but lose nothing.
            while (j + 1 < n && int(std::floor(m.mapX(x[j + 1]))) == column) {
                ++j;
                if (heights[j] > heights[top]) top = j;
                if (heights[j] < heights[bottom]) bottom = j;
            }
            // Both bars start at the zero line, so with heights 3, 7 and -2 in one column, 7
            // covers 3 and -2 shows below. If one bar is both highest and lowest it is painted
            // once.
            for (size_t k : {top, bottom}) {
                const double y = m.mapY(heights[k]);
                const QRectF r(column, std::min(y, zero), 1.0, std::abs(y - zero));
                if (r.intersects(m.area)) p.fillRect(r, k < brushes.size() ? brushes[k] : fallback);
                if (top == bottom) break;
            }
            i = j + 1;
        }
        p.restore();
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const QPointF a = m.map(x[i] - width / 2, 0.0);
        const QPointF b = m.map(x[i] + width / 2, heights[i]);
        // A positive bar ends above its base and would have a negative pixel height; normalizing
        // makes the rectangle usable for either sign.
        const QRectF r = QRectF(a, b).normalized();
        // A bar of height 0 has an empty rectangle, which intersects nothing, so it is skipped
        // here together with bars outside the area.
        if (!r.intersects(m.area)) continue;
        const QBrush& brush = i < brushes.size() ? brushes[i] : fallback;
        if (outline) {
            p.setBrush(brush);
            p.drawRect(r);
        } else {
            p.fillRect(r, brush);
        }
    }
    p.restore();
}

std::optional<QRectF> CurveItem::bounds() const {
    const size_t n = std::min(x.size(), y.size());
    if (n == 0) return std::nullopt;
    // Starts from the first point and, unlike the bars, does not take in zero: a curve between 100
    // and 110 fills the plot's height.
    double x0 = x[0], x1 = x[0], y0 = y[0], y1 = y[0];
    for (size_t i = 1; i < n; ++i) {
        x0 = std::min(x0, x[i]);
        x1 = std::max(x1, x[i]);
        y0 = std::min(y0, y[i]);
        y1 = std::max(y1, y[i]);
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

// Draws the line in one of two ways, depending on how many points there are, then stamps a marker
// on every point near the data area. An area 600 pixels wide switches to the band with more than
// 1200 points.
void CurveItem::paint(QPainter& p, const PlotMapper& m) const {
    const size_t n = std::min(x.size(), y.size());
    if (n == 0) return;
    QPolygonF line;
    line.reserve(qsizetype(n));
    for (size_t i = 0; i < n; ++i) line << m.map(x[i], y[i]);
    if (line.size() > 2 * m.area.width()) {
        // More points than pixel columns: the line is a band of vertical spans,
        // one per run of points in the same column, reaching from the previous
        // run's last point to this run's extremes. Far jumps get a real segment.
        const double w = std::max(1.0, pen.widthF());
        std::vector<QLineF> jumps;
        p.save();
        p.setRenderHint(QPainter::Antialiasing, false);
        qsizetype i = 0;
        std::optional<QPointF> previous;
        int previousColumn = 0;
        while (i < line.size()) {
            const int column = int(std::floor(line[i].x()));
            double lo = line[i].y(), hi = line[i].y();
            qsizetype j = i;
            while (j + 1 < line.size() && int(std::floor(line[j + 1].x())) == column) {
                ++j;
                lo = std::min(lo, line[j].y());
                hi = std::max(hi, line[j].y());
            }
            if (previous) {
                // In the same or a neighbouring column the span is stretched to the previous
                // point, which closes the band. Further away there would be empty columns between,
                // so a line is noted for later.
                if (std::abs(column - previousColumn) <= 1) {
                    lo = std::min(lo, previous->y());
                    hi = std::max(hi, previous->y());
                } else {
                    jumps.emplace_back(*previous, line[i]);
                }
            }
            // The span is centred on the column and extended by half the pen width at both ends,
            // so a level run still has the thickness of the line.
            p.fillRect(QRectF(column + 0.5 - w / 2, lo - w / 2, w, hi - lo + w), pen.color());
            // The run's last point, not its extreme: that is where the curve really leaves the
            // column.
            previous = line[j];
            previousColumn = column;
            i = j + 1;
        }
        p.restore();
        // Drawn after the restore, so these slanted lines get the painter's own antialiasing
        // again.
        if (!jumps.empty()) {
            p.setPen(pen);
            p.drawLines(jumps.data(), int(jumps.size()));
        }
    } else {
        // Stroked segment by segment with flat ends (the markers cover the joints):
        // one long self-crossing polyline, or round ends, cost seconds for thousands of points.
        QPen segmentPen = pen;
        segmentPen.setCapStyle(Qt::FlatCap);
        p.setPen(segmentPen);
        p.setBrush(Qt::NoBrush);
        std::vector<QLineF> segments;
        segments.reserve(size_t(line.size()));
        // n points give n - 1 segments; a lone point gives none and shows as a marker only.
        for (qsizetype i = 1; i < line.size(); ++i) segments.emplace_back(line[i - 1], line[i]);
        if (!segments.empty()) p.drawLines(segments.data(), int(segments.size()));
    }

    // One pre-rendered marker stamped at every point keeps large series quick.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Everything the marker's look depends on goes into the key, so a change of colour, size,
    // pixel ratio or antialiasing renders it again and other paints reuse the pixmap.
    const QString key = symbolBrush.color().name(QColor::HexArgb) + QString::number(symbolSize) + "@" +
                        QString::number(dpr) + (PlotWidget::antialiasing() ? "a" : "");
    if (markerKey_ != key) {
        // Two pixels more than the symbol leave a margin for soft edges: size 6 gives a side of 8,
        // or 16 device pixels at a ratio of 2.
        const int side = int(std::ceil(symbolSize + 2));
        marker_ = QPixmap(QSize(side, side) * dpr);
        marker_.setDevicePixelRatio(dpr);
        marker_.fill(Qt::transparent);
        QPainter mp(&marker_);
        mp.setRenderHint(QPainter::Antialiasing, PlotWidget::antialiasing());
        mp.setPen(Qt::NoPen);
        mp.setBrush(symbolBrush);
        mp.drawEllipse(QPointF(side / 2.0, side / 2.0), symbolSize / 2.0, symbolSize / 2.0);
        markerKey_ = key;
    }
    const QPointF half(marker_.width() / dpr / 2.0, marker_.height() / dpr / 2.0);
    // Widened by the symbol's size, so a marker whose centre lies just outside is still stamped
    // and the painter's clip cuts it at the edge.
    const QRectF clip = m.area.adjusted(-symbolSize, -symbolSize, symbolSize, symbolSize);
    for (const QPointF& pt : line)
        if (clip.contains(pt)) p.drawPixmap(pt - half, marker_);
}

// ---------------------------------------------------------------------------

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent) {
    // Qt does not erase the background first, so paintEvent must fill the whole widget before
    // anything else, even when it then returns early.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tick texts a little smaller than body text; the title a little larger.
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

PlotWidget::~PlotWidget() = default;

void PlotWidget::setBackground(const QColor& color) {
    background_ = color;
    update();
}

void PlotWidget::setTitle(const QString& title) {
    title_ = title;
    update();
}

void PlotWidget::setLabel(Axis axis, const QString& text) {
    axisState(axis).label = text;
    update();
}

void PlotWidget::setAxisPen(Axis axis, const QPen& pen) {
    axisState(axis).pen = pen;
    update();
}

void PlotWidget::setAxisTextColor(Axis axis, const QColor& color) {
    axisState(axis).textColor = color;
    update();
}

void PlotWidget::setTicks(Axis axis, std::optional<Ticks> ticks) {
    // Without a value the axis goes back to computed ticks. Ticks set here replace the computed
    // ones entirely.
    axisState(axis).ticks = std::move(ticks);
    update();
}

void PlotWidget::setWholeTicks(Axis axis, bool on) {
    axisState(axis).wholeTicks = on;
    update();
}

// Follows the steps of paintEvent, with the range first and then the area's size in pixels,
// because the number of ticks depends on both.
PlotWidget::Ticks PlotWidget::shownTicks(Axis axis) const {
    if (axis == Axis::Bottom) return ticksFor(axis, viewXRange(), dataArea().width());
    const PlotRange y = viewYRange();
    return ticksFor(axis, y, dataArea(y).height());
}

void PlotWidget::showGrid(bool x, bool y, double alpha) {
    gridX_ = x;
    gridY_ = y;
    gridAlpha_ = std::clamp(alpha, 0.0, 1.0);
    update();
}

void PlotWidget::setXRange(double min, double max) {
    // Stored as given; the margin is added when the range is read, so an axis shows slightly more
    // than was asked for.
    requestedX_ = PlotRange{min, max};
    update();
}

void PlotWidget::setYRange(double min, double max) {
    requestedY_ = PlotRange{min, max};
    update();
}

std::optional<QRectF> PlotWidget::itemBounds() const {
    // Extents by hand: QRectF::united drops a null rectangle, and one point per
    // series (a first day of use) makes every bound a point.
    std::optional<QRectF> out;
    for (const auto& item : items_) {
        const auto b = item->bounds();
        // Items without points have no extent and are left out; if none has one, the result stays
        // empty and the axis falls back to 0 to 1.
        if (!b) continue;
        if (!out) {
            out = *b;
            continue;
        }
        const double left = std::min(out->left(), b->left());
        const double right = std::max(out->right(), b->right());
        const double top = std::min(out->top(), b->top());
        const double bottom = std::max(out->bottom(), b->bottom());
        out = QRectF(QPointF(left, top), QPointF(right, bottom));
    }
    return out;
}

namespace {
// The range an axis shows: the requested one, else the items' extent along it.
PlotRange shown_range(const std::optional<PlotRange>& requested, const std::optional<QRectF>& bounds,
                      Qt::Orientation axis) {
    if (requested) return widen(*requested);
    if (bounds)
        return widen(axis == Qt::Horizontal ? PlotRange{bounds->left(), bounds->right()}
                                            : PlotRange{bounds->top(), bounds->bottom()});
    return {0.0, 1.0};
}
}  // namespace

PlotRange PlotWidget::viewXRange() const {
    // Measuring the items goes through all their points, so it is skipped when a requested range
    // makes it pointless.
    return shown_range(requestedX_, requestedX_ ? std::nullopt : itemBounds(), Qt::Horizontal);
}

PlotRange PlotWidget::viewYRange() const {
    return shown_range(requestedY_, requestedY_ ? std::nullopt : itemBounds(), Qt::Vertical);
}

void PlotWidget::addItem(std::unique_ptr<PlotItem> item) {
    items_.push_back(std::move(item));
    update();
}

// Removes the items alone. Explicit ticks and requested ranges stay, so a caller that set them for
// the old data has to set them again for new data that differs.
void PlotWidget::clear() {
    items_.clear();
    update();
}

void PlotWidget::addLegend() {
    legend_ = true;
    update();
}

// Picks names by the same rule as paintLegend: in item order, without unnamed items, and none
// while the legend is off.
QStringList PlotWidget::legendEntries() const {
    QStringList out;
    if (!legend_) return out;
    for (const auto& item : items_)
        if (!item->name.isEmpty()) out << item->name;
    return out;
}

void PlotWidget::setAntialiasing(bool on) { g_antialias = on; }
bool PlotWidget::antialiasing() { return g_antialias; }

bool PlotWidget::hasData() const {
    return std::any_of(items_.begin(), items_.end(), [](const auto& item) { return !item->empty(); });
}

PlotWidget::Ticks PlotWidget::ticksFor(Axis axis, const PlotRange& range, double pixels) const {
    // An empty plot's scale would be made up (0 to 1, or the categories of
    // data no longer shown): its axes carry no ticks, hence no grid lines.
    if (!hasData()) return {};
    const AxisState& a = axisState(axis);
    // Explicit ticks come back unfiltered, including those outside the range; the code that places
    // them skips these by position.
    if (a.ticks) return *a.ticks;
    // Allows about 45 pixels per left tick and 80 per bottom tick, so a height of 360 aims for 8
    // ticks. Two is the minimum.
    const int target = std::max(2, int(pixels / (axis == Axis::Left ? 45.0 : 80.0)));
    std::vector<double> values = plot_nice_ticks(range.min, range.max, target);
    double spacing = values.size() > 1 ? values[1] - values[0] : 1.0;
    const bool fractional =
        spacing < 1.0 || std::any_of(values.begin(), values.end(), [](double v) { return v != std::floor(v); });
    // Replaces fractional steps by whole numbers, for example 0, 0.5 up to 3 by 0, 1, 2, 3. The
    // limit on the range keeps the count near twice the target at worst.
    if (a.wholeTicks && fractional && range.max - range.min <= 2.0 * target) {
        // A lone point at 0 spans -0.5 to 0.5: its one tick is 0, not -0.4 … 0.4.
        values.clear();
        for (double v = std::ceil(range.min); v <= range.max; v += 1.0) values.push_back(v == 0.0 ? 0.0 : v);
        spacing = 1.0;
    }
    Ticks out;
    for (double v : values) out.emplace_back(v, plot_tick_text(v, spacing));
    return out;
}

QRectF PlotWidget::dataArea() const { return dataArea(viewYRange()); }

// Works out the margins in a needed order: the left one from the tick texts first, since the width
// left over decides how many rows the bottom texts take, and those rows set the bottom margin. The
// y range is passed in so that a paint does not measure the items for it again.
QRectF PlotWidget::dataArea(const PlotRange& y) const {
    const QFontMetrics fm(font());
    const double top = kPad + (title_.isEmpty() ? 0 : 26);
    // Room for the widest automatic or explicit left tick text.
    int widest = 0;
    // The final height is not known yet, so the left ticks are taken for an estimate: the widget's
    // height less 60, but at least 40.
    for (const auto& [v, text] : ticksFor(Axis::Left, y, std::max(40, height() - 60)))
        widest = std::max(widest, fm.horizontalAdvance(text));
    const double left = kPad + (left_.label.isEmpty() ? 0 : fm.height() + 4) + widest + kTickLength + 4;
    const double right = width() - kPad - 4;
    // A second row of bottom texts where the first has no room for them all.
    const PlotRange x = viewXRange();
    int rows = 1;
    for (const TickLabel& l : layoutBottomLabels(ticksFor(Axis::Bottom, x, right - left), x, left, right))
        rows = std::max(rows, l.row + 1);
    const double bottom = kPad + rows * fm.height() + kTickLength + 4 + (bottom_.label.isEmpty() ? 0 : fm.height() + 4);
    return QRectF(QPointF(left, top), QPointF(right, height() - bottom));
}

// Places texts from left to right, each in the first of two rows where it clears the previous text
// by the gap, and drops it if neither has room. Texts 100 wide centred at 100, 140 and 180 show
// this: the first ends at 150, the second starts at 90 and goes to row 1, the third starts at 130
// and is dropped.
std::vector<PlotWidget::TickLabel> PlotWidget::layoutBottomLabels(const Ticks& ticks, const PlotRange& x, double left,
                                                                  double right) const {
    std::vector<TickLabel> out;
    if (!(x.max > x.min) || right <= left) return out;
    const QFontMetrics fm(font());
    constexpr double kGap = 4;
    // Far left of any plot, so the first text fits in either row.
    double rowRight[2] = {-1e9, -1e9};
    for (const auto& [v, text] : ticks) {
        const double px = left + (v - x.min) / (x.max - x.min) * (right - left);
        if (px < left - 0.5 || px > right + 0.5) continue;
        // Centred before the end of both rows it fits in neither, however
        // narrow: not measured (thousands of categories leave room for few).
        if (px < std::min(rowRight[0], rowRight[1]) + kGap) continue;
        const double w = fm.horizontalAdvance(text);
        for (int row = 0; row < 2; ++row) {
            if (px - w / 2 < rowRight[row] + kGap) continue;
            out.push_back({px, text, row});
            // Only a placed text moves its row's edge; a dropped one takes no room from those that
            // follow.
            rowRight[row] = px + w / 2;
            break;
        }
    }
    return out;
}

// Uses the same area, range and ticks as a paint, so the result matches the texts on screen.
std::vector<PlotWidget::TickLabel> PlotWidget::bottomLabels() const {
    const QRectF area = dataArea();
    const PlotRange x = viewXRange();
    return layoutBottomLabels(ticksFor(Axis::Bottom, x, area.width()), x, area.left(), area.right());
}

void PlotWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    p.setRenderHint(QPainter::Antialiasing, g_antialias);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(font());
    const QFontMetrics fm(font());

    // The items' extent is measured once per paint, and only for an axis without a requested range.
    const std::optional<QRectF> bounds = requestedX_ && requestedY_ ? std::nullopt : itemBounds();
    const PlotRange yRange = shown_range(requestedY_, bounds, Qt::Vertical);
    const QRectF area = dataArea(yRange);
    // Too small to hold a plot once the margins are taken off; the background is already filled by
    // now.
    if (area.width() < 4 || area.height() < 4) return;
    // One mapper serves items, grid and ticks alike, so a tick lines up with the data at its
    // value.
    const PlotMapper m{area, shown_range(requestedX_, bounds, Qt::Horizontal), yRange};
    const Ticks xt = ticksFor(Axis::Bottom, m.x, area.width());
    const Ticks yt = ticksFor(Axis::Left, m.y, area.height());

    // Grid lines across the data area at the ticks of each axis.
    if (gridX_) {
        QColor c = bottom_.pen.color();
        // Multiplied into the pen's own opacity, so a grid alpha of 0.3 on a half transparent axis
        // gives 0.15.
        c.setAlphaF(float(gridAlpha_ * c.alphaF()));
        p.setPen(QPen(c, 1));
        for (const auto& [v, t] : xt) {
            // A one-pixel line centred on half a pixel covers exactly one column; on a whole
            // number antialiasing would smear it over two.
            const double px = std::round(m.mapX(v)) + 0.5;
            if (px >= area.left() && px <= area.right())
                p.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
        }
    }
    if (gridY_) {
        QColor c = left_.pen.color();
        c.setAlphaF(float(gridAlpha_ * c.alphaF()));
        p.setPen(QPen(c, 1));
        for (const auto& [v, t] : yt) {
            const double py = std::round(m.mapY(v)) + 0.5;
            if (py >= area.top() && py <= area.bottom())
                p.drawLine(QPointF(area.left(), py), QPointF(area.right(), py));
        }
    }

    p.save();
    // One pixel wider than the area, so lines and bars lying right on the edge are not cut. The
    // restore lifts the clip before the axis texts, which lie outside it.
    p.setClipRect(area.adjusted(-1, -1, 1, 1));
    for (const auto& item : items_) item->paint(p, m);
    p.restore();

    // Axes: lines, ticks, tick texts, labels.
    p.setPen(left_.pen);
    p.drawLine(area.bottomLeft(), area.topLeft());
    for (const auto& [v, text] : yt) {
        const double py = m.mapY(v);
        // Explicit ticks may lie outside the range; the half pixel keeps those on the edge in
        // spite of rounding.
        if (py < area.top() - 0.5 || py > area.bottom() + 0.5) continue;
        p.setPen(left_.pen);
        p.drawLine(QPointF(area.left() - kTickLength, py), QPointF(area.left(), py));
        p.setPen(left_.textColor);
        const QRectF tr(0, py - fm.height() / 2.0, area.left() - kTickLength - 3, fm.height());
        p.drawText(tr, Qt::AlignRight | Qt::AlignVCenter, text);
    }
    p.setPen(bottom_.pen);
    p.drawLine(area.bottomLeft(), area.bottomRight());
    std::vector<QLineF> marks;
    double lastMark = -1e9;
    for (const auto& [v, text] : xt) {
        const double px = m.mapX(v);
        if (px < area.left() - 0.5 || px > area.right() + 0.5) continue;
        // At most one mark per pixel, so thousands of categories do not draw thousands of lines on
        // top of each other. This is independent of the texts: a tick whose text was dropped can
        // still have its mark.
        if (px - lastMark >= 1.0) {
            marks.emplace_back(QPointF(px, area.bottom()), QPointF(px, area.bottom() + kTickLength));
            lastMark = px;
        }
    }
    p.setPen(bottom_.textColor);
    for (const TickLabel& l : layoutBottomLabels(xt, m.x, area.left(), area.right())) {
        const double w = fm.horizontalAdvance(l.text);
        // Each row lies one text height lower, in the room dataArea reserved for it; the extra
        // pixel on both sides keeps rounding from clipping the text.
        p.drawText(QRectF(l.px - w / 2 - 1, area.bottom() + kTickLength + 2 + l.row * fm.height(), w + 2, fm.height()),
                   Qt::AlignCenter, l.text);
    }
    p.setPen(bottom_.pen);
    if (!marks.empty()) p.drawLines(marks.data(), int(marks.size()));
    if (!bottom_.label.isEmpty()) {
        p.setPen(bottom_.textColor);
        p.drawText(QRectF(area.left(), height() - kPad - fm.height(), area.width(), fm.height()), Qt::AlignCenter,
                   bottom_.label);
    }
    if (!left_.label.isEmpty()) {
        p.save();
        p.setPen(left_.textColor);
        // Moves the origin to the left edge at the area's middle height and turns it, so the text
        // reads upwards and the rectangle's width runs along the area's height.
        p.translate(kPad, area.center().y());
        p.rotate(-90);
        p.drawText(QRectF(-area.height() / 2, 0, area.height(), fm.height()), Qt::AlignCenter, left_.label);
        p.restore();
    }
    if (!title_.isEmpty()) {
        QFont tf = font();
        tf.setPixelSize(15);
        tf.setWeight(QFont::DemiBold);
        p.setFont(tf);
        p.setPen(themedColor(QColor(0x1f, 0x1f, 0x1f), ColorRole::Text));
        p.drawText(QRectF(area.left(), kPad, area.width(), 22), Qt::AlignCenter, title_);
        // The text drawn for an empty plot further down relies on the normal font being back.
        p.setFont(font());
    }
    if (legend_) paintLegend(p, area);
    // Without data there are axis lines but no ticks or grid, and this text takes their place.
    if (!hasData()) {
        p.setPen(themedColor(QColor(0x80, 0x80, 0x80), ColorRole::Text));
        p.drawText(area, Qt::AlignCenter, QStringLiteral("暂无数据"));
    }
}

void PlotWidget::paintLegend(QPainter& p, const QRectF& area) const {
    const QFontMetrics fm(font());
    std::vector<const PlotItem*> named;
    for (const auto& item : items_)
        if (!item->name.isEmpty()) named.push_back(item.get());
    if (named.empty()) return;
    int textWidth = 0;
    for (const PlotItem* item : named) textWidth = std::max(textWidth, fm.horizontalAdvance(item->name));
    const double rowH = fm.height() + 4;
    // The box ends 8 pixels from the area's right edge. Of the 40 pixels beside the text, the
    // first 32 hold the line sample and its spacing.
    const QRectF box(area.right() - textWidth - 48, area.top() + 8, textWidth + 40, rowH * named.size() + 8);
    p.setPen(QPen(themedColor(QColor(0, 0, 0, 40)), 1));
    p.setBrush(themedColor(QColor(255, 255, 255, 220)));
    p.drawRoundedRect(box, 4, 4);
    double y = box.top() + 4;
    for (const PlotItem* item : named) {
        // A curve gets a sample of its line and marker; another kind of named item shows its name
        // alone, at the same indent.
        const auto* curve = dynamic_cast<const CurveItem*>(item);
        const double cy = y + rowH / 2;
        if (curve) {
            p.setPen(curve->pen);
            p.drawLine(QPointF(box.left() + 6, cy), QPointF(box.left() + 26, cy));
            p.setPen(Qt::NoPen);
            p.setBrush(curve->symbolBrush);
            p.drawEllipse(QPointF(box.left() + 16, cy), curve->symbolSize / 2, curve->symbolSize / 2);
        }
        p.setPen(themedColor(QColor(0x1f, 0x1f, 0x1f), ColorRole::Text));
        p.drawText(QRectF(box.left() + 32, y, textWidth + 4, rowH), Qt::AlignVCenter | Qt::AlignLeft, item->name);
        y += rowH;
    }
}
