// The sync-status card, "全部同步" and the full refresh of the page.

#include "src/core/game_name_mapper.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_log.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"
#include "ui_dashboard_form.h"

using dashboard_view::kLog;

namespace {
// Everything except "normal" and "error" reads as unknown, including the "unknown" that
// _update_sync_status_display puts in for an empty status.
QString status_text(const QString& sync_status) {
    if (sync_status == QLatin1String("normal")) return QStringLiteral("正常");
    if (sync_status == QLatin1String("error")) return QStringLiteral("异常");
    return QStringLiteral("未知");
}
}  // namespace

// Writes the status card from one set of data without checking whose it is. Callers that awaited
// the data compare its game with the combo box first, or a slow answer would overwrite the card of
// a newer choice.
void DashboardView::_update_sync_status_display(const DashboardData& dashboard_data) {
    try {
        const QString status =
            dashboard_data.sync_status.isEmpty() ? QStringLiteral("unknown") : dashboard_data.sync_status;
        kLog.debug("同步状态: " + status + ", 总数: " + QString::number(dashboard_data.total_count));
        ui->PushButton_2->setText(game_name_mapper().get_name(dashboard_data.game_code));
        ui->PushButton_3->setText(status_text(status));
        // A game without a latest draw shows dashes for its period.
        const QString period =
            dashboard_data.latest_lottery ? dashboard_data.latest_lottery->period : QStringLiteral("--");
        ui->PushButton_4->setText(QStringLiteral("最新期号：") + period);
        // A count that could not be read is no count of 0.
        const bool read = status != QLatin1String("error");
        ui->HyperlinkButton->setText(read ? "今日同步：" + QString::number(dashboard_data.today_sync_count) + "次"
                                          : QStringLiteral("今日同步：--"));
    } catch (const std::exception& e) {
        kLog.error("更新同步状态显示失败: " + std::string(e.what()), true);
    }
}

// The name is only checked and logged; the code that counts comes from the combo box. It is read
// again after the await, and data for a game no longer chosen is dropped.
async_core::Task<> DashboardView::on_sync_game_changed_async_(QString game_name) {
    if (game_name.isEmpty()) co_return;
    const QString code = game_name_mapper().get_code(game_name).value_or(game_name);
    kLog.debug("同步游戏变化: " + game_name + " -> " + code);
    const QString game_code = get_sync_game_code_();
    const DashboardData data = co_await tasks_.alive(dashboard_service->get_dashboard_data(game_code));
    if (game_code == get_sync_game_code_()) _update_sync_status_display(data);
}

// Syncs the listed games, reports the totals and then refreshes the cards. The button stays
// disabled and _refreshing stays set through that last refresh too, because it is awaited inside
// the same scope.
async_core::Task<> DashboardView::sync_all_games_async_() {
    // The flag is tested and set with no await in between, so a second start on the same thread
    // finds it set and leaves.
    if (_refreshing) co_return;
    _refreshing = true;
    ui->PushButton->setEnabled(false);
    ui->PushButton->setText(QStringLiteral("同步中..."));
    // Runs on every way out: the early returns, an exception and the normal end. The page may be
    // gone by then, so the captured alive state is tested before any member or widget is touched.
    const ScopeExit restore([this, alive = tasks_.alive()] {
        if (!alive) return;
        _refreshing = false;
        ui->PushButton->setEnabled(true);
        ui->PushButton->setText(QStringLiteral("全部同步"));
    });
    try {
        const std::optional<QStringList> listed = co_await tasks_.alive(dashboard_service->get_game_list());
        // No value means the list could not be read, while an empty list means there are no games.
        // The two get different messages.
        if (!listed) {
            _show_message(unreadable_(QStringLiteral("读取游戏列表失败")), false);
            co_return;
        }
        const QStringList& game_codes = *listed;
        if (game_codes.isEmpty()) {
            _show_message(QStringLiteral("没有可同步的游戏"), false);
            co_return;
        }
        const GameSyncResults results = co_await tasks_.alive(dashboard_service->sync_all_games(game_codes, 10));
        int succeeded = 0;
        qint64 total = 0;
        // Failed games add nothing to the total but stay in the denominator. With five games, one
        // failing and four bringing 30 draws each, the message says 4/5 and 120.
        for (const auto& [code, result] : results) {
            if (!result.success) continue;
            ++succeeded;
            total += result.count;
        }
        // One successful game is enough for a success bar; with none it is a warning.
        _show_message("同步完成: 成功 " + QString::number(succeeded) + "/" + QString::number(game_codes.size()) +
                          ", 共 " + QString::number(total) + " 条数据",
                      succeeded > 0);
        co_await refresh_all_data_async_();
    } catch (const std::exception& e) {
        kLog.error("同步失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("同步失败: ") + QString::fromStdString(e.what()), false);
    }
}

// Refreshes the status card, the current draw and the omission table one after the other. An
// exception is logged and skips the steps still to come, while cards already updated keep their
// new figures.
async_core::Task<> DashboardView::refresh_all_data_async_() {
    try {
        // initial_load_async_ sets the current game before it calls this. Without one there is
        // nothing to refresh, as when the game list was empty or unreadable.
        if (!_current_game_code || _current_game_code->isEmpty()) {
            kLog.warning("当前游戏代码为空，无法刷新数据");
            co_return;
        }
        kLog.info("开始刷新所有数据: " + *_current_game_code);

        // Each card shows the game of its own combo box.
        const QString status_game = get_sync_game_code_();
        const DashboardData dashboard_data = co_await tasks_.alive(dashboard_service->get_dashboard_data(status_game));
        // The combo box may have moved on during the await; the task started by that change then
        // brings the right data.
        if (status_game == get_sync_game_code_()) _update_sync_status_display(dashboard_data);

        const QString current_game = _current_game_code.value_or(QString());
        const std::optional<LatestLotteryInfo> info =
            co_await tasks_.alive(dashboard_service->get_latest_lottery_info(current_game));
        // Without draw information the card keeps the texts it has, and only the log tells.
        if (info)
            _update_current_info_display(*info);
        else
            kLog.warning("游戏 " + current_game + " 没有开奖信息");

        const QString omission_game = _get_omission_game_code();
        // The draw count comes with the status card's data when both show one game.
        int stored = dashboard_data.total_count;
        if (omission_game != status_game)
            stored = co_await tasks_.alive(dashboard_service->lottery_repository->get_count(omission_game));
        // Counted afresh: the figures stored at an earlier start or refresh know
        // none of the draws since. Without draws nothing is shown, as when the
        // table follows a draw or a sync.
        std::vector<OmissionStatsRow> rows;
        // With no stored draws the count is skipped and rows stays empty, which makes the update
        // below clear the table.
        if (stored > 0) rows = co_await current_omission_rows_(omission_game);
        if (omission_game == _get_omission_game_code()) _update_omission_table(rows);
        kLog.info("刷新所有数据完成: " + current_game + ", 遗漏数据: " + QString::number(rows.size()) + "条");
    } catch (const std::exception& e) {
        kLog.error("刷新所有数据失败: " + std::string(e.what()), true);
    }
}
