// The pattern analysis page: its shell and selectors, an analysis run with its
// usage record and its own selection, the monitor's figures, the result table,
// the suggestions and the result charts.

#include "tests/pattern_view/pattern_world.h"
#include "tests/support/window_snapshot.h"

#include <QAbstractItemView>
#include <QHeaderView>

namespace pattern_test {
namespace {

using PatternPage = PatternWorld;

// Builds a row at 万位 with 2 occurrences, so a test states only the fields it varies. The average
// comes before the maximum, in the order of the table's columns.
PatternRow row(const QString& type, const QString& value, int current, double avg, int max, const QString& level) {
    return PatternRow{"万位", type, value, current, avg, max, 2, level};
}

// make_page returns before the start timer has fired, so these are the values set by construction
// alone. loaded_page, used by other tests, goes on until the first load has ended.
TEST_F(PatternPage, BeforeTheStartTimerNothingIsSelectedOrAsked) {
    PatternView* page = make_page();
    EXPECT_FALSE(in(page)._current_game_code);
    EXPECT_FALSE(in(page)._current_position);
    EXPECT_TRUE(in(page)._pattern_data.empty());
    EXPECT_FALSE(in(page).omission_monitor_service) << "no monitor in this container, and no complaint";
    ASSERT_EQ(in(page).tab_widget->count(), 2);
    EXPECT_EQ(in(page).tab_widget->tabText(0), "本次分析");
    EXPECT_EQ(in(page).tab_widget->tabText(1), "统计复盘");
    EXPECT_EQ(in(page).tab_widget->currentIndex(), 0);
    EXPECT_EQ(in(page).selection_status_label->text(), "当前分析对象：未选择");
    EXPECT_EQ(in(page).time_range_combo->currentText(), "30天");
    // isVisibleTo asks whether the bar would show if the page did. Plain isVisible would be false
    // for every child of a page that was never shown, and the check would prove nothing.
    EXPECT_FALSE(in(page).progress_bar->isVisibleTo(page));
    QStringList headers;
    for (int c = 0; c < in(page).result_table->columnCount(); ++c)
        headers << in(page).result_table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers,
              (QStringList{"位置", "形态类型", "形态值", "当前遗漏", "平均遗漏", "最大遗漏", "出现次数", "风险等级"}));
    EXPECT_EQ(hint_lines(*page), QStringList{"选择彩种与位置后开始分析。"});
    EXPECT_EQ(in(page).summary_avg_card->value(), "0.00");
    EXPECT_EQ(in(page).last_refresh_label->text(), "复盘统计：未加载");
}

TEST_F(PatternPage, AMissingRequiredServiceFailsConstruction) {
    DIContainer bare;
    // With the analysis service present, the lookup of position_service is the one that fails, and
    // the error text has to name it. An empty container could stop at another service first.
    bare.register_instance("pattern_analysis_service", analysis);
    try {
        PatternView page(bare);
        FAIL() << "built without its services";
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "实例不存在: position_service");
    }
}

TEST_F(PatternPage, TheStartUpLoadFillsGamesAndPositionsAndSelectsTheFirst) {
    PatternView* page = loaded_page();
    EXPECT_EQ(combo_items(in(page).game_combo), (QStringList{"以太坊分分彩", "波场分分彩", "币安分分彩"}));
    // An entry shows the game's name and carries its code as item data. The code is what reaches
    // _current_game_code and the database, so entry 1 shows 波场分分彩 but stands for TRON1.
    EXPECT_EQ(in(page).game_combo->itemData(1).toString(), "TRON1");
    ASSERT_EQ(in(page).position_combo->count(), 13);
    EXPECT_EQ(in(page).position_combo->itemText(0), "万位 (1星)");
    EXPECT_EQ(in(page).position_combo->itemText(12), "五星 (5星)");
    EXPECT_EQ(in(page)._current_game_code, "Ethereum1");
    EXPECT_EQ(in(page)._current_position, "万位") << "the bare name, not the shown text";
    EXPECT_EQ(in(page).selection_status_label->text(), "当前分析对象：以太坊分分彩 / 万位 (1星)");
    EXPECT_EQ(in(page).last_refresh_label->text(), "复盘统计：已刷新（范围 30天）");

    // Opened, the position list shows all thirteen, 五星 (5星) included.
    page->show();
    // The popup gets its geometry only when it opens, so the rectangles below are read after the
    // list has become visible.
    in(page).position_combo->showPopup();
    QAbstractItemView* list = in(page).position_combo->view();
    ASSERT_TRUE(test::spin_until([&] { return list->isVisible(); }));
    // visualRect is in viewport coordinates: a negative top would mean the entry is scrolled off
    // above, a bottom past the viewport's that the user has to scroll down to reach it.
    const QRect last = list->visualRect(list->model()->index(12, 0));
    EXPECT_GE(last.top(), 0);
    EXPECT_LE(last.bottom(), list->viewport()->rect().bottom()) << "the last position is in view";
    test::save_snapshot(list->window(), "pattern_position_list");
    in(page).position_combo->hidePopup();
}

