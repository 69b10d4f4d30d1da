#pragma once

// 游戏数据视图: one configured game's stored draws as a paged four-column table
// (newest first), with the game's draw count and newest period, a refresh and
// a sync of the game from the draw-data API, the pager, and a way back to the
// dashboard page. It follows new draws of the shown game live.
//
// The draw count is read again only when it may have changed (another game,
// a refresh or sync, announced draws of the game, a finished cloud sync), not
// on every page turn: on a large history the count is the costly query.

#include "src/core/records/lottery_models.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"
#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/views/page_tasks.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class BodyLabel;
class CaptionLabel;
class ComboBox;
class DIContainer;
class GameDataService;
class ProgressBar;
class PushButton;
class TableWidget;
struct GameDrawRow;

class GameDataView : public CardWidget {
    Q_OBJECT
public:
    explicit GameDataView(DIContainer& container);
    ~GameDataView() override;

private:
    friend struct GameDataViewTestAccess;

    // ---- construction and wiring (game_data_view.cpp) ----
    void _setup_ui();
    void _connect_signals();

    // ---- loading, paging and the table (game_data_view_loading.cpp) ----
    // Replaces the scheduled load in flight with a new one (started at the next turn).
    void _schedule_load_data();
    void _on_load_task_done(const async_core::TaskHandle& task);
    // One page of the current game, with the count (when stale) and the newest period.
    async_core::Task<> _load_data();
    // `offset`: the place of the first row in the whole list, for its number.
    void _update_table(const std::vector<GameDrawRow>& data_list, int offset);
    void _update_stats(const std::optional<QString>& latest_period);
    void _update_pagination();
    // The pages the user can reach: all of them where the count is known,
    // else up to the one after a full page.
    int page_count_() const;
    void _on_prev_page();
    void _on_next_page();
    void _on_page_size_changed(const QString& size_str);
    // The stored count may have changed: the next load reads it again.
    void invalidate_count_() { ++count_generation_; }

    // One reading of a game's draw count. It is a task of its own: a load
    // replaced by the next page turn stops waiting for it, but the count goes
    // on and serves that next load, instead of being read once per click.
    struct CountRead {
        QString game_code;
        int generation = 0;
        std::optional<int> count;  // none: it could not be read
        async_core::AsyncEvent done;
    };
    async_core::Task<std::optional<int>> read_count_(const QString& game_code);

    // ---- game list, sync, refresh, live updates and home (game_data_view_actions.cpp) ----
    void _load_games();
    void _on_game_changed(const QString& game_name);
    async_core::Task<> _on_refresh_clicked();
    async_core::Task<> _on_sync_clicked();
    void _on_home_clicked();
    void _on_lottery_data_updated_signal(const QString& game_code, const QList<LotteryData>& data_list);
    void _on_lottery_data_updated(const QString& game_code);
    void on_cloud_sync_finished_(const QString& game_code);

    std::shared_ptr<GameDataService> game_data_service;
    std::optional<QString> current_game_code;
    int _page_size = 20;
    int _current_page = 1;
    // None while the count could not be read: the page then says so instead of 0.
    std::optional<int> _total_count = 0;
    bool last_page_full_ = false;  // the rows shown fill the page (there may be more)
    const std::vector<int> _page_size_options{20, 50, 100, 200};
    async_core::TaskHandle _load_task;  // the scheduled load in flight

    BodyLabel* title_label = nullptr;
    ComboBox* game_combo = nullptr;
    PushButton* refresh_btn = nullptr;
    PushButton* sync_btn = nullptr;
    CaptionLabel* total_label = nullptr;
    CaptionLabel* latest_label = nullptr;
    ProgressBar* progress_bar = nullptr;
    TableWidget* data_table = nullptr;
    PushButton* home_btn = nullptr;
    CaptionLabel* total_label_bottom = nullptr;
    ComboBox* page_size_combo = nullptr;
    PushButton* prev_btn = nullptr;
    PushButton* next_btn = nullptr;
    CaptionLabel* page_info_label = nullptr;

    PageTasks tasks_;
    int count_generation_ = 0;     // raised whenever the stored count may have changed
    int counted_generation_ = -1;  // the generation `_total_count` was read at
    QString counted_game_;         // the game `_total_count` belongs to
    std::shared_ptr<CountRead> count_read_;
    int count_reads_ = 0;  // counts read so far (a page turn reads none)
};
