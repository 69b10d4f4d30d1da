#pragma once

// 形态分析工作台。The pattern analysis page: the user picks a game, a position
// and a statistics range, analyses every pattern value of that position and
// reads the ranked result (risk levels, summary figures, suggestions, table,
// charts); the second tab reviews how the program's features were used over
// the range. The figures of the omission monitor's conditions win over the
// pattern analysis service's, so this page and the monitoring page agree.
//
// The operations are split by concern over several files:
//   pattern_view.cpp             construction, layout skeleton, wiring, message bars,
//                                the coroutine slots and the row helpers
//   pattern_view_selection.cpp   title, toolbar, start-up load and the selectors
//   pattern_view_analysis.cpp    the analysis run, the refresh, the usage record
//   pattern_view_results.cpp     stat cards, summary, suggestions, result table and charts
//   pattern_view_review.cpp      the review tab and its statistics loaders
//   pattern_rows.cpp             rows, risk levels and the summary (no widgets)

#include "src/infrastructure/database/repositories/usage_stats.h"
#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/fluent/scroll_areas.h"
#include "src/presentation/ui/views/page_tasks.h"
#include "src/presentation/ui/views/pattern_view/pattern_condition_source.h"
#include "src/presentation/ui/views/pattern_view/pattern_rows.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class BarChart;
class BodyLabel;
class CaptionLabel;
class ComboBox;
class DIContainer;
class GameDataService;
class LineChart;
class PatternAnalysisService;
class PieChart;
class PositionService;
class ProgressBar;
class PushButton;
class QFrame;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;
class StatsRepository;
class SubtitleLabel;
class TitleLabel;
namespace async_core {
class AsyncMutex;
}

// A card with a title above a value and its unit; only the value changes.
class StatCard : public CardWidget {
    Q_OBJECT
public:
    // The colour (hexadecimal text such as "#D97706") is that of the value and the unit.
    StatCard(const QString& title, const QString& value, const QString& unit, const QString& color);
    void set_value(const QString& text);
    QString value() const;

private:
    TitleLabel* _value_label = nullptr;
};

class PatternView : public SingleDirectionScrollArea {
    Q_OBJECT
public:
    explicit PatternView(DIContainer& container);
    ~PatternView() override;

    // Tasks of this page that have not finished (tests wait for them).
    int running_tasks() const { return tasks_.running(); }

private:
    friend struct PatternViewTestAccess;
    using PatternRow = pattern_rows::PatternRow;
    using AnalysisSummary = pattern_rows::AnalysisSummary;

    // What one refresh of the review tab reads: the range and the game.
    struct ReviewQuery {
        UsageWindow window;
        QString range_text;
        std::optional<QString> game_code;  // none or empty: every game
    };

    std::shared_ptr<PatternAnalysisService> pattern_service;
    std::shared_ptr<PositionService> position_service;
    std::shared_ptr<GameDataService> game_data_service;
    std::shared_ptr<StatsRepository> stats_repository;
    std::shared_ptr<IPatternConditionSource> omission_monitor_service;  // none without the monitor

    std::optional<QString> _current_game_code;
    std::optional<QString> _current_position;
    std::vector<PatternRow> _pattern_data;

    // ---- title and toolbar ----
    TitleLabel* title_label = nullptr;
    CaptionLabel* subtitle_label = nullptr;
    PushButton* refresh_btn = nullptr;
    BodyLabel* selection_status_label = nullptr;
    BodyLabel* analysis_status_label = nullptr;
    CaptionLabel* last_refresh_label = nullptr;
    ComboBox* game_combo = nullptr;
    ComboBox* position_combo = nullptr;
    ComboBox* time_range_combo = nullptr;
    PushButton* analyze_btn = nullptr;
    ProgressBar* progress_bar = nullptr;

    // ---- summary and suggestions ----
    StatCard* summary_total_card = nullptr;
    StatCard* summary_risk_card = nullptr;
    StatCard* summary_max_card = nullptr;
    StatCard* summary_avg_card = nullptr;
    CardWidget* insight_card = nullptr;
    CaptionLabel* insight_hint_label = nullptr;
    BodyLabel* insight_summary_label = nullptr;
    QVBoxLayout* insight_list_layout = nullptr;

    // ---- tabs: result and review ----
    QTabWidget* tab_widget = nullptr;
    CaptionLabel* result_count_label = nullptr;
    QTableWidget* result_table = nullptr;
    BarChart* risk_bar_chart = nullptr;
    PieChart* type_distribution_chart = nullptr;
    StatCard* golden_split_card = nullptr;
    StatCard* history_verify_card = nullptr;
    StatCard* omission_hit_card = nullptr;
    StatCard* pattern_analysis_card = nullptr;
    PieChart* usage_pie_chart = nullptr;
    BarChart* hit_bar_chart = nullptr;
    LineChart* daily_line_chart = nullptr;
    BarChart* verify_bar_chart = nullptr;
    BarChart* pattern_bar_chart = nullptr;
    PieChart* golden_pie_chart = nullptr;

