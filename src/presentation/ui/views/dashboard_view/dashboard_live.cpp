// Stored draws from the signal bus: the sync-status card and the current-draw
// card follow every announced save (and clearing) of the game each shows, so
// the page never shows two different newest draws of one game; the omission
// table is counted afresh after every announced save of its game and after
// every cloud sync of it, whose draws are not announced.

#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_log.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"
#include "ui_dashboard_form.h"

using dashboard_view::kLog;

void DashboardView::subscribe_draw_updates_() {
    connect(&signalBus(), &SignalBus::lottery_data_updated, this,
            [this](const QString& game_code, const QList<LotteryData>&) { on_lottery_data_updated_(game_code); });
    connect(&signalBus(), &SignalBus::cloud_sync_finished, this,
            [this](const QString& game_code, bool, int, const QString&) { on_cloud_sync_finished_(game_code); });
}

void DashboardView::on_lottery_data_updated_(const QString& game_code) {
    // Before the first load no card shows a game.
    if (!code_map_(ui->ComboBox)) return;
    bool followed = false;
    if (game_code == get_sync_game_code_() || game_code == _get_current_game_code()) {
        updated_games_.insert(game_code);
        followed = true;
    }
    if (game_code == shown_omission_game_()) {
        omission_updated_games_.insert(game_code);
        followed = true;
    }
    if (followed) start_following_();
}

void DashboardView::on_cloud_sync_finished_(const QString& game_code) {
    if (!code_map_(ui->ComboBox_2) || game_code != shown_omission_game_()) return;
    omission_updated_games_.insert(game_code);
    start_following_();
}

void DashboardView::start_following_() {
    // One follow at a time; draws announced meanwhile are read by its next round.
    if (following_draws_) return;
    following_draws_ = true;
    // The announcing hub still holds its save lock: the reads start at the next turn.
    tasks_
        .start([this] { return follow_draw_updates_async_(); }, QStringLiteral("dashboard_follow_draws"),
               /*soon=*/true)
        .add_done_callback([this, alive = tasks_.alive()] {
            if (alive) following_draws_ = false;
        });
}

async_core::Task<> DashboardView::follow_draw_updates_async_() {
    while (!updated_games_.isEmpty() || !omission_updated_games_.isEmpty()) {
        const QSet<QString> games = std::exchange(updated_games_, {});
        const QSet<QString> table_games = std::exchange(omission_updated_games_, {});
        try {
            if (!games.isEmpty()) co_await follow_cards_(games);
            // Quietly: a draw a minute would otherwise bring a bar a minute.
            if (const QString table_game = shown_omission_game_(); table_games.contains(table_game))
                co_await follow_omission_table_(table_game);
        } catch (const std::exception& e) {
            kLog.error("跟随开奖数据更新失败: " + std::string(e.what()), true);
        }
    }
}

async_core::Task<> DashboardView::follow_cards_(QSet<QString> games) {
    const QString status_game = get_sync_game_code_();
    if (games.contains(status_game)) {
        const DashboardData data = co_await tasks_.alive(dashboard_service->get_dashboard_data(status_game));
        if (status_game == get_sync_game_code_()) _update_sync_status_display(data);
    }
    const QString current_game = _get_current_game_code();
    if (!games.contains(current_game)) co_return;
    const std::optional<LatestLotteryInfo> info =
        co_await tasks_.alive(dashboard_service->get_latest_lottery_info(current_game));
    if (current_game != _get_current_game_code()) co_return;
    if (info) {
        _update_current_info_display(*info);
    } else {
        // Its draws were cleared: no draw of the game is left to show.
        _update_current_info_display(LatestLotteryInfo{.game_code = current_game});
        ui->PushButton_7->setText(QStringLiteral("--:--"));
    }
}

async_core::Task<> DashboardView::follow_omission_table_(QString game_code) {
    // A cleared game has no draws to count: its table empties, as a refresh would leave it.
    const int count = co_await tasks_.alive(dashboard_service->lottery_repository->get_count(game_code));
    std::vector<OmissionStatsRow> rows;
    if (count > 0) rows = co_await current_omission_rows_(game_code);
    if (game_code == shown_omission_game_()) _update_omission_table(rows);
}
