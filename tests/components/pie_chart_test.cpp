// The pie: the message for empty data, percentages, colour cycling, themes,
// titles, clearing, and errors that leave the data as it was.

#include "src/presentation/ui/components/charts/pie_chart.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"

#include <gtest/gtest.h>

namespace {

// Gives a braced list an explicit type, so that it enters a QVariantMap initialiser as one list
// value.
QVariantList list(std::initializer_list<QVariant> items) { return QVariantList(items); }

TEST(PieChartTest, EmptyDataShowsTheMessageWithoutError) {
    // No keys, labels without values, and values without labels. Either list being empty is enough
    // for the message, and this is decided before the lengths are compared: two labels with no
    // values is not reported as a mismatch.
    for (const QVariantMap& data : {QVariantMap{}, QVariantMap{{"labels", list({"大", "小"})}, {"values", list({})}},
                                    QVariantMap{{"labels", list({})}, {"values", list({1})}}}) {
        test::LogCapture log;
        PieChart chart;
        chart.update_data(data);
        EXPECT_EQ(chart.canvas->figure.content, PieFigure::Content::Message);
        EXPECT_EQ(chart.canvas->figure.message, QStringLiteral("暂无数据"));
        EXPECT_FALSE(chart.colors.has_value());
        EXPECT_FALSE(log.contains("", LogLevel::ERROR));
        // The completion line belongs to a drawn pie; the message path ends without it.
        EXPECT_FALSE(log.contains("饼图刷新完成"));
    }
}

TEST(PieChartTest, WedgesStartAtTheTopWithOneDecimalPercentages) {
    test::LogCapture log;
    PieChart chart;
    chart.update_data(QVariantMap{{"labels", list({"低风险", "高风险"})}, {"values", list({1, 2})}});
    const auto& fig = chart.canvas->figure;
    ASSERT_EQ(fig.content, PieFigure::Content::Pie);
    ASSERT_EQ(fig.wedges.size(), 2u);
    // Angles are in degrees with 90 at the top. The value 1 of a total of 3 spans 360 / 3 = 120
    // degrees, so the second wedge starts at 90 + 120 = 210.
    EXPECT_DOUBLE_EQ(fig.wedges[0].start_deg, 90.0);
    EXPECT_NEAR(fig.wedges[0].span_deg, 120.0, 1e-9);
    EXPECT_NEAR(fig.wedges[1].start_deg, 210.0, 1e-9);
    EXPECT_EQ(fig.wedges[0].percent, QStringLiteral("33.3%"));
    EXPECT_EQ(fig.wedges[1].percent, QStringLiteral("66.7%"));
    EXPECT_EQ(fig.figure_background, QColor(Qt::white));
    EXPECT_EQ(fig.label_color, QColor(Qt::black));
    EXPECT_TRUE(log.contains("饼图刷新完成: 2个数据项", LogLevel::DEBUG));

    // The second update replaces the wedges instead of adding to them, and a single value fills
    // the circle: 7 / 7 is 100.0%.
    chart.update_data(QVariantMap{{"labels", list({"全部"})}, {"values", list({7})}});
    ASSERT_EQ(chart.canvas->figure.wedges.size(), 1u);
    EXPECT_EQ(chart.canvas->figure.wedges[0].percent, QStringLiteral("100.0%"));
}

TEST(PieChartTest, ShortColourListsRepeatAndMissingColoursFallBackToDefaults) {
    PieChart chart;
    const QVariantList five = list({"#111111", "#222222", "#333333", "#444444", "#555555"});
    chart.update_data(QVariantMap{{"labels", list({"1", "2", "3", "4", "5", "6", "7"})},
                                  {"values", list({1, 1, 1, 1, 1, 1, 1})},
                                  {"colors", five}});
    const auto& w = chart.canvas->figure.wedges;
    ASSERT_EQ(w.size(), 7u);
    // Colours are taken by index modulo the list length: with five colours, wedge 5 takes entry 0
    // and wedge 6 takes entry 1.
    EXPECT_EQ(w[5].color, QColor("#111111"));
    EXPECT_EQ(w[6].color, QColor("#222222"));

    // Colours are not carried over between updates. Data without a colour list resets the
    // optional, and the wedges go back to the defaults.
    chart.update_data(QVariantMap{{"labels", list({"a", "b"})}, {"values", list({1, 1})}});
    EXPECT_FALSE(chart.colors.has_value());
    EXPECT_EQ(chart.canvas->figure.wedges[0].color, QColor(PieChart::default_colors[0]));
}

TEST(PieChartTest, MismatchedOrNegativeDataIsLoggedAndKept) {
    // The first map has two labels for one value, the second has matching lengths but a negative
    // value.
    for (const QVariantMap& bad : {QVariantMap{{"labels", list({"a", "b"})}, {"values", list({1})}},
                                   QVariantMap{{"labels", list({"a", "b"})}, {"values", list({1, -3})}}}) {
        test::LogCapture log;
        PieChart chart;
        chart.update_data(bad);
        // update_data reports the failure in the log, once, and doesn't let an exception out.
        EXPECT_EQ(log.count("刷新饼图失败: ", LogLevel::ERROR), 1);
        EXPECT_FALSE(log.contains("饼图刷新完成"));
        // The values are stored before they are checked, so the chart holds the rejected data
        // although no pie was drawn from it.
        EXPECT_EQ(chart.values, bad.value("values").toList());
        EXPECT_NE(chart.canvas->figure.content, PieFigure::Content::Pie);
    }
}

TEST(PieChartTest, ThemesTitlesAndClearing) {
    PieChart chart;
    // Theme names are compared with regard to case: "Dark" is not the dark theme, so the
    // background stays white.
    chart.set_theme(QStringLiteral("Dark"));
    chart.update_data(QVariantMap{{"labels", list({"a"})}, {"values", list({1})}});
    EXPECT_EQ(chart.canvas->figure.figure_background, QColor(Qt::white));

    chart.set_theme(QStringLiteral("dark"));
    // set_theme redraws at once from the stored data; no further update_data is needed.
    EXPECT_EQ(chart.canvas->figure.figure_background, QColor("#1e1e1e"));
    EXPECT_EQ(chart.canvas->figure.label_color, QColor(Qt::white));

    // The message path leaves the backgrounds as the last pie left them.
    PieChart empty;
    empty.set_theme(QStringLiteral("dark"));
    EXPECT_EQ(empty.canvas->figure.figure_background, QColor(Qt::white));

    chart.set_title(QStringLiteral("风险分布"));
    EXPECT_EQ(chart.canvas->figure.title, QStringLiteral("风险分布"));
    // New data drops the title that was set before it, so a title has to be set again after such
    // an update.
    chart.update_data(QVariantMap{{"labels", list({"a"})}, {"values", list({1})}});
    EXPECT_TRUE(chart.canvas->figure.title.isEmpty());

    chart.clear();
    // clear leaves the canvas blank, without the message for empty data, and keeps the theme. The
    // message appears when refresh_chart next runs over the emptied data.
    EXPECT_EQ(chart.canvas->figure.content, PieFigure::Content::Blank);
    EXPECT_EQ(chart.theme, QStringLiteral("dark"));
    chart.refresh_chart();
    EXPECT_EQ(chart.canvas->figure.content, PieFigure::Content::Message);
}

TEST(PieChartTest, EveryWedgeIsPaintedInItsColourWithItsLabel) {
    PieChart chart;
    // Four distinct colours, so that the pixels of one colour can be assigned to one wedge.
    const QVariantList colours = list({"#10b981", "#f59e0b", "#ef4444", "#7c3aed"});
    chart.update_data(QVariantMap{{"labels", list({"低风险", "中风险", "高风险", "极高风险"})},
                                  {"values", list({12, 7, 4, 2})},
                                  {"colors", colours}});
    chart.resize(520, 360);
    test::save_snapshot(&chart, QStringLiteral("chart_pie"));
    const auto& wedges = chart.canvas->figure.wedges;
    ASSERT_EQ(wedges.size(), 4u);
    // grab renders the widget into a pixmap, so the chart need not be shown on screen.
    const QImage picture = chart.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    std::vector<int> painted;
    for (size_t i = 0; i < wedges.size(); ++i) {
        EXPECT_EQ(wedges[i].color, QColor(colours[static_cast<int>(i)].toString()));
        painted.push_back(test::pixels_of(picture, wedges[i].color));
    }
    // The values add up to 25, so the first wedge is 12 / 25 = 48.0% and the last 2 / 25 = 8.0%.
    EXPECT_EQ((QStringList{wedges[0].label, wedges[3].label, wedges[0].percent, wedges[3].percent}),
              (QStringList{"低风险", "极高风险", "48.0%", "8.0%"}));
    // Wedge areas follow the values (12 : 7 : 4 : 2), up to the labels painted over them.
    for (size_t i = 1; i < painted.size(); ++i) EXPECT_GT(painted[i - 1], painted[i]) << i;
    // The loop above proves a strict decrease, so a last count above zero means that the other
    // three wedges were painted too.
    EXPECT_GT(painted.back(), 0);
}

TEST(PieChartTest, LabelsOfSmallWedgesAreMovedApartAndCarryTheirPercentage) {
    struct Case {
        const char* name;
        QVariantList labels;
        QVariantList values;
    };
    // The first two cases crowd the labels. In "usage" 980 of 1000 takes 352.8 degrees and leaves
    // 7.2 for three wedges; in "split types" 400 of 414 leaves about 12 degrees for nine. "even"
    // is the plain case with two halves.
    const Case cases[] = {
        {"usage", list({"监听命中", "黄金分割", "历史验证", "形态分析"}), list({980, 6, 5, 9})},
        {"split types", list({"2中1", "3中2", "4中3", "5中4", "6中5", "7中6", "8中7", "9中8", "10中9", "批量分割"}),
         list({400, 2, 1, 1, 3, 1, 2, 1, 1, 2})},
        {"even", list({"大", "小"}), list({1, 1})},
    };
    for (const Case& c : cases) {
        PieChart chart;
        chart.resize(420, 300);
        chart.update_data(QVariantMap{{"labels", c.labels}, {"values", c.values}});
        // Showing the chart lets its layout give the canvas its final size, which must be settled
        // before label places are compared with the canvas rectangle.
        chart.show();
        const auto places = chart.canvas->labelLayout();
        const auto& wedges = chart.canvas->figure.wedges;
        // The loop indexes both lists with one counter, so a difference in length has to stop the
        // test here.
        ASSERT_EQ(places.size(), wedges.size()) << c.name;
        for (size_t i = 0; i < places.size(); ++i) {
            EXPECT_TRUE(QRectF(chart.canvas->rect()).contains(places[i].rect)) << c.name << " " << i;
            EXPECT_EQ(places[i].percent_inside, wedges[i].span_deg >= PieCanvas::kPercentInsideDeg);
            // The percentage appears in one place: inside a wedge that spans at least
            // kPercentInsideDeg, otherwise in the label text.
            EXPECT_EQ(places[i].text.contains(wedges[i].percent), !places[i].percent_inside) << c.name << " " << i;
            // Comparing with the earlier labels alone covers each pair once.
            for (size_t j = 0; j < i; ++j)
                EXPECT_FALSE(places[i].rect.intersects(places[j].rect))
                    << c.name << ": " << places[i].text.toStdString() << " over " << places[j].text.toStdString();
        }
        // The first value is the largest in each case, or tied for it in "even", so its label is
        // the one that others make way for.
        EXPECT_FALSE(places.front().moved) << c.name << ": the large wedge keeps its place";
        // The pointer difference gives the case index, 0 to 2, for the file name. It works because
        // c is a reference into the array; a copy would have an unrelated address.
        test::save_snapshot(&chart, QStringLiteral("chart_pie_small_") + QString::number(&c - cases));
    }
}

}  // namespace
