// One analysis run: the selection is taken once at its start, the pattern
// analysis service recomputes the position, the monitor's figures win where
// it holds conditions, the run is counted and the workspace redrawn.

#include "src/application/pattern_analysis/pattern_analysis_service.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/views/pattern_view/pattern_view.h"
#include "src/presentation/ui/views/pattern_view/pattern_view_log.h"

using pattern_rows::AnalysisSummary;
using pattern_rows::PatternRow;
using pattern_view::kLog;

namespace {

// Flattens one service pattern into the key/value form that condition_row also yields, so
// _normalize_pattern_data can take rows of either source without knowing which it was.
QVariantMap source_row(const PatternData& p) {
    QVariantMap row;
    for (const auto& [key, value] : p.to_dict()) row.insert(key, value);
    return row;
}

// Writes the monitor's figures under fixed keys. The keys are the contract with
// _normalize_pattern_data: renaming one here alone cuts that figure off from the table and the
// charts.
QVariantMap condition_row(const PatternConditionFigures& c) {
    // A missing figure reads as 0, as a zero does.
    return QVariantMap{
        {QStringLiteral("position"), c.position},
        {QStringLiteral("pattern_type"), c.pattern_type},
        {QStringLiteral("pattern_value"), c.pattern_value},
        {QStringLiteral("current_omission"), c.current_omission.value_or(0)},
        {QStringLiteral("max_omission"), c.max_omission.value_or(0)},
        {QStringLiteral("avg_omission"), c.avg_omission.value_or(0.0)},
        {QStringLiteral("appear_count"), c.appear_count.value_or(0)},
    };
}

}  // namespace

async_core::Task<> PatternView::on_analyze_clicked_async_() {
    // Taken before the first wait and copied into the guard below, because the guard may run after
    // the page is gone. It is tested first there, so neither the counter nor the bar is touched
    // once it reads false.
    const PageTasks::Alive alive = tasks_.alive();
    // Two overlapping runs bring this to 2. The first to end leaves 1 and the bar stays; the
    // second reaches 0 and hides it. The guard pairs with this line on every way out, the early
    // co_return and a throw included.
    ++analyses_running_;
    // The bar stays while any run is under way.
    const ScopeExit hide_progress([this, alive] {
        if (alive && --analyses_running_ == 0) progress_bar->hide();
    });
    try {
        // The run keeps its own selection: a change of the selectors while it
        // waits never mixes into it.
        const QString game_code = game_combo->currentData().toString();
        const QString position = position_combo->currentData().toString();
        // Leaves before the stored selection is written, so the previous analysis and its
        // selection stay in place.
        if (game_code.isEmpty() || position.isEmpty()) {
            _show_warning_message(QStringLiteral("请先选择彩种和位置"));
            co_return;
        }
        // Stored before any wait: review_query_ reads the game from here, and
        // on_refresh_clicked_async_ later repeats the analysis for this pair.
        _current_game_code = game_code;
        _current_position = position;
        _update_selection_status();

        progress_bar->show();
        // An equal minimum and maximum of 0 turns a Qt progress bar into a busy indicator, as the
        // length of a run isn't known.
        progress_bar->setRange(0, 0);
        analysis_status_label->setText(QStringLiteral("分析状态：正在计算最新形态数据"));

        // The run counts its own returned rows, while the redraw reads _pattern_data, which the
        // same call has filled.
        const std::vector<PatternRow> rows = co_await _perform_pattern_analysis(game_code, position);
        // Awaited before the review is loaded, so that the statistics are queried only after this
        // run has been recorded.
        co_await _record_pattern_analysis(game_code, position, rows);
        _refresh_analysis_workspace();
        // The review shows what the selectors show now, which the user may have changed meanwhile.
        co_await _load_stats_data();

        analysis_status_label->setText(QStringLiteral("分析状态：分析完成，可直接查看高风险形态"));
        _show_success_message(QStringLiteral("形态分析完成"));
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("形态分析失败: ") + QString::fromStdString(e.what());
        kLog.error(message, true);
        analysis_status_label->setText(QStringLiteral("分析状态：分析失败"));
        _show_error_message(message);
    }
}

