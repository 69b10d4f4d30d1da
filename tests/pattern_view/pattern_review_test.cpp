// The review tab: counters, the usage share, the feature charts and the trend
// over the chosen range; "今日" and "全部"; a newer refresh superseding one.

#include "tests/pattern_view/pattern_world.h"

namespace pattern_test {
namespace {

using PatternReview = PatternWorld;

TEST_F(PatternReview, CountersShareAndTrendOverTheRange) {
    // The arguments are the feature, how many days ago it was used and how often. Within 30 days
    // the analyses sum to 3 + 2 = 5; the 9 uses of 40 days ago must not appear.
    use_feature("pattern_analysis", 0, 3);
    use_feature("pattern_analysis", 5, 2);
    use_feature("omission_monitor", 2, 4);
    use_feature("pattern_analysis", 40, 9);  // outside 30 days
    PatternView* page = loaded_page();

    // A feature without any use in the range shows 0 on its card, but gets no slice in the pie
    // below.
    EXPECT_EQ(in(page).golden_split_card->value(), "0");
    EXPECT_EQ(in(page).history_verify_card->value(), "0");
    EXPECT_EQ(in(page).omission_hit_card->value(), "4");
    EXPECT_EQ(in(page).pattern_analysis_card->value(), "5");
    EXPECT_EQ(texts(in(page).usage_pie_chart->labels), (QStringList{"监听命中", "形态分析"}));
    EXPECT_EQ(in(page).usage_pie_chart->values[1].toInt(), 5);
    ASSERT_TRUE(in(page).usage_pie_chart->colors);
    EXPECT_EQ(texts(*in(page).usage_pie_chart->colors), (QStringList{"#15803D", "#B91C1C"}));

    // Dates 03-02, 03-05, 03-07: both lines share the positions 0, 1, 2.
    ASSERT_EQ(in(page).daily_line_chart->series.size(), 2);
    const QVariantMap hits = in(page).daily_line_chart->series[0].toMap();
    const QVariantMap analyses = in(page).daily_line_chart->series[1].toMap();
    EXPECT_EQ(hits["name"].toString(), "监听命中");
    EXPECT_EQ(hits["color"].toString(), "#15803D");
    EXPECT_EQ(texts(hits["x"].toList()), (QStringList{"0", "1", "2"}));
    // The hits fall on the middle date only. The other dates are filled with 0, so that both lines
    // have a value at every position.
    EXPECT_EQ(texts(hits["y"].toList()), (QStringList{"0", "4", "0"}));
    EXPECT_EQ(analyses["name"].toString(), "形态分析");
    EXPECT_EQ(texts(analyses["y"].toList()), (QStringList{"2", "0", "3"}));
    EXPECT_FALSE(hits.contains("width"));
}

// The first day of use: the trend's points stand over day 0 and its count
// axis counts whole uses, with no tick at -0.4 or 1.5.
TEST_F(PatternReview, TheTrendOfOneDayShowsWholeDaysAndUses) {
    use_feature("omission_monitor", 0, 1);
    use_feature("pattern_analysis", 0, 3);
    PatternView* page = loaded_page();
    PlotWidget* plot = in(page).daily_line_chart->plot_widget;
    // The number of ticks depends on the space available, so a fixed size keeps the expected
    // labels the same on every screen.
    plot->resize(560, 300);
    // Two items, one per feature: a single day is still drawn for both, although no line can join
    // one point.
    ASSERT_EQ(plot->items().size(), 2u);
    QStringList days;
    for (const auto& label : plot->bottomLabels()) days << label.text;
    // Joined into one std::string, a mismatch prints as readable text in the test output.
    EXPECT_EQ(days.join(' ').toStdString(), "0");
    QStringList uses;
    for (const auto& [value, text] : plot->shownTicks(PlotWidget::Axis::Left)) uses << text;
    // The counts are 1 and 3. The axis also labels the whole number between them, and nothing
    // below 1 or between whole numbers.
    EXPECT_EQ(uses.join(' ').toStdString(), "1 2 3");
}

// One monitoring hit and one analysis: the two count axes count whole hits
// and analyses, with no tick at 0.2 … 1.0; the hit rate's axis keeps its fractions.
TEST_F(PatternReview, TheCountBarsOfOneHitAndOneAnalysisShowWholeCounts) {
    test::run(
        db->execute("INSERT INTO omission_hit_records (game_code, position, pattern_type, pattern_value, threshold, "
                    "current_omission, period) VALUES ('Ethereum1', '万位', '大小', '大', 1, 1, '1')"));
    // One chart is fed by a plain insert and the other through the statistics service, so each has
    // exactly one bar of height 1.
    test::run(stats->record_pattern_analysis("Ethereum1", "万位", 10, 1));
    PatternView* page = loaded_page();
    // Both charts must meet the same rule, and the plot's title in the messages tells which of
    // them failed.
    for (BarChart* chart : {in(page).hit_bar_chart, in(page).pattern_bar_chart}) {
        chart->resize(560, 300);
        ASSERT_EQ(chart->values.size(), 1) << chart->plot_widget->title().toStdString();
        QStringList counts;
        for (const auto& [value, text] : chart->plot_widget->shownTicks(PlotWidget::Axis::Left)) counts << text;
        // Bars stand on 0, so the axis of a single count has just the ticks 0 and 1.
        EXPECT_EQ(counts.join(' ').toStdString(), "0 1") << chart->plot_widget->title().toStdString();
    }
    EXPECT_FALSE(in(page).verify_bar_chart->plot_widget->wholeTicks(PlotWidget::Axis::Left)) << "a rate in per cent";
}

TEST_F(PatternReview, TodayStartsAtMidnightAndAllHasNoLowerBound) {
    use_feature("pattern_analysis", 0, 1);
    use_feature("pattern_analysis", 1, 10);  // yesterday
    use_feature("pattern_analysis", 400, 100);
    PatternView* page = loaded_page();
    struct Case {
        const char* range;
        const char* count;
    };
    // The expected sums are 1 for today, 1 + 10 for both week and month, and 1 + 10 + 100 for
    // everything. 30天 comes last because it is the initial choice: selecting it first would change
    // nothing and start no refresh.
    for (const Case& c : {Case{"今日", "1"}, Case{"7天", "11"}, Case{"全部", "111"}, Case{"30天", "11"}}) {
        in(page).time_range_combo->setCurrentText(QString::fromUtf8(c.range));
        settle(*page);
        EXPECT_EQ(in(page).pattern_analysis_card->value(), c.count) << c.range;
        EXPECT_EQ(in(page).last_refresh_label->text(), "复盘统计：已刷新（范围 " + QString::fromUtf8(c.range) + "）");
    }
    // The range belongs to the review only, so changing it four times leaves the selected game and
    // position as they were.
    EXPECT_EQ(in(page).selection_status_label->text(), "当前分析对象：以太坊分分彩 / 万位 (1星)");
}

TEST_F(PatternReview, FeatureChartsFollowTheGameAndKeepTheirDataWhenNothingComes) {
    auto exec = [&](const std::string& sql) { test::run(db->execute(sql)); };
    // The stored rate 0.25 differs from 2 wins in 10 periods, so the 25.0 expected below shows
    // that the chart uses the win_rate column. The TRON1 row must be filtered out.
    exec(
        "INSERT INTO history_verify_records (game_code, position, verify_numbers, total_periods, win_periods, "
        "win_rate, "
        "max_consecutive_miss, max_consecutive_hit) VALUES ('Ethereum1', '万位', '1', 10, 2, 0.25, 1, 1), "
        "('Ethereum1', '千位', '1', 10, 5, 0.5, 1, 1), ('TRON1', '万位', '1', 10, 5, 0.5, 1, 1)");
    // These records carry no game, so the split chart does not depend on the selection. 3中2 occurs
    // twice and must become one slice.
    exec(
        "INSERT INTO golden_split_records (split_type, number_count, group_count) VALUES ('3中2', 1, 1), ('3中2', 1, "
        "1), "
        "('4中3', 1, 1)");
    exec(
        "INSERT INTO omission_hit_records (game_code, position, pattern_type, pattern_value, threshold, "
        "current_omission, period) VALUES ('Ethereum1', '万位', '大小', '大', 1, 1, '1'), "
        "('TRON1', '万位', '单双', '单', 1, 1, '1')");
    test::run(stats->record_pattern_analysis("Ethereum1", "万位", 10, 1));
    use_feature("omission_monitor", 1, 3);
    use_feature("history_verify", 3, 2);
    use_feature("golden_split", 2, 1);
    PatternView* page = loaded_page();

    EXPECT_EQ(texts(in(page).verify_bar_chart->categories), (QStringList{"Ethereum1-万位", "Ethereum1-千位"}))
        << "only the selected game";
    std::vector<double> rates;
    for (const QVariant& v : in(page).verify_bar_chart->values) rates.push_back(v.toDouble());
    // Sorted because the check is about the conversion to per cent, not about which bar comes
    // first.
    std::sort(rates.begin(), rates.end());
    EXPECT_EQ(rates, (std::vector<double>{25.0, 50.0}));
    EXPECT_EQ(texts(*in(page).verify_bar_chart->colors), (QStringList{"#C2410C", "#C2410C"}));
    EXPECT_EQ(texts(in(page).golden_pie_chart->labels), (QStringList{"3中2", "4中3"}));
    EXPECT_FALSE(in(page).golden_pie_chart->colors) << "the pie's own palette";
    // The hit at TRON1 has the type 单双, so its absence shows that this chart is filtered by game
    // as well.
    EXPECT_EQ(texts(in(page).hit_bar_chart->categories), QStringList{"大小"});
    EXPECT_EQ(texts(in(page).pattern_bar_chart->categories), QStringList{"Ethereum1-万位"});
    in(page).tab_widget->setCurrentIndex(1);
    test::save_snapshot(page->widget(), "pattern_page_review_with_data");
    // Back to the first tab, which shows that the review is refreshed by a game change even while
    // its tab is hidden.
    in(page).tab_widget->setCurrentIndex(0);

    // A game without any rows sends nothing: the charts keep what they showed.
    in(page).game_combo->setCurrentIndex(2);  // Binance1
    settle(*page);
    EXPECT_EQ(texts(in(page).verify_bar_chart->categories), (QStringList{"Ethereum1-万位", "Ethereum1-千位"}));
    EXPECT_EQ(in(page).completed_review_refreshes(), 2)
        << "the game handler's refresh at start supersedes the start-up's; then the change";
}

TEST_F(PatternReview, ANewerRefreshSupersedesTheRunningOne) {
    use_feature("pattern_analysis", 0, 2);
    PatternView* page = loaded_page();
    // The start-up has already completed a refresh, so the test counts from here instead of from
    // 0.
    const int before = in(page).completed_review_refreshes();
    // The three triggers follow one another without a return to the event loop, so the earlier
    // refreshes cannot have finished when the next one begins.
    in(page).time_range_combo->setCurrentText("今日");
    in(page).time_range_combo->setCurrentText("全部");
    in(page).refresh_btn->click();
    settle(*page);
    EXPECT_EQ(in(page).completed_review_refreshes(), before + 1) << "only the newest refresh finished";
    // The last range chosen wins, even though a refresh for 今日 was requested before it.
    EXPECT_EQ(in(page).last_refresh_label->text(), "复盘统计：已刷新（范围 全部）");
    EXPECT_TRUE(bars(*page).contains("成功|页面数据已刷新"));
}

// An analysis that ends after the user changed the range (or game) refreshes
// the review for what the selectors show, not for what they showed at its start.
TEST_F(PatternReview, AnAnalysisEndingAfterASelectionChangeShowsTheSelectionOfNow) {
    test::insert_draws(tdb, "Ethereum1", 120);
    test::insert_draws(tdb, "TRON1", 120);
    auto exec = [&](const std::string& sql) { test::run(db->execute(sql)); };
    // Each game has one hit of a different type, so the hit chart tells which game a refresh was
    // made for: 大小 for Ethereum1, 单双 for TRON1.
    exec(
        "INSERT INTO omission_hit_records (game_code, position, pattern_type, pattern_value, threshold, "
        "current_omission, period) VALUES ('Ethereum1', '万位', '大小', '大', 1, 1, '1'), "
        "('TRON1', '万位', '单双', '单', 1, 1, '1')");
    // One use today and ten five days ago: 今日 gives 1, while 全部 and the initial 30天 give 11. The
    // card thus tells today's range from the wider ones.
    use_feature("golden_split", 0, 1);
    use_feature("golden_split", 5, 10);
    PatternView* page = loaded_page();
    ASSERT_EQ(in(page).golden_split_card->value(), "11");

    struct Case {
        const char* range;
        int game_index;
        const char* golden;
        const char* hit_type;
    };
    // The first case changes only the range, as entry 0 is already selected. The second changes
    // the range and the game, and starts from the 今日 left by the first.
    for (const Case& c : {Case{"今日", 0, "1", "大小"}, Case{"全部", 1, "11", "单双"}}) {
        in(page).analyze_btn->click();
        // The selectors must change while the run waits. Changed earlier, they would simply be
        // part of what the run started with.
        ASSERT_TRUE(test::spin_until([&] { return in(page).progress_bar->isVisibleTo(page); }));
        in(page).time_range_combo->setCurrentText(QString::fromUtf8(c.range));
        in(page).game_combo->setCurrentIndex(c.game_index);
        settle(*page);

        EXPECT_EQ(in(page).last_refresh_label->text(), "复盘统计：已刷新（范围 " + QString::fromUtf8(c.range) + "）");
        EXPECT_EQ(in(page).golden_split_card->value(), c.golden) << c.range;
        // The analysis still ran for Ethereum1 in the second case, yet the review must show the
        // hits of TRON1, the game selected now.
        EXPECT_EQ(texts(in(page).hit_bar_chart->categories), QStringList{QString::fromUtf8(c.hit_type)}) << c.range;
    }
}

}  // namespace
}  // namespace pattern_test