TEST_F(PatternPage, WithoutConfiguredGamesOrWithABrokenListTheFallbackGamesServe) {
    // Two ways to have no usable games: an empty map, which is a valid configuration, and a list
    // where a map is expected, which is an error. Both end in the same three fallback games.
    for (const char* yaml : {"games: {}\n", "games: [1, 2]\n"}) {
        configure(yaml);
        // Drops what the previous round and configure logged, so the error check below speaks of
        // this page's load only.
        log.clear();
        PatternView* page = loaded_page();
        EXPECT_EQ(combo_items(in(page).game_combo), (QStringList{"重庆时时彩", "新疆时时彩", "天津时时彩"})) << yaml;
        EXPECT_EQ(in(page)._current_game_code, "cqssc");
        // The bracket occurs only in the list variant, so it doubles as the expected result: the
        // broken list must log an error and the empty map must not.
        EXPECT_EQ(log.contains("加载游戏列表失败: ", LogLevel::ERROR), QString(yaml).contains("[")) << yaml;
        // The fallback is silent for the user: even the broken list goes to the log and raises no
        // message bar.
        EXPECT_TRUE(bars(*page).isEmpty());
    }
}

TEST_F(PatternPage, AnAnalysisRunShowsRanksRecordsAndRefreshesTheReview) {
    // The draws belong to TRON1, entry 1 of the game list, so the run has to use the changed
    // selection and not the game chosen at start-up.
    test::insert_draws(tdb, "TRON1", 150);
    PatternView* page = loaded_page();
    in(page).game_combo->setCurrentIndex(1);
    // Lets the refresh caused by the game change finish first, so that what follows comes from the
    // analysis alone.
    settle(*page);

    in(page).analyze_btn->click();
    // The busy state exists only while the run waits. It has to be caught here, because settle
    // runs the tasks to their end and the bar is hidden again by then.
    ASSERT_TRUE(test::spin_until([&] { return in(page).progress_bar->isVisibleTo(page); }));
    EXPECT_EQ(in(page).progress_bar->maximum(), 0) << "a busy bar";
    EXPECT_EQ(in(page).analysis_status_label->text(), "分析状态：正在计算最新形态数据");
    settle(*page);

    EXPECT_FALSE(in(page).progress_bar->isVisibleTo(page));
    EXPECT_EQ(in(page).analysis_status_label->text(), "分析状态：分析完成，可直接查看高风险形态");
    EXPECT_TRUE(bars(*page).contains("成功|形态分析完成"));
    ASSERT_FALSE(in(page)._pattern_data.empty());
    // The number of patterns depends on the draws, so it is taken from the page once. Table,
    // label, card, log line and stored record must then all agree with it.
    const int n = static_cast<int>(in(page)._pattern_data.size());
    EXPECT_EQ(in(page).result_table->rowCount(), n);
    EXPECT_EQ(in(page).result_count_label->text(), QString::number(n) + " 条结果");
    EXPECT_EQ(in(page).summary_total_card->value(), QString::number(n));
    EXPECT_TRUE(log.contains("形态分析完成: " + std::to_string(n) + " 个形态", LogLevel::INFO));
    // Reads the usage record back from the database, which shows that the run stored it and did
    // not merely update the page.
    const auto recorded = test::run(db->fetch_one("SELECT * FROM pattern_analysis_stats"));
    ASSERT_TRUE(recorded);
    EXPECT_EQ((*recorded)["game_code"], DbValue("TRON1"));
    EXPECT_EQ((*recorded)["position"], DbValue("万位"));
    EXPECT_EQ((*recorded)["total_patterns"], DbValue(n));
    EXPECT_EQ(in(page).pattern_analysis_card->value(), "1") << "the review counts the run";
    EXPECT_EQ(texts(in(page).pattern_bar_chart->categories), QStringList{"TRON1-万位"});
    test::save_snapshot(page, "pattern_page_result");
    test::save_snapshot(page->widget(), "pattern_page_result_full");
    // The review tab has to be the current one before the snapshot, or the picture would show the
    // result tab again.
    in(page).tab_widget->setCurrentIndex(1);
    test::save_snapshot(page->widget(), "pattern_page_review_full");
}

