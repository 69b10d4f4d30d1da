#pragma once

// 历史验证 page: the user enters bet numbers, picks a game, a star level, a
// position and a number of periods, verifies the bets against the game's
// stored draws and pages through the results, which the verification
// service writes to a temporary results file; the results can be exported as
// CSV, and the inputs are remembered from one run of the program to the next.
//
// The page's methods are spread over files by concern: construction, styling
// and wiring (history_verify_widget.cpp), the game, star and position lists
// (history_verify_selection.cpp), the verification run with its progress and
// the results file's life (history_verify_run.cpp), the result table, paging
// and statistics (history_verify_results.cpp), the bet input and clearing
// (history_verify_input.cpp), the export (history_verify_export.cpp) and the
// remembered inputs (history_verify_settings.cpp).

#include "src/application/history_verify/history_verify_service.h"
#include "src/application/history_verify/verify_results_index.h"
#include "src/infrastructure/async_core/task.h"
#include "src/presentation/ui/fluent/scroll_areas.h"
#include "src/presentation/ui/views/page_bar.h"
#include "src/presentation/ui/views/page_tasks.h"

#include <QMetaObject>
#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AsyncCoordinator;
class DIContainer;
class GameDataService;
class LotteryDataHub;
class PositionService;
class StatsRepository;
class UserSettings;
class VerifyResultsReader;

namespace Ui {
class HistoryVerificationWidget;
}

class HistoryVerifyWidget : public SingleDirectionScrollArea {
    Q_OBJECT
public:
    // Takes the draw hub, the coordinator, the game data and position
    // services from the container (a missing one raises KeyError), and the
    // usage statistics when registered.
    explicit HistoryVerifyWidget(DIContainer& container, QWidget* parent = nullptr);
    ~HistoryVerifyWidget() override;

private:
    friend struct HistoryVerifyWidgetTestAccess;

    // Asks where to export; "" when the user cancels. Replaceable (tests).
    static std::function<QString(QWidget* parent, const QString& caption, const QString& default_name,
                                 const QString& filters)>
        ask_save_path;

    // ---- construction, styling and wiring (history_verify_widget.cpp) ----
    void _init_controls();
    void _setup_button_styles();
    void _setup_legend_label();
    void _init_table();
    void _connect_signals();

    // ---- the lists (history_verify_selection.cpp) ----
    // Starts the loading task (kept in load_task_).
    void _load_game_and_position_lists();
    async_core::Task<> _load_game_list();
    void _add_default_games();
    async_core::Task<> _load_position_list();
    void _load_positions_for_star(int star);
    void _on_star_changed(int index);
    void _add_default_positions();
    void _restore_position(const QString& position_text);

    // ---- the bet input and clearing (history_verify_input.cpp) ----
    void _update_number_count();
    void _on_paste_clicked();
    void _on_clean_numbers_clicked();
    void _on_clear_clicked();

    // ---- the run (history_verify_run.cpp) ----
    // Starts it as a task on the event loop (kept in verify_task_) and returns at once.
    void _on_verify_clicked();
    async_core::Task<> verify_run_();
    void leave_verifying_state_();
    void _on_verify_progress(int current, int total, const QString& message = QString());
    void _cleanup_result_file();
    void record_verification_(const QString& game_code, const QString& position, const QStringList& bets,
                              const VerifyRunResult& result);

    // ---- results, paging and statistics (history_verify_results.cpp) ----
    void _update_statistics(const VerifyRunResult& result);
    std::vector<VerifyResult> _get_current_page_results();
    std::unique_ptr<VerifyResultsReader> _read_result_file_range(qint64 start_idx, qint64 end_idx) const;
    void _update_table();
    void _update_pagination();
    // Redraws for a page action; a results file that is gone or unreadable shows an error bar.
    void show_page_();
    void _on_first_page();
    void _on_prev_page();
    void _on_next_page();
    void _on_last_page();
    void _on_page_size_changed(const QString& text);
    // The digits of a draw at the position the shown results were verified on.
    QString position_digits_(const QString& numbers) const;

    // ---- export (history_verify_export.cpp) ----
    // The file is written on a worker thread (kept in export_task_) while the button shows the busy state.
    void _on_export_clicked();
    std::function<std::optional<VerifyResult>()> _iter_all_results_for_export() const;
    void finish_export_(const QString& file_path, int exported_count, const QString& error);

    // ---- remembered inputs (history_verify_settings.cpp) ----
    void _save_current_settings();
    void _load_last_settings();
    void _disconnect_save_signals();
    void _connect_save_signals();

    const std::shared_ptr<LotteryDataHub> lottery_hub;
    const std::shared_ptr<AsyncCoordinator> async_coordinator;
    const std::shared_ptr<GameDataService> game_data_service;
    const std::shared_ptr<PositionService> position_service;
    const std::shared_ptr<HistoryVerifyService> service;
    UserSettings& user_settings;

    std::map<QString, QString> game_code_map;      // game name as listed -> game code
    std::map<int, QStringList> positions_by_star;  // star level -> its position names
    std::map<int, int> star_index_map;             // star box index -> star level

    QWidget* content_widget = nullptr;
    std::unique_ptr<Ui::HistoryVerificationWidget> ui;

    // The last run's results: the first page in memory, every row in the file.
    std::vector<VerifyResult> current_results;
    QString current_results_file;
    std::shared_ptr<const VerifyResultsIndex> current_results_index_;
    std::vector<int> current_position_indexes_;  // the digits the last run verified
    int current_total_count = 0;
    int current_page = 1;
    int page_size = 50;
    int total_pages = 1;
    qint64 row_numbers_for_ = -1;  // the most rows a page of the shown run holds, as the row numbers are sized for
    bool _is_verifying = false;

    std::shared_ptr<StatsRepository> stats_repository_;
    std::vector<QMetaObject::Connection> save_connections_;
    bool saving_started_ = false;  // no input is stored before the start-up restore has run
    // The running (or last) verification, list loading and export.
    async_core::TaskHandle verify_task_;
    async_core::TaskHandle load_task_;
    async_core::TaskHandle export_task_;
    PageTasks tasks_;
};
