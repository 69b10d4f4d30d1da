// The review tab: four usage counters and six charts of how the features were
// used over the chosen range, refreshed as a whole. Refreshes never query at
// the same time; a newer one supersedes the one running.

#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/presentation/ui/components/charts/bar_chart.h"
#include "src/presentation/ui/components/charts/line_chart.h"
#include "src/presentation/ui/components/charts/pie_chart.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/views/pattern_view/pattern_view.h"
#include "src/presentation/ui/views/pattern_view/pattern_view_log.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <map>
#include <set>

using pattern_rows::AnalysisSummary;
using pattern_rows::PatternRow;
using pattern_view::kLog;

namespace {

// Thrown where a newer refresh has replaced the running one.
struct ReviewSuperseded {};

// One colour for each feature, used for its counter, its slice of the usage pie and its trend
// line, and for the bars of the charts that belong to it. Changing one here keeps them matched.
const QString kGoldenColor = QStringLiteral("#1D4ED8");
const QString kVerifyColor = QStringLiteral("#C2410C");
const QString kHitColor = QStringLiteral("#15803D");
const QString kAnalysisColor = QStringLiteral("#B91C1C");

// The layout makes the group own the chart; the grid that receives the group takes over from
// there.
QGroupBox* chart_group(const QString& title, QWidget* chart) {
    auto* group = new QGroupBox(title);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(chart);
    return group;
}

// The bar charts take a list with one colour for each bar: with n = 3 the list holds the same
// colour three times, and with 0 it is empty.
QVariantList repeated(const QString& color, size_t n) {
    QVariantList out;
    for (size_t i = 0; i < n; ++i) out.append(color);
    return out;
}

}  // namespace

// Creates the counters and charts that the loaders below write to without a check, so it must come
// before the first _load_stats_data. Counters start at 0 until a refresh fills them.
QWidget* PatternView::_create_review_tab() {
    auto* tab = new QWidget();
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(12);

    auto* counters = new QHBoxLayout();
    counters->setSpacing(12);
    golden_split_card =
        _create_stat_card(QStringLiteral("黄金分割使用"), QStringLiteral("0"), QStringLiteral("次"), kGoldenColor);
    history_verify_card =
        _create_stat_card(QStringLiteral("历史验证次数"), QStringLiteral("0"), QStringLiteral("次"), kVerifyColor);
    omission_hit_card =
        _create_stat_card(QStringLiteral("监听命中次数"), QStringLiteral("0"), QStringLiteral("次"), kHitColor);
    pattern_analysis_card =
        _create_stat_card(QStringLiteral("形态分析次数"), QStringLiteral("0"), QStringLiteral("次"), kAnalysisColor);
    for (StatCard* card : {golden_split_card, history_verify_card, omission_hit_card, pattern_analysis_card})
        counters->addWidget(card);
    layout->addLayout(counters);

    auto* top = new QGridLayout();
    top->setSpacing(12);
    usage_pie_chart = new PieChart();
    top->addWidget(chart_group(QStringLiteral("功能使用占比"), usage_pie_chart), 0, 0);
    hit_bar_chart = new BarChart();
    hit_bar_chart->set_title(QStringLiteral("各形态类型命中次数"));
    hit_bar_chart->set_labels(QStringLiteral("命中次数"), QStringLiteral("形态类型"));
    // Hits and analyses are counted one by one: one of them shows no fractions.
    hit_bar_chart->plot_widget->setWholeTicks(PlotWidget::Axis::Left, true);
    top->addWidget(chart_group(QStringLiteral("监听命中分布"), hit_bar_chart), 0, 1);
    layout->addLayout(top);

    daily_line_chart = new LineChart();
    daily_line_chart->set_title(QStringLiteral("功能使用趋势"));
    daily_line_chart->set_labels(QStringLiteral("次数"), QStringLiteral("日期序列"));
    // Days are counted by their place in the range and uses one by one: a
    // range of one day, or of one use a day, shows no fractions.
    daily_line_chart->plot_widget->setWholeTicks(PlotWidget::Axis::Bottom, true);
    daily_line_chart->plot_widget->setWholeTicks(PlotWidget::Axis::Left, true);
    layout->addWidget(chart_group(QStringLiteral("近阶段使用趋势"), daily_line_chart));

    auto* bottom = new QGridLayout();
    bottom->setSpacing(12);
    verify_bar_chart = new BarChart();
    verify_bar_chart->set_title(QStringLiteral("各游戏位置平均命中率"));
    verify_bar_chart->set_labels(QStringLiteral("命中率(%)"), QStringLiteral("游戏-位置"));
    bottom->addWidget(chart_group(QStringLiteral("历史验证分布"), verify_bar_chart), 0, 0);
    pattern_bar_chart = new BarChart();
    pattern_bar_chart->set_title(QStringLiteral("各游戏位置分析次数"));
    pattern_bar_chart->set_labels(QStringLiteral("分析次数"), QStringLiteral("游戏-位置"));
    pattern_bar_chart->plot_widget->setWholeTicks(PlotWidget::Axis::Left, true);
    bottom->addWidget(chart_group(QStringLiteral("分析执行分布"), pattern_bar_chart), 0, 1);
    golden_pie_chart = new PieChart();
    // Spans both columns of the second row, below the two bar charts.
    bottom->addWidget(chart_group(QStringLiteral("黄金分割类型"), golden_pie_chart), 1, 0, 1, 2);
    layout->addLayout(bottom);
    return tab;
}

