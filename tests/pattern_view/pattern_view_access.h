/*
 * Gives the tests direct access to a page's fields without copying its state. The constructor
 * binds references to the selection, the rows and the condition source, and copies the widget
 * pointers, so a write through a reference changes the page itself. The forwarding methods call
 * the page's own redraws and messages on the same object. The page has to be built before such a
 * view is made and has to outlive it.
 */
#pragma once

// What the pattern analysis page's tests and benchmark reach inside the page:
// its selection and rows, the widgets they read or drive, the redraws they
// call directly and the counters they wait on. Built for one use:
// `in(page)._pattern_data`.

#include "src/presentation/ui/views/pattern_view/pattern_view.h"

// A short-lived view of one page that owns nothing. Its reference members bind once, so an object
// of this type cannot be assigned to look at another page; make a new one instead.
struct PatternViewTestAccess {
    using PatternRow = pattern_rows::PatternRow;

    // Each member is initialised from the parameter and not from the `page` member, so the
    // declaration order below does not matter. A widget added here needs both its initialiser and
    // its field.
    explicit PatternViewTestAccess(PatternView& p)
        : page(p),
          omission_monitor_service(p.omission_monitor_service),
          _current_game_code(p._current_game_code),
          _current_position(p._current_position),
          _pattern_data(p._pattern_data),
          refresh_btn(p.refresh_btn),
          selection_status_label(p.selection_status_label),
          analysis_status_label(p.analysis_status_label),
          last_refresh_label(p.last_refresh_label),
          game_combo(p.game_combo),
          position_combo(p.position_combo),
          time_range_combo(p.time_range_combo),
          analyze_btn(p.analyze_btn),
          progress_bar(p.progress_bar),
          summary_total_card(p.summary_total_card),
          summary_risk_card(p.summary_risk_card),
          summary_max_card(p.summary_max_card),
          summary_avg_card(p.summary_avg_card),
          insight_summary_label(p.insight_summary_label),
          insight_list_layout(p.insight_list_layout),
          tab_widget(p.tab_widget),
          result_count_label(p.result_count_label),
          result_table(p.result_table),
          risk_bar_chart(p.risk_bar_chart),
          type_distribution_chart(p.type_distribution_chart),
          golden_split_card(p.golden_split_card),
          history_verify_card(p.history_verify_card),
          omission_hit_card(p.omission_hit_card),
          pattern_analysis_card(p.pattern_analysis_card),
          usage_pie_chart(p.usage_pie_chart),
          hit_bar_chart(p.hit_bar_chart),
          daily_line_chart(p.daily_line_chart),
          verify_bar_chart(p.verify_bar_chart),
          pattern_bar_chart(p.pattern_bar_chart),
          golden_pie_chart(p.golden_pie_chart) {}

    // Draws the rows it is given, which need not be the ones in `_pattern_data`. A test that
    // changes the stored rows has to pass them in itself.
    void _update_result_table(const std::vector<PatternRow>& patterns) { page._update_result_table(patterns); }
    void _update_result_charts(const std::vector<PatternRow>& patterns) { page._update_result_charts(patterns); }
    void _refresh_analysis_workspace() { page._refresh_analysis_workspace(); }
    void _show_success_message(const QString& message) { page._show_success_message(message); }
    void _show_warning_message(const QString& message) { page._show_warning_message(message); }
    void _show_error_message(const QString& message) { page._show_error_message(message); }
    // The first load (started 100 ms after construction) has ended, however it ended.
    bool initial_load_done() const { return page.initial_load_done_; }
    // Review refreshes completed.
    int completed_review_refreshes() const { return page.review_refreshes_; }

    PatternView& page;
    // A reference to the page's own shared pointer, so no extra owner is counted. The pointer
    // cannot be replaced through it, but the source it points to can still be called.
    const std::shared_ptr<IPatternConditionSource>& omission_monitor_service;
    // Assigning here sets the page's field directly and bypasses the combo boxes, so the boxes may
    // then show something else. An empty optional is distinct from an empty string.
    std::optional<QString>& _current_game_code;
    std::optional<QString>& _current_position;
    // This is the page's own vector: assigning to it replaces the rows in place, and the
    // assignment alone redraws nothing.
    std::vector<PatternRow>& _pattern_data;
    // This and the widget pointers below are copies taken at construction; they would not follow a
    // page that later put another widget in the field.
    PushButton* refresh_btn;
    BodyLabel* selection_status_label;
    BodyLabel* analysis_status_label;
    CaptionLabel* last_refresh_label;
    ComboBox* game_combo;
    ComboBox* position_combo;
    ComboBox* time_range_combo;
    PushButton* analyze_btn;
    ProgressBar* progress_bar;
    StatCard* summary_total_card;
    StatCard* summary_risk_card;
    StatCard* summary_max_card;
    StatCard* summary_avg_card;
    BodyLabel* insight_summary_label;
    QVBoxLayout* insight_list_layout;
    QTabWidget* tab_widget;
    CaptionLabel* result_count_label;
    QTableWidget* result_table;
    BarChart* risk_bar_chart;
    PieChart* type_distribution_chart;
    StatCard* golden_split_card;
    StatCard* history_verify_card;
    StatCard* omission_hit_card;
    StatCard* pattern_analysis_card;
    PieChart* usage_pie_chart;
    BarChart* hit_bar_chart;
    LineChart* daily_line_chart;
    BarChart* verify_bar_chart;
    BarChart* pattern_bar_chart;
    PieChart* golden_pie_chart;
};

// Takes a pointer that must not be null, because it is dereferenced at once. The returned view is
// a temporary, yet `auto& rows = in(page)._pattern_data` stays valid after it is gone, since the
// reference is bound to the page's field.
inline PatternViewTestAccess in(PatternView* page) { return PatternViewTestAccess(*page); }
