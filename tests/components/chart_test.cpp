// The bar and line charts on their common base: what each data mapping draws,
// the ranges, ticks, colours and legend, and what bad data leaves behind.

#include "src/presentation/ui/components/charts/bar_chart.h"
#include "src/presentation/ui/components/charts/line_chart.h"
#include "src/presentation/ui/components/charts/pie_chart.h"
#include "src/presentation/ui/fluent/fluent_theme.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"

#include <QLayout>

#include <gtest/gtest.h>

namespace {

// Feeds the charts the variant maps they take as input and reads back what the plot then holds:
// items, requested and visible ranges, ticks, legend entries and, for some tests, painted pixels.
// The small helpers build the input lists and maps and fetch the drawn items in their concrete
// type. Most checks follow one path, from update_data through the redraw to the plot widget, and
// log captures tell a finished redraw from a rejected or broken one. Theme and log are shared by
// the process, so tests limit or restore what they change.
QVariantList list(std::initializer_list<QVariant> items) { return QVariantList(items); }

// Gives null unless the plot holds exactly one item and that item is a bar graph, so leftovers of
// an earlier redraw show up as a failure. The plot owns the bars, and the tests fetch them again
// after each update.
const BarGraphItem* bars_of(const BarChart& chart) {
    if (chart.plot_widget->items().size() != 1) return nullptr;
    return dynamic_cast<const BarGraphItem*>(chart.plot_widget->items().front().get());
}

// Keeps the drawing order, and an item that is not a curve becomes a null entry, so the size
// equals the number of items on the plot.
std::vector<const CurveItem*> curves_of(const LineChart& chart) {
    std::vector<const CurveItem*> out;
    for (const auto& item : chart.plot_widget->items()) out.push_back(dynamic_cast<const CurveItem*>(item.get()));
    return out;
}

TEST(BaseChartTest, NewChartIsAWhitePlotWithBlackAxesAndNoTexts) {
    BarChart chart;
    PlotWidget* plot = chart.plot_widget;
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(chart.theme, QStringLiteral("light"));
    EXPECT_EQ(plot->background(), QColor("#ffffff"));
    for (auto axis : {PlotWidget::Axis::Left, PlotWidget::Axis::Bottom}) {
        EXPECT_EQ(plot->axisPen(axis).color(), QColor("#000000"));
        EXPECT_EQ(plot->axisPen(axis).width(), 1);
        EXPECT_EQ(plot->axisTextColor(axis), QColor("#000000"));
        EXPECT_TRUE(plot->label(axis).isEmpty());
    }
    EXPECT_TRUE(plot->title().isEmpty());
    EXPECT_TRUE(PlotWidget::antialiasing());
    EXPECT_EQ(chart.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
}

// The charts take the kit's theme: a dark plot with light axes, and pies whose
// backgrounds and labels follow, drawn or not; the light look comes back.
TEST(BaseChartTest, ChartsFollowTheKitTheme) {
    // The theme applies to the whole process. It is saved here and put back at the end, otherwise
    // later tests would run with whatever this one set last.
    const Theme run_theme = currentTheme();
    // Set explicitly so that the first charts start light whatever theme the run uses.
    setTheme(Theme::LIGHT);
    BarChart before;
    PieChart drawn;
    drawn.update_data(QVariantMap{{"labels", QVariantList{"a", "b"}}, {"values", QVariantList{1, 2}}});
    PieChart blank;

    setTheme(Theme::DARK);
    BarChart after;
    // One chart lived through the switch and the other was built after it, which covers both the
    // change signal and the initial theme.
    for (BarChart* chart : {&before, &after}) {
        EXPECT_EQ(chart->theme, QStringLiteral("dark"));
        // Lightness limits leave the exact dark shades open and demand only a dark ground with
        // light axes.
        EXPECT_LT(chart->plot_widget->background().lightness(), 60);
        EXPECT_GT(chart->plot_widget->axisTextColor(PlotWidget::Axis::Left).lightness(), 180);
        EXPECT_GT(chart->plot_widget->axisPen(PlotWidget::Axis::Bottom).color().lightness(), 180);
    }
    for (PieChart* pie : {&drawn, &blank}) {
        EXPECT_EQ(pie->canvas->figure.figure_background, QColor("#1e1e1e"));
        EXPECT_EQ(pie->canvas->figure.label_color, QColor(Qt::white));
    }
    EXPECT_EQ(drawn.canvas->figure.content, PieFigure::Content::Pie) << "still the pie, redrawn";
    EXPECT_EQ(blank.canvas->figure.content, PieFigure::Content::Blank) << "a switch draws no message";

    setTheme(Theme::LIGHT);
    EXPECT_EQ(after.plot_widget->background(), QColor("#ffffff"));
    EXPECT_EQ(after.plot_widget->axisTextColor(PlotWidget::Axis::Left), QColor("#000000"));
    EXPECT_EQ(drawn.canvas->figure.figure_background, QColor(Qt::white));
    EXPECT_EQ(blank.canvas->figure.figure_background, QColor(Qt::white));
    setTheme(run_theme);
}

TEST(BaseChartTest, LabelsGridAndClear) {
    LineChart chart;
    chart.set_title(QStringLiteral("特征趋势"));
    chart.set_labels(QStringLiteral("次数"), QStringLiteral("日期"));
    // With one argument only the left label changes; the bottom one keeps its text from the call
    // before.
    chart.set_labels(QStringLiteral("命中次数"));
    EXPECT_EQ(chart.plot_widget->label(PlotWidget::Axis::Left), QStringLiteral("命中次数"));
    EXPECT_EQ(chart.plot_widget->label(PlotWidget::Axis::Bottom), QStringLiteral("日期"));

    chart.enable_grid();
    // A later call replaces the earlier grid choice instead of adding to it.
    chart.enable_grid(false, true);
    EXPECT_FALSE(chart.plot_widget->gridX());
    EXPECT_TRUE(chart.plot_widget->gridY());
    EXPECT_DOUBLE_EQ(chart.plot_widget->gridAlpha(), 0.3);

    chart.update_data(QVariantMap{{"series", list({QVariantMap{{"x", list({0, 1})}, {"y", list({1, 2})}}})}});
    // Clearing takes away the drawn items only. Title and axis labels belong to the chart, not to
    // its data, and stay.
    chart.clear();
    EXPECT_TRUE(chart.plot_widget->items().empty());
    EXPECT_EQ(chart.plot_widget->title(), QStringLiteral("特征趋势"));
    EXPECT_EQ(chart.plot_widget->label(PlotWidget::Axis::Bottom), QStringLiteral("日期"));
}

TEST(BarChartTest, ThreeCategoriesWithoutColours) {
    // Must exist before the chart is built, because the first message checked is written by the
    // constructor.
    test::LogCapture log;
    BarChart chart;
    EXPECT_TRUE(log.contains("柱状图组件初始化", LogLevel::DEBUG));
    EXPECT_FALSE(chart.plot_widget->gridX());
    EXPECT_TRUE(chart.plot_widget->gridY());
    chart.update_data(
        QVariantMap{{"categories", list({"大小-大", "单双-单", "质合-质"})}, {"values", list({5, 2, 8})}});

    const BarGraphItem* bars = bars_of(chart);
    ASSERT_NE(bars, nullptr);
    // Bars stand at the category indexes, and the range reaches half a slot beyond the first and
    // last: -0.5 to 2.5 for three bars.
    EXPECT_EQ(bars->x, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(bars->heights, (std::vector<double>{5, 2, 8}));
    EXPECT_DOUBLE_EQ(bars->width, 0.6);
    ASSERT_EQ(bars->brushes.size(), 3u);
    for (const auto& b : bars->brushes) EXPECT_EQ(b.color(), QColor("#1f77b4"));
    const auto ticks = chart.plot_widget->ticks(PlotWidget::Axis::Bottom);
    ASSERT_TRUE(ticks);
    EXPECT_EQ(*ticks, (PlotWidget::Ticks{{0, "大小-大"}, {1, "单双-单"}, {2, "质合-质"}}));
    EXPECT_EQ(chart.plot_widget->requestedXRange(), (PlotRange{-0.5, 2.5}));
    // The top is the largest value plus a tenth, here 8 * 1.1 = 8.8, so the highest bar does not
    // touch the edge.
    EXPECT_NEAR(chart.plot_widget->requestedYRange()->max, 8.8, 1e-9);
    EXPECT_EQ(chart.plot_widget->requestedYRange()->min, 0.0);
    ASSERT_TRUE(chart.colors);
    // With no colours given the chart fills its own list with one default entry per category.
    EXPECT_EQ(*chart.colors, list({"#1f77b4", "#1f77b4", "#1f77b4"}));
    EXPECT_TRUE(log.contains("柱状图刷新完成: 3个类别", LogLevel::DEBUG));

    chart.set_title(QStringLiteral("当前遗漏"));
    chart.set_labels(QStringLiteral("遗漏"), QStringLiteral("形态"));
    chart.resize(520, 320);
    test::save_snapshot(&chart, QStringLiteral("chart_bar"));
}

// At this width the eight texts do not have to fit on one line: labels carry a row number, and the
// chart has to place each one instead of dropping some.
TEST(BarChartTest, EveryCategoryTextOfATopEightShowsInAHalfPageChart) {
    BarChart chart;
    chart.set_title(QStringLiteral("当前遗漏 Top 8"));
    chart.set_labels(QStringLiteral("当前遗漏"), QStringLiteral("形态"));
    const QVariantList categories =
        list({"大小-大", "单双-单", "质合-质", "大小-小", "单双-双", "质合-合", "组选-组选6", "跨度-9"});
    chart.update_data(QVariantMap{{"categories", categories}, {"values", list({15, 12, 11, 9, 8, 8, 7, 4})}});
    chart.resize(430, 320);  // its cell beside the pie on a laptop screen
    chart.show();
    // Forces the layout now, so the plot has its final width before the labels are read.
    chart.layout()->activate();
    // Guards the test itself: in a wider plot the labels would fit easily and prove nothing.
    ASSERT_LT(chart.plot_widget->width(), 431);
    QStringList shown;
    for (const auto& label : chart.plot_widget->bottomLabels()) shown << label.text;
    EXPECT_EQ(shown.size(), categories.size()) << shown.join(u' ').toStdString();
    // Texts on one row never touch.
    const auto labels = chart.plot_widget->bottomLabels();
    const QFontMetrics fm(chart.plot_widget->font());
    for (size_t i = 0; i < labels.size(); ++i)
        for (size_t j = i + 1; j < labels.size(); ++j)
            if (labels[i].row == labels[j].row) {
                // Labels are centred on px, so two of them stay apart when their centres are at
                // least half of both text widths away from each other.
                EXPECT_GE(labels[j].px - labels[i].px,
                          (fm.horizontalAdvance(labels[i].text) + fm.horizontalAdvance(labels[j].text)) / 2.0)
                    << i << "," << j;
            }
    test::save_snapshot(&chart, QStringLiteral("chart_bar_top8"));
}

// A single category gives the range -0.5 to 0.5. An empty colour list is treated like an absent
// one and falls back to the default colour, and 40 * 1.1 gives the top of 44.
TEST(BarChartTest, ColoursRangesAndRepeatedRedraws) {
    BarChart chart;
    chart.update_data(QVariantMap{{"categories", list({"a"})}, {"values", list({3})}, {"colors", list({"#ff0000"})}});
    EXPECT_EQ(chart.plot_widget->requestedXRange(), (PlotRange{-0.5, 0.5}));
    EXPECT_EQ(bars_of(chart)->brushes[0].color(), QColor("#ff0000"));

    chart.update_data(
        QVariantMap{{"categories", list({"a", "b"})}, {"values", list({12.5, 40.0})}, {"colors", list({})}});
    EXPECT_NEAR(chart.plot_widget->requestedYRange()->max, 44.0, 1e-9);
    EXPECT_EQ(bars_of(chart)->brushes[1].color(), QColor("#1f77b4"));

    // A redraw must replace the bars; if it added to them there would be three items here.
    chart.refresh_chart();
    chart.refresh_chart();
    EXPECT_EQ(chart.plot_widget->items().size(), 1u);
}

// One empty list is enough for the data to count as empty. The bars go, but the ticks and the
// range of the two earlier categories stay requested.
TEST(BarChartTest, EmptyDataRemovesBarsButKeepsLabelsAndRanges) {
    for (const auto& empty : {QVariantMap{{"categories", list({})}, {"values", list({})}},
                              QVariantMap{{"categories", list({"x"})}, {"values", list({})}},
                              QVariantMap{{"categories", list({})}, {"values", list({1})}}}) {
        BarChart chart;
        chart.update_data(QVariantMap{{"categories", list({"a", "b"})}, {"values", list({1, 2})}});
        // Started after the first update, whose completion message would otherwise be caught as
        // well.
        test::LogCapture log;
        chart.update_data(empty);
        EXPECT_TRUE(chart.plot_widget->items().empty());
        EXPECT_EQ(chart.plot_widget->ticks(PlotWidget::Axis::Bottom)->size(), 2u);
        EXPECT_EQ(chart.plot_widget->requestedXRange(), (PlotRange{-0.5, 1.5}));
        EXPECT_FALSE(log.contains("柱状图刷新完成"));
    }
}

// A chart with nothing to draw shows no scale of its own making: no ticks on
// either axis (so no grid lines), its categories axis included, whether it
// never had data or its data went.
TEST(ChartTest, AnEmptyChartShowsNoTicks) {
    // Collects the ticks the plot actually shows. These differ from the requested ones, which an
    // emptied bar chart still keeps.
    const auto ticks_of = [](const PlotWidget& plot) {
        QStringList out;
        for (PlotWidget::Axis axis : {PlotWidget::Axis::Left, PlotWidget::Axis::Bottom})
            for (const auto& [value, text] : plot.shownTicks(axis)) out << text;
        return out;
    };
    BarChart never;
    never.resize(480, 320);
    EXPECT_EQ(ticks_of(*never.plot_widget), QStringList{});
    EXPECT_FALSE(never.plot_widget->hasData());
    BarChart emptied;
    emptied.resize(480, 320);
    emptied.update_data(QVariantMap{{"categories", list({"a", "b"})}, {"values", list({1, 2})}});
    EXPECT_TRUE(emptied.plot_widget->hasData());
    EXPECT_FALSE(ticks_of(*emptied.plot_widget).isEmpty());
    // The same chart showed ticks one step earlier, so this proves that they disappear with the
    // data and not only that they were never set.
    emptied.update_data(QVariantMap{{"categories", list({})}, {"values", list({})}});
    EXPECT_EQ(ticks_of(*emptied.plot_widget), QStringList{});
    LineChart line;
    line.resize(480, 320);
    line.update_data(QVariantMap{{"series", list({})}});
    EXPECT_EQ(ticks_of(*line.plot_widget), QStringList{});
    test::save_snapshot(&never, QStringLiteral("chart_empty_bar"));
}

TEST(BarChartTest, BadDataIsLoggedAndNothingIsDrawnWrong) {
    BarChart chart;
    // Valid bars come first, so that each bad update below can be checked for what it leaves on
    // the plot.
    chart.update_data(QVariantMap{{"categories", list({"a", "b"})}, {"values", list({1, 2})}});
    {
        test::LogCapture log;
        // A list is no mapping and is refused before anything is redrawn, so the old bars 1 and 2
        // stay.
        chart.update_data(QVariant(list({1, 2, 3})));
        EXPECT_TRUE(log.contains("更新柱状图数据失败: ", LogLevel::ERROR));
        EXPECT_EQ(bars_of(chart)->heights, (std::vector<double>{1, 2}));
    }
    {
        test::LogCapture log;
        // Three categories with two values are cut to the shorter length: two bars and a range
        // ending at 1.5, with a warning instead of an error.
        chart.update_data(QVariantMap{{"categories", list({"a", "b", "c"})}, {"values", list({4, 6})}});
        EXPECT_TRUE(log.contains("柱状图数据长度不一致", LogLevel::WARNING));
        EXPECT_EQ(bars_of(chart)->heights, (std::vector<double>{4, 6}));
        EXPECT_EQ(chart.plot_widget->requestedXRange(), (PlotRange{-0.5, 1.5}));
    }
    {
        test::LogCapture log;
        // The lengths match here, so the fault shows only while drawing. The error therefore comes
        // from the refresh and not from the update, and no completion is logged.
        chart.update_data(QVariantMap{{"categories", list({"a", "b"})}, {"values", list({1, "abc"})}});
        EXPECT_TRUE(log.contains("刷新柱状图失败: ", LogLevel::ERROR));
        EXPECT_FALSE(log.contains("柱状图刷新完成"));
    }
    // All zero: a usable range instead of an empty one; negative values stay inside the range.
    chart.update_data(QVariantMap{{"categories", list({"a", "b"})}, {"values", list({0, 0})}});
    // A tenth above 0 is still 0, so the usual rule would give a range without height.
    EXPECT_EQ(chart.plot_widget->requestedYRange(), (PlotRange{0.0, 1.0}));
    chart.update_data(QVariantMap{{"categories", list({"a", "b"})}, {"values", list({-2, 4})}});
    EXPECT_LT(chart.plot_widget->requestedYRange()->min, -2.0);
    EXPECT_GT(chart.plot_widget->requestedYRange()->max, 4.0);
}

// Builds one series from only the fields a test names, so defaults for absent ones such as the
// name can be checked. A repeated key keeps its last value.
QVariantMap series(std::initializer_list<std::pair<QString, QVariant>> fields) {
    QVariantMap m;
    for (const auto& [k, v] : fields) m.insert(k, v);
    return m;
}

TEST(LineChartTest, NewChartAndEmptySeries) {
    test::LogCapture log;
    LineChart chart;
    EXPECT_TRUE(chart.series.isEmpty());
    EXPECT_TRUE(log.contains("折线图组件初始化", LogLevel::DEBUG));
    EXPECT_TRUE(chart.plot_widget->gridX());
    EXPECT_TRUE(chart.plot_widget->gridY());
    // A mapping without the series key behaves like an empty list: nothing is drawn, and neither
    // an error nor a completion is expected to matter here.
    chart.update_data(QVariantMap{});
    chart.update_data(QVariantMap{{"series", list({})}});
    EXPECT_TRUE(chart.plot_widget->items().empty());
    EXPECT_FALSE(log.contains("折线图刷新完成"));
}

TEST(LineChartTest, DefaultNamesPaletteAndLegend) {
    test::LogCapture log;
    LineChart chart;
    // Nine series are enough for the palette to start over: index 1 is drawn in #ff7f0e and index
    // 8 in #1f77b4.
    QVariantList nine;
    for (int i = 0; i < 9; ++i) nine << series({{"x", list({0, 1, 2})}, {"y", list({i, i + 1, i})}});
    chart.update_data(QVariantMap{{"series", nine}});
    const auto curves = curves_of(chart);
    ASSERT_EQ(curves.size(), 9u);
    EXPECT_EQ(curves[0]->name, QStringLiteral("系列1"));
    EXPECT_EQ(curves[2]->name, QStringLiteral("系列3"));
    EXPECT_EQ(curves[1]->pen.color(), QColor("#ff7f0e"));
    EXPECT_EQ(curves[8]->pen.color(), QColor("#1f77b4"));
    EXPECT_EQ(curves[0]->pen.widthF(), 2.0);
    EXPECT_EQ(curves[0]->symbolSize, 6.0);
    EXPECT_EQ(curves[0]->symbolBrush.color(), curves[0]->pen.color());
    EXPECT_TRUE(chart.plot_widget->hasLegend());
    EXPECT_EQ(chart.plot_widget->legendEntries().size(), 9);
    EXPECT_TRUE(log.contains("折线图刷新完成: 9个系列", LogLevel::DEBUG));
    // The axes follow the data.
    EXPECT_LT(chart.plot_widget->viewXRange().min, 0.0);
    // The last series peaks at 8 + 1 = 9, so the visible range has to reach past 9 for its top
    // point to be inside the plot.
    EXPECT_GT(chart.plot_widget->viewYRange().max, 9.0);
}

// The first series has no x values and is not drawn, but the second keeps the name and colour of
// place two. Legend and log go by the two series given, not by the one curve drawn.
TEST(LineChartTest, SkippedSeriesKeepTheirPlaceAndTheLegendOnceShownStays) {
    LineChart chart;
    test::LogCapture log;
    chart.update_data(QVariantMap{{"series", list({series({{"name", "空"}, {"x", list({})}, {"y", list({1})}}),
                                                   series({{"x", list({0, 1})}, {"y", list({3, 4})}})})}});
    auto curves = curves_of(chart);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0]->name, QStringLiteral("系列2"));
    EXPECT_EQ(curves[0]->pen.color(), QColor("#ff7f0e"));
    EXPECT_TRUE(chart.plot_widget->hasLegend());
    EXPECT_EQ(chart.plot_widget->legendEntries(), QStringList{QStringLiteral("系列2")});
    EXPECT_TRUE(log.contains("折线图刷新完成: 2个系列"));

    chart.update_data(QVariantMap{{"series", list({series({{"name", "大"}, {"x", list({0})}, {"y", list({1})}})})}});
    // One series alone would bring up no legend, as the new chart at the end shows. Once created
    // it stays, and only its entries follow the data, down to an empty list.
    EXPECT_TRUE(chart.plot_widget->hasLegend());
    EXPECT_EQ(chart.plot_widget->legendEntries(), QStringList{QStringLiteral("大")});
    chart.update_data(QVariantMap{{"series", list({})}});
    EXPECT_TRUE(chart.plot_widget->hasLegend());
    EXPECT_TRUE(chart.plot_widget->legendEntries().isEmpty());

    LineChart single;
    single.update_data(QVariantMap{{"series", list({series({{"x", list({0})}, {"y", list({1})}})})}});
    EXPECT_FALSE(single.plot_widget->hasLegend());
}

// Each series is one point at x = 0, so the data has no width at all. The view must widen to both
// sides of 0, and vertically it must cover 1 to 99 across series and not fit just one of them.
TEST(LineChartTest, OnePointPerSeriesTheYRangeHoldsEveryPoint) {
    LineChart chart;
    chart.update_data(QVariantMap{{"series", list({series({{"name", "监听命中"}, {"x", list({0})}, {"y", list({99})}}),
                                                   series({{"name", "形态命中"}, {"x", list({0})}, {"y", list({3})}}),
                                                   series({{"name", "提醒"}, {"x", list({0})}, {"y", list({1})}})})}});
    const PlotRange y = chart.plot_widget->viewYRange();
    EXPECT_LT(y.min, 1.0);
    EXPECT_GT(y.max, 99.0);
    const PlotRange x = chart.plot_widget->viewXRange();
    EXPECT_LT(x.min, 0.0);
    EXPECT_GT(x.max, 0.0);
}

// An axis of whole numbers (positions, counts) never shows a fraction: a
// narrow range gets every whole number in it, a wide one keeps its round step.
TEST(LineChartTest, WholeTicksShowNoFractionsWhateverTheRange) {
    struct Case {
        // The x positions of the points; y is 1 for each of them, which leaves the left axis a
        // single whole number to show.
        std::vector<int> x;
        const char* bottom;
    };
    const Case cases[] = {
        {{0}, "0"},
        {{0, 1}, "0 1"},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, "0 5 10 15 20"},
    };
    for (const Case& c : cases) {
        LineChart chart;
        chart.resize(560, 300);
        chart.show();
        chart.layout()->activate();
        PlotWidget* plot = chart.plot_widget;
        // Set before the data arrives, so the first ticks worked out for it already follow the
        // rule.
        plot->setWholeTicks(PlotWidget::Axis::Bottom, true);
        plot->setWholeTicks(PlotWidget::Axis::Left, true);
        QVariantList x, y;
        for (int v : c.x) {
            x << v;
            y << 1;
        }
        chart.update_data(QVariantMap{{"series", list({QVariantMap{{"x", x}, {"y", y}}})}});
        QStringList bottom;
        for (const auto& label : plot->bottomLabels()) bottom << label.text;
        // Two points give 0 and 1 with no 0.5 between them, while 21 points get steps of 5 instead
        // of 21 labels.
        EXPECT_EQ(bottom.join(' ').toStdString(), c.bottom) << c.x.size() << " points";
        QStringList left;
        for (const auto& [value, text] : plot->shownTicks(PlotWidget::Axis::Left)) left << text;
        EXPECT_EQ(left.join(' ').toStdString(), "1") << "a count of one every day, " << c.x.size() << " points";
    }
}