// The parameters are taken by value because a coroutine outlives the call expression: references
// could dangle after the first suspension.
async_core::Task<std::vector<PatternRow>> PatternView::_perform_pattern_analysis(QString game_code, QString position) {
    const std::optional<PositionAnalysis> analysis =
        co_await tasks_.alive(pattern_service->analyze_position(game_code, position));
    std::vector<QVariantMap> service_rows;
    // No analysis gives an empty list, not an error. The monitor may still supply rows in the next
    // step.
    if (analysis)
        for (const PatternData& p : analysis->patterns) service_rows.push_back(source_row(p));
    const std::vector<QVariantMap> raw =
        co_await _resolve_notice_consistent_patterns(std::move(service_rows), game_code, position);
    std::vector<PatternRow> rows = _normalize_pattern_data(raw, position);
    _pattern_data = rows;
    kLog.info("形态分析完成: " + QString::number(_pattern_data.size()) + " 个形态");
    co_return rows;
}

// Chooses one source as a whole and never merges them. With 10 service rows and 3 monitor
// conditions for the position, the result is the 3 conditions; with no condition there, it is the
// 10 service rows.
async_core::Task<std::vector<QVariantMap>> PatternView::_resolve_notice_consistent_patterns(
    std::vector<QVariantMap> fallback_patterns, QString game_code, QString position) {
    if (!omission_monitor_service || game_code.isEmpty() || position.isEmpty()) co_return fallback_patterns;
    try {
        // A local owner keeps the source alive across the wait below, even if the member is reset
        // meanwhile.
        const std::shared_ptr<IPatternConditionSource> source = omission_monitor_service;
        // Reloaded first, so the loop reads conditions as they stand now and not as the monitor
        // last held them.
        co_await tasks_.alive(source->reload_conditions(game_code));
        std::vector<QVariantMap> rows;
        for (const PatternConditionFigures& condition : source->conditions_by_game(game_code))
            if (condition.position == position) rows.push_back(condition_row(condition));
        if (!rows.empty()) {
            kLog.info("PatternView 使用 NoticeView 同源口径: " + game_code + " " + position + ", 条目 " +
                      QString::number(rows.size()));
            co_return rows;
        }
    } catch (const std::exception& e) {
        // A failing monitor costs only the alignment. The fallback rows haven't been moved from at
        // this point, so the analysis goes on with them.
        kLog.warning("对齐 NoticeView 口径失败，回退 PatternService 结果: " + std::string(e.what()));
    }
    co_return fallback_patterns;
}

// Keeps its failures to itself: an analysis whose count can't be stored is still drawn and
// reported as done.
async_core::Task<> PatternView::_record_pattern_analysis(QString game_code, QString position,
                                                         std::vector<PatternRow> rows) {
    try {
        // A run without rows isn't counted as a use.
        if (rows.empty()) co_return;
        // High risk means rank 3 or above: rows ranked 4, 3, 2 and 3 give 3 high ones out of 4.
        const auto high =
            std::count_if(rows.begin(), rows.end(), [](const PatternRow& r) { return _risk_rank(r.risk_level) >= 3; });
        co_await tasks_.alive(stats_repository->record_pattern_analysis(
            game_code, position, static_cast<int>(rows.size()), static_cast<int>(high)));
    } catch (const std::exception& e) {
        kLog.error("记录形态分析失败: " + std::string(e.what()), true);
    }
}

// Runs without a wait, so cards, suggestions, table and charts all show the same _pattern_data.
// Cards and suggestions share one summary and can't disagree.
void PatternView::_refresh_analysis_workspace() {
    const std::optional<AnalysisSummary> summary = get_analysis_summary();
    _update_summary_cards(summary);
    _update_insights(summary);
    _update_result_table(_pattern_data);
    _update_result_charts(_pattern_data);
}

async_core::Task<> PatternView::on_refresh_clicked_async_() {
    try {
        co_await _load_stats_data();
        // Repeats the last analysed pair, not what the selectors show now, and only if that
        // analysis left rows.
        if (_current_game_code && !_current_game_code->isEmpty() && _current_position &&
            !_current_position->isEmpty() && !_pattern_data.empty()) {
            // The returned rows aren't needed, since the call also stores them in _pattern_data.
            // Nothing is recorded here: a refresh doesn't count as an analysis.
            co_await _perform_pattern_analysis(*_current_game_code, *_current_position);
            _refresh_analysis_workspace();
        }
        _show_success_message(QStringLiteral("页面数据已刷新"));
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("刷新数据失败: ") + QString::fromStdString(e.what());
        kLog.error(message, true);
        _show_error_message(message);
    }
}