TEST_F(PatternPage, ARunKeepsTheSelectionItStartedWith) {
    // Only the game the run starts with has draws here. A run that read the selectors again after
    // its wait would look for Binance1 and find none of them.
    test::insert_draws(tdb, "Ethereum1", 120);
    PatternView* page = loaded_page();
    in(page).analyze_btn->click();
    ASSERT_TRUE(test::spin_until([&] { return in(page).progress_bar->isVisibleTo(page); }));
    // While the run waits the user picks another game and position.
    in(page).game_combo->setCurrentIndex(2);
    // Entry 4 is 个位. Both selectors now differ from the run's start, so a mix of old and new
    // values would show in the rows or in the record.
    in(page).position_combo->setCurrentIndex(4);
    settle(*page);

    ASSERT_FALSE(in(page)._pattern_data.empty());
    for (const PatternRow& r : in(page)._pattern_data) EXPECT_EQ(r.position, "万位");
    const auto recorded = test::run(db->fetch_all("SELECT game_code, position FROM pattern_analysis_stats"));
    // Exactly one record: changing the selectors during a run neither starts a second run nor
    // stores a second usage row.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["game_code"], DbValue("Ethereum1"));
    EXPECT_EQ(recorded[0]["position"], DbValue("万位"));
    EXPECT_EQ(in(page)._current_game_code, "Binance1") << "the selectors' own handlers still follow the user";
    EXPECT_EQ(in(page)._current_position, "个位");
}

// A page closed while its first load or a run waits: what the tasks do after
// the wait (the load's end mark, the run's progress bar) leaves the gone page
// alone (ASan reports a touch).
TEST_F(PatternPage, APageClosedWhileItsTasksWaitIsLeftAlone) {
    test::insert_draws(tdb, "Ethereum1", 120);
    // The test owns this page itself instead of taking one from make_page, because it must choose
    // the moment of destruction.
    auto loading = std::make_unique<PatternView>(container);
    // Destroying the page before a task has started would leave nothing waiting, and the test
    // would pass without reaching the case it is for.
    ASSERT_TRUE(test::spin_until([&] { return loading->running_tasks() > 0; })) << "the first load started";
    loading.reset();

    auto running = std::make_unique<PatternView>(container);
    // The first load has to be over here, so that the analysis is what waits when the second page
    // is destroyed.
    ASSERT_TRUE(settle(*running));
    in(running.get()).analyze_btn->click();
    ASSERT_TRUE(test::spin_until([&] { return in(running.get()).progress_bar->isVisibleTo(running.get()); }));
    running.reset();

    // Both pages are gone, so the count over all pages is used. The test must stay until it
    // reaches 0, since only then has the code after each wait run.
    ASSERT_TRUE(test::spin_until([] { return PageTasks::running_total() == 0; }));
    EXPECT_FALSE(log.contains("页面任务异常"));
}

TEST_F(PatternPage, WithoutASelectionTheRunOnlyWarns) {
    configure("games: {A1: {name: ''}}\n");  // a game without a name is left out, and nothing replaces it
    PatternView* page = loaded_page();
    EXPECT_EQ(in(page).game_combo->count(), 0);
    // The two halves of the label are independent: with no game the first reads 未选择, while the
    // position list is still filled and its first entry selected.
    EXPECT_EQ(in(page).selection_status_label->text(), "当前分析对象：未选择 / 万位 (1星)");
    in(page).analyze_btn->click();
    settle(*page);
    EXPECT_EQ(bars(*page), QStringList{"警告|请先选择彩种和位置"});
    EXPECT_FALSE(in(page).progress_bar->isVisibleTo(page));
    // The run stops at the missing game before it changes any state, so the status line keeps its
    // initial text and the bar stays hidden.
    EXPECT_EQ(in(page).analysis_status_label->text(), "分析状态：等待首次分析");
}