// Unlike the bar chart, which cuts lists to the shorter one, a line series with 3 x and 2 y values
// stops the redraw. The curve before it stays, the one after it is not reached, and the legend is
// not created.
TEST(LineChartTest, MismatchedSeriesStopsTheRefreshThere) {
    LineChart chart;
    test::LogCapture log;
    chart.update_data(QVariantMap{{"series", list({series({{"x", list({0, 1})}, {"y", list({1, 2})}}),
                                                   series({{"x", list({0, 1, 2})}, {"y", list({1, 2})}}),
                                                   series({{"x", list({0})}, {"y", list({5})}})})}});
    EXPECT_EQ(curves_of(chart).size(), 1u);
    EXPECT_FALSE(chart.plot_widget->hasLegend());
    EXPECT_TRUE(log.contains("刷新折线图失败: ", LogLevel::ERROR));
    EXPECT_FALSE(log.contains("折线图刷新完成"));
    // The new data is stored before drawing starts, so all three series are kept even though one
    // could not be drawn.
    EXPECT_EQ(chart.series.size(), 3);

    log.clear();
    chart.update_data(QVariant(QStringLiteral("不是映射")));
    EXPECT_TRUE(log.contains("更新折线图数据失败: ", LogLevel::ERROR));
    // Input that is not a mapping is refused before it is stored, so the three series from the
    // update above remain.
    EXPECT_EQ(chart.series.size(), 3);
}

