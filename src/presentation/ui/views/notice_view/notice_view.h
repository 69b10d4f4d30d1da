#pragma once

// 遗漏监听通知视图: the monitoring page, which 提供遗漏监听配置和通知管理功能.
// The user manages the omission conditions in a paged, filtered and sorted
// table, switches monitoring on and off, follows alerts and new draws live,
// edits the notification settings, reads the notification log (flyout or
// pinned window) and rebuilds all omission data with progress.
//
// One class, split by concern over several files:
//   notice_view.cpp             construction, form, toolbar, table set-up, helpers
//   notice_view_tasks.cpp       the page query, the table, the latest-draw snapshot, filters, paging, row actions
//   notice_view_monitoring.cpp  first load, monitoring switch, statistics cards, manual refresh, settings drawer
//   notice_view_live.cpp        alerts on the page and live draw updates
//   notice_view_rebuild.cpp     the rebuild range, confirmation, progress row and run
// with two parts of its own: the notification log (NoticeLogPresenter) and the
// paging row (NoticePager).

#include "src/application/notification/alert_message.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/core/signals/signal_types.h"
#include "src/presentation/ui/components/notice_settings_drawer.h"
#include "src/presentation/ui/views/page_tasks.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class BodyLabel;
class ComboBox;
class DIContainer;
class GameDataService;
class GameNameMapper;
class InfoBar;
class LotteryDataHub;
class NoticeLogPresenter;
class NoticePager;
class NotificationService;
class PositionService;
class ProgressBar;
class PushButton;
class QAction;
class QFrame;
class QHBoxLayout;
class QLayout;
class QMenu;
class QTimer;
class QVBoxLayout;
class UserSettings;
struct NoticeForm;
namespace async_core {
class AsyncMutex;
}

class NoticeWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 12;
    static constexpr int kOperationColumn = 11;

    explicit NoticeWidget(DIContainer& container);
    ~NoticeWidget() override;

    // Seams for the modal questions (tests answer them without a modal loop).
    // The row menu: shows it and answers the chosen action (none: dismissed).
    std::function<QAction*(QMenu&)> menu_exec;
    // The notification-period question: the entered value, or none when cancelled.
    std::function<std::optional<int>(const QString& title, const QString& label, int value, int min, int max)> ask_int;

    // Tasks of this page that have not finished (tests wait for them).
    int running_tasks() const { return tasks_.running(); }