TEST_F(PatternPage, TheMonitorsConditionsReplaceTheServicesRows) {
    auto source = std::make_shared<FakeConditionSource>();
    // Four conditions, of which two match the selected game and position: the second is at 千位 and
    // the fourth belongs to TRON1. The figures give the maximum before the average, the reverse of
    // PatternRow.
    source->conditions = {
        {"Ethereum1", PatternConditionFigures{"万位", "大小", "大", 9, 9, 2.5, 4}},
        {"Ethereum1", PatternConditionFigures{"千位", "大小", "大", 50, 60, 5.0, 1}},
        {"Ethereum1", PatternConditionFigures{"万位", "单双", "单", std::nullopt, 7, std::nullopt, 2}},
        {"TRON1", PatternConditionFigures{"万位", "大小", "小", 1, 2, 1.0, 1}},
    };
    // Registered before the page is built, because the page fetches the monitor during
    // construction. The explicit template argument registers the fake under its interface type.
    container.register_instance<IPatternConditionSource>("omission_monitor_service", source);
    test::insert_draws(tdb, "Ethereum1", 120);
    PatternView* page = loaded_page();
    ASSERT_EQ(in(page).omission_monitor_service, source);
    in(page).analyze_btn->click();
    settle(*page);

    ASSERT_EQ(in(page)._pattern_data.size(), 2u) << "one row per condition at the position, none else";
    // The current omission 9 has reached the maximum 9, which gives 极高. The source's 9, 9, 2.5, 4
    // becomes 9, 2.5, 9, 4 in the row's field order.
    EXPECT_EQ(in(page)._pattern_data[0], (PatternRow{"万位", "大小", "大", 9, 2.5, 9, 4, "极高"}));
    // Figures the monitor does not have yet become 0 and 0.0, and an omission of 0 ranks as 低.
    EXPECT_EQ(in(page)._pattern_data[1], (PatternRow{"万位", "单双", "单", 0, 0.0, 7, 2, "低"}));
    EXPECT_TRUE(log.contains("PatternView 使用 NoticeView 同源口径: Ethereum1 万位, 条目 2", LogLevel::INFO));
    // One analysis reloads the monitor's conditions once, so the rows are built from freshly read
    // figures.
    EXPECT_EQ(source->reloads, 1);

    // A monitor that cannot be read leaves the service's own figures.
    source->fail = true;
    in(page).analyze_btn->click();
    settle(*page);
    // The monitor would give exactly 2 rows, so a larger count shows that the service's own rows
    // are on display.
    EXPECT_GT(in(page)._pattern_data.size(), 2u);
    EXPECT_TRUE(log.contains("对齐 NoticeView 口径失败，回退 PatternService 结果: 条件表不可读", LogLevel::WARNING));
}

TEST_F(PatternPage, NumericResultColumnsSortAsNumbers) {
    PatternView* page = make_page();
    // 15 is the telling value: compared as text it would come between 1 and 4. The repeated values
    // show that equal cells stay together.
    const int current[] = {0, 15, 4, 1, 0, 4, 1};
    std::vector<PatternRow> rows;
    // The averages are the current values plus 0.5. As text, descending order would put 4.50
    // before 15.50.
    for (int i = 0; i < 7; ++i) rows.push_back(row("t", QString::number(i), current[i], 0.5 + current[i], 9, "低"));
    in(page)._update_result_table(rows);
    QTableWidget* table = in(page).result_table;
    // Reads a column from top to bottom as the table stands now, so it has to be called after each
    // sort.
    auto column = [table](int c) {
        QStringList out;
        for (int r = 0; r < table->rowCount(); ++r) out << table->item(r, c)->text();
        return out;
    };
    table->sortItems(3, Qt::AscendingOrder);
    EXPECT_EQ(column(3), (QStringList{"0", "0", "1", "1", "4", "4", "15"}));
    table->sortItems(4, Qt::DescendingOrder);
    EXPECT_EQ(column(4), (QStringList{"15.50", "4.50", "4.50", "1.50", "1.50", "0.50", "0.50"}));
}

