// New draws from the signal bus: the sync-status card and the current-draw
// card follow every announced save (and clearing) of the game each shows, so
// the page never shows two different newest draws of one game.

#include "src/core/signals/signal_bus.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_log.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"
#include "ui_dashboard_form.h"

using dashboard_view::kLog;

void DashboardView::subscribe_draw_updates_() {
    connect(&signalBus(), &SignalBus::lottery_data_updated, this,
            [this](const QString& game_code, const QList<LotteryData>&) { on_lottery_data_updated_(game_code); });
}

void DashboardView::on_lottery_data_updated_(const QString& game_code) {
    // Before the first load no card shows a game.
    if (!code_map_(ui->ComboBox)) return;
    if (game_code != get_sync_game_code_() && game_code != _get_current_game_code()) return;
    updated_games_.insert(game_code);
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
    while (!updated_games_.isEmpty()) {
        const QSet<QString> games = std::exchange(updated_games_, {});
        try {
            const QString status_game = get_sync_game_code_();
            if (games.contains(status_game)) {
                const DashboardData data = co_await tasks_.alive(dashboard_service->get_dashboard_data(status_game));
                if (status_game == get_sync_game_code_()) _update_sync_status_display(data);
            }
            const QString current_game = _get_current_game_code();
            if (games.contains(current_game)) {
                const std::optional<LatestLotteryInfo> info =
                    co_await tasks_.alive(dashboard_service->get_latest_lottery_info(current_game));
                if (current_game != _get_current_game_code()) continue;
                if (info) {
                    _update_current_info_display(*info);
                } else {
                    // Its draws were cleared: no draw of the game is left to show.
                    _update_current_info_display(LatestLotteryInfo{.game_code = current_game});
                    ui->PushButton_7->setText(QStringLiteral("--:--"));
                }
            }
        } catch (const std::exception& e) {
            kLog.error("跟随开奖数据更新失败: " + std::string(e.what()), true);
        }
    }
}