TEST(LineChartTest, EverySeriesIsPaintedInItsColourAlsoWhenDense) {
    LineChart chart;
    chart.set_title(QStringLiteral("特征命中趋势"));
    chart.set_labels(QStringLiteral("次数"), QStringLiteral("日期序号"));
    QVariantList s;
    const char* names[] = {"大", "小", "单"};
    for (int k = 0; k < 3; ++k) {
        QVariantList x, y;
        for (int i = 0; i < 14; ++i) {
            x << i;
            // A different factor and offset per series keeps the curves apart, so each colour
            // stays visible. For k = 1 and i = 3 the value is 3 + 9 % 7 + 2 = 7.
            y << (k * 3 + (i * (k + 2)) % 7 + 2);
        }
        s << series({{"name", names[k]}, {"x", x}, {"y", y}});
    }
    chart.update_data(QVariantMap{{"series", s}});
    chart.resize(560, 340);
    test::save_snapshot(&chart, QStringLiteral("chart_line"));
    const auto curves = curves_of(chart);
    ASSERT_EQ(curves.size(), 3u);
    // Grabbing paints the widget into an image, so the check covers what is really drawn and not
    // only the stored pens.
    const QImage picture = chart.grab().toImage();
    EXPECT_EQ(chart.plot_widget->legendEntries(), (QStringList{"大", "小", "单"}));
    for (const CurveItem* curve : curves)
        EXPECT_GT(test::pixels_of(picture, curve->pen.color()), 0) << curve->name.toStdString();

    // Far more points than pixel columns: drawn as a band of spans.
    LineChart dense;
    QVariantList x, y;
    for (int i = 0; i < 10000; ++i) {
        x << i;
        // Neighbouring values jump widely, 0, 6.2, 2.7 and so on, and each block of 1000 points
        // sits one higher. With about 18 points per pixel column, each column spans much of the
        // height.
        y << (i * 7919 % 97) / 10.0 + (i / 1000);
    }
    dense.update_data(QVariantMap{{"series", QVariantList{series({{"name", "遗漏"}, {"x", x}, {"y", y}})}}});
    dense.resize(560, 340);
    test::save_snapshot(&dense, QStringLiteral("chart_line_dense"));
    const auto dense_curves = curves_of(dense);
    ASSERT_EQ(dense_curves.size(), 1u);
    // The band of spans covers much of the plot, not a hairline.
    EXPECT_GT(test::pixels_of(dense.grab().toImage(), dense_curves[0]->pen.color()), 5000);
}

}  // namespace