    // ---- shell (pattern_view.cpp) ----
    void _init_ui();
    void _create_main_content_section(QVBoxLayout* parent_layout);
    void _connect_signals();
    void _show_success_message(const QString& message);
    void _show_warning_message(const QString& message);
    void _show_error_message(const QString& message);

    // ---- coroutine slots: each starts its task and hands it back at once ----
    async_core::TaskHandle _load_initial_data();
    async_core::TaskHandle _on_refresh_clicked();
    async_core::TaskHandle _on_analyze_clicked();
    async_core::TaskHandle _on_game_changed(const QString& game_name);
    async_core::TaskHandle _on_position_changed(const QString& position_name);
    async_core::TaskHandle _on_time_range_changed(const QString& range_text);
    // ... and the coroutines they start.
    async_core::Task<> load_initial_data_async_();
    async_core::Task<> on_refresh_clicked_async_();
    async_core::Task<> on_analyze_clicked_async_();
    async_core::Task<> on_game_changed_async_();
    async_core::Task<> on_position_changed_async_();

    // ---- selection (pattern_view_selection.cpp) ----
    void _create_title_section(QVBoxLayout* parent_layout);
    void _create_toolbar_section(QVBoxLayout* parent_layout);
    void _load_game_list();
    void _add_default_games();
    void _load_position_list();
    void _update_selection_status();

    // ---- analysis (pattern_view_analysis.cpp) ----
    // Analyses one game and position and stores the ranked rows; errors reach the caller.
    async_core::Task<std::vector<PatternRow>> _perform_pattern_analysis(QString game_code, QString position);
    // The monitor's rows of the game and position, else `fallback_patterns`; never throws.
    async_core::Task<std::vector<QVariantMap>> _resolve_notice_consistent_patterns(
        std::vector<QVariantMap> fallback_patterns, QString game_code, QString position);
    // Counts one run in the usage statistics; never throws.
    async_core::Task<> _record_pattern_analysis(QString game_code, QString position, std::vector<PatternRow> rows);
    void _refresh_analysis_workspace();

    // ---- rows (pattern_view.cpp, over pattern_rows.h) ----
    std::vector<PatternRow> _normalize_pattern_data(const std::vector<QVariantMap>& patterns,
                                                    const std::optional<QString>& position) const;
    static int _risk_rank(const QString& risk_level);
    static QString _risk_color(const QString& risk_level);
    std::optional<AnalysisSummary> get_analysis_summary() const;

    // ---- results (pattern_view_results.cpp) ----
    void _create_analysis_summary_section(QVBoxLayout* parent_layout);
    StatCard* _create_stat_card(const QString& title, const QString& value, const QString& unit, const QString& color);
    QFrame* _create_hint_line(const QString& text);
    void _update_summary_cards(const std::optional<AnalysisSummary>& summary);
    void _update_insights(const std::optional<AnalysisSummary>& summary);
    QWidget* _create_result_tab();
    void _update_result_table(const std::vector<PatternRow>& patterns);
    static void _apply_risk_style(QTableWidgetItem* item, const QString& risk_level);
    void _update_result_charts(const std::vector<PatternRow>& patterns);
    void _update_all_charts();

    // ---- review (pattern_view_review.cpp) ----
    QWidget* _create_review_tab();
    // The range of time_range_combo: "今日" from local midnight, "7天", "30天", "全部" without a bound.
    UsageWindow usage_window_() const;
    ReviewQuery review_query_() const;
    // One refresh of the review tab for the range and game shown when it gets its turn; a newer
    // refresh supersedes it, and two never query at once.
    async_core::Task<> _load_stats_data();
    async_core::Task<> _load_feature_usage_stats(ReviewQuery query, int generation);
    async_core::Task<> _load_golden_split_stats(ReviewQuery query, int generation);
    async_core::Task<> _load_history_verify_stats(ReviewQuery query, int generation);
    async_core::Task<> _load_omission_hit_stats(ReviewQuery query, int generation);
    async_core::Task<> _load_pattern_analysis_stats(ReviewQuery query, int generation);
    void _prepare_daily_trend_data(const FeatureUsageStats& golden_stats, const FeatureUsageStats& verify_stats,
                                   const FeatureUsageStats& omission_stats, const FeatureUsageStats& pattern_stats);
    // Ends a refresh that a newer one has replaced.
    void check_current_(int generation) const;

    // The first load (started 100 ms after construction) has ended, however it ended.
    bool initial_load_done_ = false;
    PageTasks tasks_;
    int analyses_running_ = 0;
    int review_generation_ = 0;
    // Review refreshes completed.
    int review_refreshes_ = 0;
    std::shared_ptr<async_core::AsyncMutex> review_lock_;
};