// Matches the shown text of the range selector, so these strings must equal its entries. Whatever
// matches none, an empty text included, means the whole history.
UsageWindow PatternView::usage_window_() const {
    const QString range = time_range_combo->currentText();
    if (range == QStringLiteral("今日")) return UsageWindow::today();
    if (range == QStringLiteral("7天")) return UsageWindow::last_days(7);
    if (range == QStringLiteral("30天")) return UsageWindow::last_days(30);
    return UsageWindow::all();
}

// Copies range, label and game into one value, which all loaders of a refresh then share. A change
// of the selector during the queries can't split the refresh over two ranges. The game is the
// stored one and may be unset before the first analysis.
PatternView::ReviewQuery PatternView::review_query_() const {
    return ReviewQuery{usage_window_(), time_range_combo->currentText(), _current_game_code};
}

// Called after each wait for a query, before the result is used. ReviewSuperseded doesn't derive
// from std::exception, so the handlers in the loaders let it through and it ends the whole refresh
// in _load_stats_data. Deriving it would make each loader log it as an error and carry on.
void PatternView::check_current_(int generation) const {
    if (generation != review_generation_) throw ReviewSuperseded{};
}

// Runs the loaders one after another under the lock and redraws at the end. It handles
// supersession and standard exceptions itself, so callers continue normally in both cases.
async_core::Task<> PatternView::_load_stats_data() {
    // Raised before waiting for the lock, so the running refresh finds itself outdated at its next
    // check. Say refresh 1 is querying when 2 arrives: 1 sees 1 != 2, stops and frees the lock for
    // 2. If 3 arrives while 2 still waits, 2 ends at its first check without a query.
    const int generation = ++review_generation_;
    // One refresh queries at a time; a superseded one ends at its next step.
    const std::shared_ptr<async_core::AsyncMutex> lock = review_lock_;
    auto guard = co_await lock->lock();
    try {
        // The wait for the lock may have been long enough for a newer refresh to start.
        check_current_(generation);
        // Read at its turn, so the figures and the label below name the same selection.
        const ReviewQuery q = review_query_();
        // Each loader logs its own standard exceptions, so a failing query leaves its charts as
        // they were and the next loader still runs.
        co_await _load_feature_usage_stats(q, generation);
        co_await _load_golden_split_stats(q, generation);
        co_await _load_history_verify_stats(q, generation);
        co_await _load_omission_hit_stats(q, generation);
        co_await _load_pattern_analysis_stats(q, generation);
        // Needed although the loaders check too: one whose query threw has skipped its own check
        // and returned normally.
        check_current_(generation);
        _update_all_charts();
        // Names the range from the query and not from the selector, which may show another one by
        // now.
        last_refresh_label->setText(QStringLiteral("复盘统计：已刷新（范围 ") + q.range_text + QStringLiteral("）"));
        // Counts refreshes that came to their end. Superseded ones and those that threw here are
        // left out; one in which a single loader failed still counts.
        ++review_refreshes_;
    } catch (const ReviewSuperseded&) {
        // A normal end, since the newer refresh does the work, hence a debug entry and no error.
        kLog.debug("复盘统计刷新已被新的刷新取代");
    } catch (const std::exception& e) {
        kLog.error("加载统计数据失败: " + std::string(e.what()), true);
    }
}