TEST_F(PatternPage, TheResultTableRanksByLevelAndColoursItsCells) {
    PatternView* page = make_page();
    // The rows come in mixed order, and 很高 is not one of the known levels. Such a level has to
    // sort below 低 instead of failing or ending up on top.
    in(page)._update_result_table({row("a", "1", 5, 3.0, 9, "高"), row("b", "2", 9, 2.5, 9, "极高"),
                                   row("c", "3", 0, 1.0, 4, "低"), row("d", "4", 4, 3.0, 9, "中"),
                                   row("e", "5", 2, 2.0, 9, "很高")});
    QTableWidget* table = in(page).result_table;
    ASSERT_EQ(table->rowCount(), 5);
    QStringList levels;
    for (int r = 0; r < 5; ++r) levels << table->item(r, 7)->text();
    EXPECT_EQ(levels, (QStringList{"极高", "高", "中", "低", "很高"}));
    EXPECT_EQ(row_texts(table, 0), (QStringList{"万位", "b", "2", "9", "2.50", "9", "2", "极高"}));
    EXPECT_EQ(table->item(0, 7)->foreground().color(), QColor("#FFFFFF"));
    EXPECT_EQ(table->item(0, 7)->background().color(), QColor("#DC2626"));
    // Row 4 holds the unknown level 很高, which gets the neutral grey pair of colours.
    EXPECT_EQ(table->item(4, 7)->foreground().color(), QColor("#475569"));
    EXPECT_EQ(table->item(4, 7)->background().color(), QColor("#E2E8F0"));
    // After sorting, row 2 is d with a current omission of 4 and an average of 3.0. Its two
    // figures have text colours of their own, apart from the level cell's.
    EXPECT_EQ(table->item(2, 3)->foreground().color(), QColor("#B91C1C"));
    EXPECT_EQ(table->item(2, 4)->foreground().color(), QColor("#2563EB"));
    EXPECT_EQ(table->item(2, 4)->text(), "3.00");
    EXPECT_EQ(table->item(2, 0)->textAlignment(), Qt::AlignCenter);
    // With sorting enabled, a QTableWidget moves rows as their items are set, which would scatter
    // cells during a fill. Sorting must therefore be back on once the update has ended, with the
    // level column as its key.
    EXPECT_TRUE(table->isSortingEnabled());
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), 7);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(3), QHeaderView::ResizeToContents);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(7), QHeaderView::Stretch);
    EXPECT_EQ(in(page).result_count_label->text(), "5 条结果");

    // A second update replaces the five rows instead of adding to them.
    in(page)._update_result_table({row("z", "9", 1, 1.0, 1, "低")});
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(row_texts(table, 0)[1], "z");
    // Signals left blocked would keep the table from telling its listeners of later changes, so an
    // update must end with them on.
    EXPECT_FALSE(table->signalsBlocked());
}

TEST_F(PatternPage, SuggestionsNameTheTopThreeAndSayWhenNothingStandsOut) {
    PatternView* page = make_page();
    // The rows are set directly and no run is needed. Only the first stands out: 9 is above its
    // average 2.5, while 3, 1 and 0 are at or below theirs.
    in(page)._pattern_data = {row("大小", "大", 9, 2.5, 9, "极高"), row("单双", "单", 3, 3.0, 9, "低"),
                              row("质合", "质", 1, 1.0, 9, "低"), row("012路", "0路", 0, 1.0, 9, "低")};
    in(page)._refresh_analysis_workspace();
    EXPECT_EQ(in(page).insight_summary_label->text(), "本次分析覆盖 4 个形态，其中 1 个需要优先关注。");
    EXPECT_EQ(hint_lines(*page),
              (QStringList{"大小=大 | 当前遗漏 9 | 平均 2.50 | 风险 极高", "单双=单 | 当前遗漏 3 | 平均 3.00 | 风险 低",
                           "质合=质 | 当前遗漏 1 | 平均 1.00 | 风险 低"}));
    EXPECT_EQ(in(page).summary_risk_card->value(), "1");
    EXPECT_EQ(in(page).summary_max_card->value(), "9");
    // The mean of the current omissions, (9 + 3 + 1 + 0) / 4 = 3.25, not of the average column.
    EXPECT_EQ(in(page).summary_avg_card->value(), "3.25");
    // Taken before the next refresh rebuilds the list, and compared further down. A stretch left
    // over from an earlier refresh would raise it above 4.
    const int items_after_first = in(page).insight_list_layout->count();

    // One row exactly at its average, 2 against 2.0, does not stand out, so the closing line
    // follows the single suggestion.
    in(page)._pattern_data = {row("单双", "双", 2, 2.0, 9, "低")};
    in(page)._refresh_analysis_workspace();
    EXPECT_EQ(hint_lines(*page),
              (QStringList{"单双=双 | 当前遗漏 2 | 平均 2.00 | 风险 低", "当前没有明显偏离平均遗漏的形态。"}));
    EXPECT_EQ(items_after_first, 4) << "three lines and one stretch";

    // Clearing the rows must also reset the text, the suggestions and the cards, or figures of the
    // former result would remain.
    in(page)._pattern_data.clear();
    in(page)._refresh_analysis_workspace();
    EXPECT_EQ(in(page).insight_summary_label->text(), "当前还没有可展示的分析结果。");
    EXPECT_EQ(hint_lines(*page), QStringList{"请先执行一次形态分析。"});
    EXPECT_EQ(in(page).summary_total_card->value(), "0");
}