private:
    friend struct NoticeWidgetTestAccess;

    // The default alert text of the page's settings.
    static const QString kDefaultMessageTemplate;

    // ================================================================ construction (notice_view.cpp)
    void _ensure_ui_components();
    void _reorganize_toolbar_layout();
    // Search, game, star and position filters and the refresh button.
    void create_filter_row_(QHBoxLayout* toolbar);
    void _create_pagination_controls();
    void _init_ui();
    void _init_table();
    void _connect_signals();
    void _schedule_pending_updates_flush();
    // A success bar "成功" (2 s) or an error bar "错误" (3 s) at the top right.
    void _show_message(const QString& message, bool success = true);
    static void _clear_layout(QLayout* layout);

    // ================================================================ task list (notice_view_tasks.cpp)
    void _on_table_cell_clicked(int row, int column);
    // The row menu of a condition: toggle, "设置通知期数" and, when deletable, "删除".
    std::unique_ptr<QMenu> build_row_menu_(const ConditionPtr& condition);
    async_core::Task<> toggle_task_status_async_(qint64 condition_id, bool is_active);
    async_core::Task<> set_threshold_async_(qint64 condition_id);
    async_core::Task<> delete_task_async_(qint64 condition_id);

    static QString _normalize_open_time(const QVariant& open_time);
    static QString _normalize_period(const QVariant& period);
    static QString _normalize_draw_numbers(const QVariant& raw_numbers);
    // A draw as the hub and the bus carry it.
    QString _extract_open_time(const LotteryData& latest_data) const;
    std::pair<QString, QString> _extract_period_and_numbers(const LotteryData& latest_data) const;
    void _cache_latest_lottery_snapshot(const QString& game_code, const QString& period = QString(),
                                        const QString& numbers = QString(), const QString& open_time = QString());
    void _apply_latest_open_time_to_conditions();
    async_core::Task<> _refresh_latest_open_time_cache(QStringList game_codes);

    void _load_game_types();
    void _reload_game_type_combo();
    // None: every game.
    std::optional<QSet<QString>> _get_enabled_game_codes() const;
    void _schedule_apply_filters(bool reset_page = true, bool flush_updates = false);
    void _on_filter_debounce_timeout();
    void _schedule_reload_selected_game();
    void _start_reload_selected_game_task();
    async_core::Task<> _reload_selected_game_from_db();
    std::optional<QString> _get_selected_game_code() const;
    std::optional<QString> _get_selected_position_name() const;
    void _apply_filters(bool reset_page = true, bool flush_updates = false);
    void _on_filter_task_done(const async_core::TaskHandle& task);
    async_core::Task<> _apply_filters_async(bool reset_page = true, bool flush_updates = false,
                                            bool include_total = true);
    QString _get_condition_sort_key() const;
    // The page the filters, paging and sorting shown ask for.
    ConditionPageQuery page_query_(bool include_total) const;
    void _update_pagination_info();
    void _update_tasks_table(const ConditionList& conditions);
    QString _format_threshold_text(const OmissionCondition& condition) const;
    // The row's open time: the condition's own, else the latest known of its game.
    QString shown_open_time_(const OmissionCondition& condition) const;
    // The twelve cells of a row, as the table shows them.
    void fill_row_(int row, const OmissionCondition& condition);

    void _on_search_changed(const QString& text);
    void _on_game_type_changed(const QString& text);
    void _on_position_changed(const QString& text);
    void _on_star_filter_changed(int index);
    void _load_positions();
    void _update_position_combo_for_star();
    void _on_first_page();
    void _on_prev_page();
    void _on_next_page();
    void _on_last_page();
    void _on_page_size_changed(const QString& text);
    void _on_header_clicked(int logical_index);

    // ================================================================ monitoring, statistics, settings
    // (notice_view_monitoring.cpp)
    async_core::Task<> init_preset_and_load_tasks_async_();
    async_core::Task<> load_monitoring_tasks_async_();
    async_core::Task<> update_statistics_from_db_async_();
    async_core::Task<> toggle_monitoring_async_();
    async_core::Task<> start_monitoring_async_();
    async_core::Task<> stop_monitoring_async_();
    async_core::Task<> on_manual_refresh_clicked_async_();
    void _update_statistics(int total, int running, int error, int hit);
    void _show_settings_drawer();
    void _on_settings_saved(const NoticeSettings& settings);

    // ================================================================ alerts and live updates (notice_view_live.cpp)
    void _subscribe_events();
    void _on_omission_alert_signal(const OmissionAlertPayload& payload);
    void _on_omission_alert(const OmissionAlertPayload& payload);
    QString _format_alert_message(const OmissionAlertPayload& payload) const;
    void _show_alert(const QString& title, const QString& message, const OmissionAlertPayload& payload);
    void _on_pattern_batch_completed_signal(const QString& game_code);
    void _on_lottery_data_updated_signal(const QString& game_code, const QList<LotteryData>& data_list);
    void _on_lottery_refresh_fallback();
    void _refresh_visible_lottery_snapshot(const QString& game_code);

    // ================================================================ rebuild (notice_view_rebuild.cpp)
    void _create_rebuild_progress_row(QVBoxLayout* main_layout, int insert_index);
    void _show_rebuild_progress(const QString& message = QStringLiteral("准备重建..."));
    void _update_rebuild_progress(double current, double total, const QString& message);
    void _hide_rebuild_progress();
    void _clear_table_for_rebuild();
    QString _set_rebuild_omission_range_key(const QString& range_key);
    QString _get_selected_rebuild_omission_range_key() const;
    static std::vector<std::pair<QString, QString>> _get_rebuild_omission_range_options();
    static QString _normalize_omission_range_key(const QString& value);
    static QString _get_range_label(const QString& range_key);
    // The chosen key, or none when the user cancels.
    std::optional<QString> _show_rebuild_confirm_dialog();
    void _on_rebuild_clicked();
    async_core::Task<> rebuild_all_omission_data_async_();
    // The run's three parts beside the wait: its progress, its added conditions, its outcome.
    ProgressCallback rebuild_progress_callback_();
    ConditionAddedCallback rebuild_added_callback_();
    void show_rebuild_result_(const RebuildResult& result, const QString& range_label);
    // A new first row for the condition; the page list, its total and the paging stay as they are.
    void _insert_condition_to_table_top(const ConditionPtr& condition);

    // ================================================================ tasks
    // Starts a coroutine of the page as a page task (at the next turn), with its arguments copied.
    template <class... Params, class... Args>
    async_core::TaskHandle start(async_core::Task<> (NoticeWidget::*coroutine)(Params...), const QString& name,
                                 Args... args) {
        return start([this, coroutine, args...] { return (this->*coroutine)(args...); }, name);
    }
    async_core::TaskHandle start(std::function<async_core::Task<>()> body, const QString& name);

    // ================================================================ services and shared objects
    std::shared_ptr<OmissionMonitorService> omission_monitor_service;
    std::shared_ptr<NotificationService> notification_service;
    std::shared_ptr<LotteryDataHub> lottery_hub;
    std::shared_ptr<PositionService> position_service;
    std::shared_ptr<GameDataService> game_data_service;
    GameNameMapper& game_name_mapper;
    UserSettings& user_settings;
    std::unique_ptr<NoticeForm> ui;

    // ================================================================ task list state
    bool _is_monitoring = false;
    ConditionList _conditions;
    int _total_condition_count = 0;
    bool _is_updating_table = false;
    bool _pending_filter_refresh = false;
    bool _pending_filter_reset_page = false;
    bool _scheduled_filter_reset_page = true;
    bool _pending_filter_flush_updates = false;
    bool _scheduled_filter_flush_updates = false;
    async_core::TaskHandle _filter_task;  // invalid: none
    // Shared with the running queries, so a query ending after the page still unlocks a live lock.
    std::shared_ptr<async_core::AsyncMutex> _condition_page_lock;
    async_core::TaskHandle _reload_selected_game_task;
    QTimer* _filter_debounce_timer = nullptr;
    QTimer* _game_switch_debounce_timer = nullptr;
    QTimer* _lottery_refresh_timer = nullptr;
    // A start of monitoring is under way (no second one meanwhile).
    bool starting_monitoring_ = false;

    // ================================================================ latest-draw snapshot, rows shown, alerts
    std::map<QString, QString> _latest_open_time_by_game;
    std::map<QString, QString> _latest_period_by_game;
    std::map<QString, QString> _latest_numbers_by_game;
    std::unordered_map<qint64, ConditionPtr> _table_condition_by_id;
    // One bar per draw: later alerts of the draw, of any game, join its bar.
    struct GameAlerts {
        QString game_code;
        QStringList alerts;  // short form, in arrival order
    };
    struct DrawAlerts {
        QPointer<InfoBar> bar;
        std::vector<GameAlerts> games;  // in the order they first alerted
    };
    std::map<QString, DrawAlerts> alert_bars_;

    // ================================================================ rebuild
    QFrame* _rebuild_progress_frame = nullptr;
    BodyLabel* _rebuild_progress_label = nullptr;
    ProgressBar* _rebuild_progress_bar = nullptr;
    QString _rebuild_omission_range_key;

    // ================================================================ paging and sorting
    int _current_page = 1;
    int _page_size = 50;
    int _total_pages = 1;
    int _sort_column = -1;
    Qt::SortOrder _sort_order = Qt::AscendingOrder;

    NoticeSettings _settings;

    // ================================================================ widgets built by the page (beside the form's)
    ComboBox* _star_combo = nullptr;
    PushButton* _refresh_btn = nullptr;
    std::map<int, QStringList> _positions_by_star;
    NoticePager* pager_ = nullptr;

    PageTasks tasks_;
    // Its coroutines are page tasks: built after tasks_, it goes before them.
    std::unique_ptr<NoticeLogPresenter> notification_log_;
};