// Gathers all four results before anything is shown, so the counters never mix old and new
// figures. If the third query fails, all four cards keep their former values.
async_core::Task<> PatternView::_load_feature_usage_stats(ReviewQuery query, int generation) {
    try {
        const FeatureUsageStats golden = co_await tasks_.alive(
            stats_repository->get_feature_usage_stats(QStringLiteral("golden_split"), query.window));
        // Repeated after each query, so a superseded refresh runs at most the query it is waiting
        // for and not the rest.
        check_current_(generation);
        const FeatureUsageStats verify = co_await tasks_.alive(
            stats_repository->get_feature_usage_stats(QStringLiteral("history_verify"), query.window));
        check_current_(generation);
        const FeatureUsageStats hits = co_await tasks_.alive(
            stats_repository->get_feature_usage_stats(QStringLiteral("omission_monitor"), query.window));
        check_current_(generation);
        const FeatureUsageStats analyses = co_await tasks_.alive(
            stats_repository->get_feature_usage_stats(QStringLiteral("pattern_analysis"), query.window));
        check_current_(generation);

        golden_split_card->set_value(QString::number(golden.total_count));
        history_verify_card->set_value(QString::number(verify.total_count));
        omission_hit_card->set_value(QString::number(hits.total_count));
        pattern_analysis_card->set_value(QString::number(analyses.total_count));

        QVariantList labels, values, colors;
        // Holds references to the results above and to the colour constants. Both outlive the
        // array, and no result is copied.
        const struct {
            const char* label;
            const FeatureUsageStats& stats;
            const QString& color;
        } features[] = {{"黄金分割", golden, kGoldenColor},
                        {"历史验证", verify, kVerifyColor},
                        {"监听命中", hits, kHitColor},
                        {"形态分析", analyses, kAnalysisColor}};
        for (const auto& f : features) {
            // A feature without uses gets no slice. Label, value and colour are skipped together,
            // so the lists stay aligned: totals of 5, 0, 2 and 0 give two slices, the first and
            // third feature, each in its own colour.
            if (f.stats.total_count <= 0) continue;
            // The labels are plain char literals holding Chinese text, so they need the UTF-8
            // conversion.
            labels.append(QString::fromUtf8(f.label));
            values.append(f.stats.total_count);
            colors.append(f.color);
        }
        if (!labels.isEmpty())
            usage_pie_chart->update_data(QVariantMap{{QStringLiteral("labels"), labels},
                                                     {QStringLiteral("values"), values},
                                                     {QStringLiteral("colors"), colors}});
        // The trend is made from the daily figures of the same four results, so it needs no query
        // of its own and covers the same range as the counters.
        _prepare_daily_trend_data(golden, verify, hits, analyses);
    } catch (const std::exception& e) {
        kLog.error("加载功能使用统计失败: " + std::string(e.what()), true);
    }
}

// Filtered by the time range only: this query takes no game, unlike the three loaders after it. No
// colours are passed either, since the slices are split types and not features.
async_core::Task<> PatternView::_load_golden_split_stats(ReviewQuery query, int generation) {
    try {
        const GoldenSplitStats stats = co_await tasks_.alive(stats_repository->get_golden_split_stats(query.window));
        check_current_(generation);
        if (stats.by_type.empty()) co_return;
        QVariantList labels, values;
        for (const SplitTypeCount& row : stats.by_type) {
            labels.append(row.split_type);
            values.append(row.count);
        }
        golden_pie_chart->update_data(
            QVariantMap{{QStringLiteral("labels"), labels}, {QStringLiteral("values"), values}});
    } catch (const std::exception& e) {
        kLog.error("加载黄金分割统计失败: " + std::string(e.what()), true);
    }
}

// Narrowed by range and, through the stored game, by the query's game_code. Each row becomes one
// bar named game-position.
async_core::Task<> PatternView::_load_history_verify_stats(ReviewQuery query, int generation) {
    try {
        const HistoryVerifyStats stats =
            co_await tasks_.alive(stats_repository->get_history_verify_stats(query.game_code, query.window));
        check_current_(generation);
        if (stats.by_game.empty()) co_return;
        QVariantList categories, values;
        for (const HistoryVerifyGame& row : stats.by_game) {
            categories.append(row.game_code + "-" + row.position);
            // The rate is turned into the percentage that the axis names: 0.425 is drawn as 42.5.
            values.append(row.avg_win_rate * 100);
        }
        verify_bar_chart->update_data(
            QVariantMap{{QStringLiteral("categories"), categories},
                        {QStringLiteral("values"), values},
                        {QStringLiteral("colors"), repeated(kVerifyColor, stats.by_game.size())}});
    } catch (const std::exception& e) {
        kLog.error("加载历史验证统计失败: " + std::string(e.what()), true);
    }
}