TEST_F(PatternPage, TheResultChartsShowTheTopEightAndEveryType) {
    PatternView* page = make_page();
    std::vector<PatternRow> rows;
    const QStringList types{"t1", "t2", "t3", "t4", "t5", "t6"};
    // Rows 0 to 14 are of type t1 and rows 15 to 19 take t2 to t6, one each. The current omission
    // falls from 20 to 1, so the rows arrive already ranked.
    for (int i = 0; i < 20; ++i)
        rows.push_back(row(types[i < 15 ? 0 : i - 14], QString::number(i), 20 - i, 1.0, 30, i == 0 ? "高" : "低"));
    in(page)._update_result_charts(rows);
    ASSERT_EQ(in(page).risk_bar_chart->categories.size(), 8);
    EXPECT_EQ(in(page).risk_bar_chart->categories[0].toString(), "t1-0");
    // The eighth and last bar is row 7, with 20 - 7 = 13.
    EXPECT_EQ(in(page).risk_bar_chart->values[7].toInt(), 13);
    ASSERT_TRUE(in(page).risk_bar_chart->colors);
    // Each bar takes the colour of its row's risk level: row 0 is 高, row 1 is 低.
    EXPECT_EQ(in(page).risk_bar_chart->colors->at(0).toString(), "#EF4444");
    EXPECT_EQ(in(page).risk_bar_chart->colors->at(1).toString(), "#94A3B8");
    EXPECT_EQ(texts(in(page).type_distribution_chart->labels), types) << "in order of first appearance";
    EXPECT_EQ(in(page).type_distribution_chart->values[0].toInt(), 15) << "counted over all twenty rows";
    ASSERT_TRUE(in(page).type_distribution_chart->colors);
    EXPECT_EQ(texts(*in(page).type_distribution_chart->colors),
              (QStringList{"#2563EB", "#D97706", "#059669", "#DC2626", "#7C3AED"}));

    // No rows must empty both charts, the bar colours included. Old colours would otherwise stay
    // without bars to belong to.
    in(page)._update_result_charts({});
    EXPECT_TRUE(in(page).risk_bar_chart->categories.isEmpty());
    EXPECT_FALSE(in(page).risk_bar_chart->colors);
    EXPECT_TRUE(in(page).type_distribution_chart->labels.isEmpty());
    EXPECT_EQ(in(page).type_distribution_chart->canvas->figure.message, "暂无数据");
}

TEST_F(PatternPage, MessageBarsHaveTheirTitlesAndTimes) {
    PatternView* page = make_page();
    in(page)._show_success_message("a");
    in(page)._show_warning_message("b");
    in(page)._show_error_message("c");
    const QList<InfoBar*> shown = page->findChildren<InfoBar*>();
    ASSERT_EQ(shown.size(), 3);
    // Joining the titles checks all three texts and their order in one comparison.
    EXPECT_EQ(shown[0]->title() + shown[1]->title() + shown[2]->title(), "成功警告错误");
    EXPECT_EQ(shown[0]->duration(), 2000);
    EXPECT_EQ(shown[1]->duration(), 2000);
    // An error stays for 3000, longer than the 2000 of the other two.
    EXPECT_EQ(shown[2]->duration(), 3000);
    EXPECT_EQ(shown[2]->position(), InfoBarPosition::TOP);
}

}  // namespace
}  // namespace pattern_test
