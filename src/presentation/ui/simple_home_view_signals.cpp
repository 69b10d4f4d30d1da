// Live draws from the signal bus for the selected game, and the draw balloon.

#include "src/core/signals/signal_bus.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/source_clock.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/simple_home_view_log.h"
#include "src/presentation/ui/xml/simple_home_ui.h"

using simple_home::code_text;
using simple_home::kLog;

// With this as the receiver, Qt drops the connections when the view is destroyed.
void SimpleHomeView::_connect_signal_bus() {
    connect(&signalBus(), &SignalBus::lottery_data_updated, this, &SimpleHomeView::_on_lottery_data_updated_signal);
    connect(&signalBus(), &SignalBus::sync_completed, this, &SimpleHomeView::_on_sync_completed_signal);
    connect(&signalBus(), &SignalBus::sync_failed, this, &SimpleHomeView::_on_sync_failed_signal);
    kLog.info("已连接统一信号总线");
}

void SimpleHomeView::_on_lottery_data_updated_signal(const QString& game_code, const QList<LotteryData>& data_list) {
    // The announcing hub still holds its save lock: the reload starts at the next turn.
    const bool cleared = data_list.isEmpty();
    // The lambda copies game_code because the task outlives the signal's arguments. Of the list
    // only its emptiness is kept, as the reload reads the rows from the database.
    tasks_.start([this, game_code, cleared] { return _lottery_data_updated(game_code, cleared); },
                 QStringLiteral("home_draw_update"), true);
}

// The code is taken by value so that the coroutine's frame owns it across the co_await.
async_core::Task<> SimpleHomeView::_lottery_data_updated(QString game_code, bool cleared) {
    // The selection is compared when the task runs, so a game switched after the signal counts.
    // With no game selected the update is ignored too.
    if (!current_game || game_code != *current_game) {
        kLog.debug("忽略其他游戏的更新信号: " + game_code.toStdString() + ", 当前游戏: " + code_text(current_game));
        co_return;
    }
    if (cleared) {
        // The game's stored draws were deleted: nothing to show and no draw to
        // announce; fetching them back at once would undo the user's clearing.
        _show_error_state();
        announced_draw_.clear();  // the draws that come back are told again
        kLog.info("开奖数据已清空，界面已刷新: " + game_code.toStdString());
        co_return;
    }
    kLog.info("Received lottery update signal: " + game_code.toStdString() + ", reloading latest data from db");
    // Held in the coroutine's frame, so the catch below can ask whether the page still exists
    // without touching the view.
    const PageTasks::Alive alive = tasks_.alive();
    try {
        // The notification takes its text from the labels, so it has to wait until the load has
        // filled them.
        co_await tasks_.alive(_load_latest_data(false, false));
        kLog.info("信号触发数据刷新完成: " + game_code.toStdString());
        _send_draw_notification(game_code);
    } catch (const std::exception& e) {
        if (!alive) co_return;
        kLog.error(std::string("处理开奖数据更新信号失败: ") + e.what(), true);
    }
}

// True at most once in a row for the same draw, because a true answer also stores it in
// announced_draw_. The key joins game, period and numbers: game A, period 101 and balls 1 to 5
// give "A|101|1|2|3|4|5". Changed numbers for the same period therefore count as news.
bool SimpleHomeView::shown_draw_is_news_(const QString& game_code) {
    // A draw listed before its time is told once its time has come (its numbers may change till then).
    const QDateTime drawn = beijing_time::parse(ui->OpenTime->text());
    // Returning before announced_draw_ is written leaves an early draw free to be told by a later
    // call. A time that cannot be parsed holds nothing back.
    if (drawn.isValid() && source_clock().now() < drawn) return false;
    QString shown = game_code + u'|' + ui->num7->text();
    for (const QLabel* ball : {ui->num1, ui->num2, ui->num3, ui->num4, ui->num5}) shown += u'|' + ball->text();
    if (shown == announced_draw_) return false;
    announced_draw_ = shown;
    return true;
}

void SimpleHomeView::_send_draw_notification(const QString& game_code) {
    // Errors end here, so the caller does not log a failed notification as a failed reload.
    try {
        const UserSettings::Json enabled =
            get_user_settings().get(QStringLiteral("notification.draw_notify_enabled"), true);
        // Tested before shown_draw_is_news_(), which would otherwise mark the draw as told while
        // notifications are off.
        if (!settings_truthy(enabled)) {
            kLog.debug("Draw notification disabled, skip sending");
            return;
        }
        if (!shown_draw_is_news_(game_code)) {
            kLog.debug("开奖已通知过或开奖时间未到，不再通知: " + game_code.toStdString());
            return;
        }
        // A game missing from the list is announced under its code.
        const QString* name = games.find(game_code);
        const QString title = (name ? *name : game_code) + QStringLiteral(" 开奖通知");
        QStringList numbers;
        QLabel* balls[] = {ui->num1, ui->num2, ui->num3, ui->num4, ui->num5};
        for (QLabel* ball : balls) {
            const QString text = ball->text();
            // Balls without a number are left out of the list: "1", "2", "-", "4", "5" become
            // "1,2,4,5".
            if (text != QStringLiteral("-") && !text.isEmpty()) numbers << text;
        }
        const QString message = QStringLiteral("第") + ui->num7->text() + QStringLiteral("期 | ") +
                                ui->OpenTime->text() + QStringLiteral("\n开奖号码: ") + numbers.join(QLatin1Char(','));
        Q_EMIT signalBus().show_system_notification(title, message);
        kLog.info("已发送开奖系统通知: " + title.toStdString() + " - " + message.toStdString());
    } catch (const std::exception& e) {
        kLog.error(std::string("发送开奖系统通知失败: ") + e.what(), true);
    }
}

void SimpleHomeView::_on_sync_completed_signal(const QString& game_code, int count) {
    kLog.debug("同步完成信号: " + game_code.toStdString() + ", 数量: " + std::to_string(count));
}

void SimpleHomeView::_on_sync_failed_signal(const QString& game_code, const QString& error) {
    kLog.warning("同步失败信号: " + game_code.toStdString() + ", 错误: " + error.toStdString());
}