// Groups by pattern type, so the bars carry the bare type name where the other two bar charts join
// game and position.
async_core::Task<> PatternView::_load_omission_hit_stats(ReviewQuery query, int generation) {
    try {
        const OmissionHitStats stats =
            co_await tasks_.alive(stats_repository->get_omission_hit_stats(query.game_code, query.window));
        check_current_(generation);
        if (stats.by_type.empty()) co_return;
        QVariantList categories, values;
        for (const PatternTypeCount& row : stats.by_type) {
            categories.append(row.pattern_type);
            values.append(row.count);
        }
        hit_bar_chart->update_data(QVariantMap{{QStringLiteral("categories"), categories},
                                               {QStringLiteral("values"), values},
                                               {QStringLiteral("colors"), repeated(kHitColor, stats.by_type.size())}});
    } catch (const std::exception& e) {
        kLog.error("加载监听命中统计失败: " + std::string(e.what()), true);
    }
}

// Works as _load_history_verify_stats does, but the values are plain counts and go in unscaled.
async_core::Task<> PatternView::_load_pattern_analysis_stats(ReviewQuery query, int generation) {
    try {
        const PatternAnalysisStats stats =
            co_await tasks_.alive(stats_repository->get_pattern_analysis_stats(query.game_code, query.window));
        check_current_(generation);
        if (stats.by_game.empty()) co_return;
        QVariantList categories, values;
        for (const PatternAnalysisGame& row : stats.by_game) {
            categories.append(row.game_code + "-" + row.position);
            values.append(row.count);
        }
        pattern_bar_chart->update_data(
            QVariantMap{{QStringLiteral("categories"), categories},
                        {QStringLiteral("values"), values},
                        {QStringLiteral("colors"), repeated(kAnalysisColor, stats.by_game.size())}});
    } catch (const std::exception& e) {
        kLog.error("加载形态分析统计失败: " + std::string(e.what()), true);
    }
}

// Puts the four features on one common date axis and draws a line for each that has any use. It
// never waits, so the referenced results of the caller stay valid throughout.
void PatternView::_prepare_daily_trend_data(const FeatureUsageStats& golden_stats,
                                            const FeatureUsageStats& verify_stats,
                                            const FeatureUsageStats& omission_stats,
                                            const FeatureUsageStats& pattern_stats) {
    try {
        const struct {
            const char* name;
            const FeatureUsageStats& stats;
            const QString& color;
        } features[] = {{"黄金分割", golden_stats, kGoldenColor},
                        {"历史验证", verify_stats, kVerifyColor},
                        {"监听命中", omission_stats, kHitColor},
                        {"形态分析", pattern_stats, kAnalysisColor}};
        // The set removes dates that several features share and sorts them by their text. A date
        // on which no feature has an entry gets no place on the axis.
        std::set<QString> date_set;
        for (const auto& f : features)
            for (const FeatureUsageDay& day : f.stats.daily) date_set.insert(day.date);
        if (date_set.empty()) return;
        const std::vector<QString> dates(date_set.begin(), date_set.end());

        QVariantList series;
        // Say the first feature has 3 uses on day 1 and 1 on day 3, and the third feature 2 uses
        // on day 2. The axis is days 1, 2, 3; the first line reads 3, 0, 1 and the third 0, 2, 0.
        // The other two features are dropped.
        for (const auto& f : features) {
            std::map<QString, int> by_date;
            // Should a date come twice for one feature, the later entry replaces the earlier one;
            // they aren't added up.
            for (const FeatureUsageDay& day : f.stats.daily) by_date[day.date] = day.count;
            QVariantList x, y;
            bool any = false;
            for (size_t i = 0; i < dates.size(); ++i) {
                const auto it = by_date.find(dates[i]);
                // A gap is drawn as 0, so each line has a point for each date and the lines can be
                // compared day by day.
                const int count = it == by_date.end() ? 0 : it->second;
                any = any || count != 0;
                // The position in the sorted list stands for the date, from 0 up, as the chart
                // gets numbers and not date texts.
                x.append(static_cast<int>(i));
                y.append(count);
            }
            // Drops a line that would only run along zero. Entries that exist but hold 0 count as
            // no use too.
            if (!any) continue;
            series.append(QVariantMap{{QStringLiteral("name"), QString::fromUtf8(f.name)},
                                      {QStringLiteral("x"), x},
                                      {QStringLiteral("y"), y},
                                      {QStringLiteral("color"), f.color}});
        }
        if (!series.isEmpty()) daily_line_chart->update_data(QVariantMap{{QStringLiteral("series"), series}});
    } catch (const std::exception& e) {
        // Caught here, after the counters and the usage pie have been written, so the log names
        // the trend as the part that failed.
        kLog.error("准备趋势数据失败: " + std::string(e.what()), true);
    }
}
