// The first load, the monitoring switch, the statistics cards with the manual
// refresh, and the notification settings drawer of the monitoring page.

#include "src/application/game_data/game_data_service.h"
#include "src/application/notification/notification_service.h"
#include "src/application/position/position_service.h"
#include "src/presentation/ui/components/notice_settings_drawer.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/flyout.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/views/notice_view/notice_view.h"
#include "src/presentation/ui/views/notice_view/notice_view_form.h"
#include "src/presentation/ui/views/notice_view/notice_view_log.h"

using notice_view::kLog;

namespace {
// Loads the page's data, switches monitoring on and off, fills the four cards and applies saved
// settings. The first load seeds the presets if the store is empty, then loads the list and starts
// monitoring, so the switch is on without a click when there are active conditions. The coroutines
// catch standard exceptions themselves and log them, which lets a caller go on to its next step.
// _is_monitoring, the notification service's enabled state and the button caption have to change
// together, and start and stop both set all three.
QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }
}  // namespace

// ------------------------------------------------------------------ first load

async_core::Task<> NoticeWidget::init_preset_and_load_tasks_async_() {
    // Runs its steps in a fixed order: positions, presets, list, monitoring. A failure in loading
    // the list is handled inside that call, so monitoring is still started after it.
    bool failed = false;
    try {
        // The position service has to finish initialising before _load_positions runs on the next
        // line.
        co_await tasks_.alive(position_service->initialize());
        _load_positions();
        const int count = co_await tasks_.alive(omission_monitor_service->get_conditions_count());
        QStringList game_codes;
        for (const GameEntry& game : game_data_service->get_available_games())
            if (!game.game_code.isEmpty()) game_codes << game.game_code;
        if (game_codes.isEmpty()) {
            kLog.warning("未获取到可用彩种列表，跳过预设初始化");
        } else if (count <= 0) {
            // Presets are created only when the store holds no conditions at all. With even one
            // condition present this is skipped, so presets missing for a single game are not
            // added here.
            kLog.info("数据库为空，首次为所有彩种初始化内置遗漏预设: " + QString::number(game_codes.size()) + " 个");
            _show_message(QStringLiteral("正在初始化所有彩种内置遗漏预设..."));
            const OrderedMap<QString, int> added =
                co_await tasks_.alive(omission_monitor_service->ensure_preset_conditions_for_games(game_codes));
            int sum = 0;
            // The result maps a game code to the number of conditions added for it; two games with
            // 12 and 8 give a total of 20 in the message.
            for (const auto& [code, n] : added) sum += n;
            _show_message(QStringLiteral("成功初始化所有彩种内置预设（新增 ") + QString::number(sum) +
                          QStringLiteral(" 条）"));
        } else {
            kLog.info("数据库已有 " + QString::number(count) + " 个监听条件，跳过打开页面时的全量预设补齐");
        }
        co_await load_monitoring_tasks_async_();
        co_await start_monitoring_async_();
    } catch (const std::exception& e) {
        kLog.error("初始化预设失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("初始化失败: ") + error_text(e), false);
        // C++ doesn't allow co_await inside a catch block, so the failure is noted in a flag and
        // the list is loaded after the handler has ended.
        failed = true;
    }
    // The list still loads; monitoring stays off.
    if (failed) co_await load_monitoring_tasks_async_();
}

// Flushes the pending updates first, then fills the list and last the cards. If the list fails the
// cards are not read, and the error is shown to the user.
async_core::Task<> NoticeWidget::load_monitoring_tasks_async_() {
    try {
        _schedule_pending_updates_flush();
        co_await _apply_filters_async(true);
        const ConditionStatistics stats = co_await tasks_.alive(omission_monitor_service->get_statistics());
        // Every card from the store, so a row action leaves the error and hit figures standing.
        _update_statistics(stats.total, stats.active, stats.inactive_conditions, stats.today_alerts);
        kLog.info("监听任务加载完成: " + QString::number(stats.total) + " 个任务");
    } catch (const std::exception& e) {
        kLog.error("加载监听任务失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("加载失败: ") + error_text(e), false);
    }
}

// ------------------------------------------------------------------ monitoring switch

async_core::Task<> NoticeWidget::toggle_monitoring_async_() {
    if (_is_monitoring)
        co_await stop_monitoring_async_();
    else
        co_await start_monitoring_async_();
}

// Turns monitoring on if at least one condition is active. Two flags keep a second call out:
// _is_monitoring once it runs, and starting_monitoring_ during the wait for the count, when
// _is_monitoring is still false.
async_core::Task<> NoticeWidget::start_monitoring_async_() {
    if (_is_monitoring) {
        kLog.info("监听已在运行中");
        co_return;
    }
    if (starting_monitoring_) {
        kLog.info("监听正在启动中");
        co_return;
    }
    starting_monitoring_ = true;
    // Clears the flag on every way out, including the early return when nothing is active. The
    // token is captured by value because the page may be gone when the coroutine frame is
    // destroyed, and then the member must not be touched.
    ScopeExit busy([this, alive = tasks_.alive()] {
        if (alive) starting_monitoring_ = false;
    });
    // Read before anything changes, so that a failed start can put the service back as it was,
    // which need not be off.
    const bool service_was_enabled = notification_service->is_enabled();
    try {
        ConditionFilter active;
        active.is_active = true;
        const int count = co_await tasks_.alive(omission_monitor_service->get_conditions_count(active));
        if (count <= 0) {
            _show_message(QStringLiteral("没有启用的监听任务"), false);
            co_return;
        }
        _is_monitoring = true;
        notification_service->set_enabled(true);
        ui->startMonitorBtn->setText(QStringLiteral("停止监听"));
        kLog.info("开始监听 " + QString::number(count) + " 个任务");
        _show_message(QStringLiteral("已开始监听 ") + QString::number(count) + QStringLiteral(" 个任务"));
        // This call catches its own standard exceptions, so a failed read of the cards is logged
        // and doesn't undo the start that has just succeeded.
        co_await update_statistics_from_db_async_();
    } catch (const std::exception& e) {
        kLog.error("开始监听失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("开始监听失败: ") + error_text(e), false);
        // A start that failed leaves monitoring as it was: off.
        _is_monitoring = false;
        notification_service->set_enabled(service_was_enabled);
        ui->startMonitorBtn->setText(QStringLiteral("开始监听"));
    }
}

// Changes the same three things as the start does. The flag goes first, so an alert handled after
// this point is dropped even if a later step throws. There is nothing to wait for; it is a
// coroutine so that the toggle can await it like the start.
async_core::Task<> NoticeWidget::stop_monitoring_async_() {
    try {
        _is_monitoring = false;
        notification_service->set_enabled(false);
        ui->startMonitorBtn->setText(QStringLiteral("开始监听"));
        kLog.info("停止监听");
        _show_message(QStringLiteral("已停止监听"));
    } catch (const std::exception& e) {
        kLog.error("停止监听失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("停止监听失败: ") + error_text(e), false);
    }
    co_return;
}

// ------------------------------------------------------------------ statistics cards and manual refresh

void NoticeWidget::_update_statistics(int total, int running, int error, int hit) {
    ui->StrongBodyLabel->setText(QString::number(total));
    ui->StrongBodyLabel_2->setText(QString::number(running));
    ui->StrongBodyLabel_3->setText(QString::number(error));
    ui->StrongBodyLabel_4->setText(QString::number(hit));
}

// Reads the figures and writes them to the cards. On failure the cards keep their old values and
// only the log tells of it, since this also runs in the background after signals.
async_core::Task<> NoticeWidget::update_statistics_from_db_async_() {
    try {
        const ConditionStatistics stats = co_await tasks_.alive(omission_monitor_service->get_statistics());
        _update_statistics(stats.total, stats.active, stats.inactive_conditions, stats.today_alerts);
    } catch (const std::exception& e) {
        kLog.error("更新统计失败: " + std::string(e.what()), true);
    }
}

async_core::Task<> NoticeWidget::on_manual_refresh_clicked_async_() {
    // Disabled for the whole run, so a second click can't start another refresh while this one is
    // waiting.
    _refresh_btn->setEnabled(false);
    _refresh_btn->setText(QStringLiteral("刷新中..."));
    // Brings the button back on success and on failure alike. If the page has gone in the meantime
    // the button is left alone.
    ScopeExit restore([this, alive = tasks_.alive()] {
        if (!alive) return;
        _refresh_btn->setEnabled(true);
        _refresh_btn->setText(QStringLiteral("刷新数据"));
    });
    try {
        _schedule_pending_updates_flush();
        co_await _apply_filters_async(false, false, false);
        co_await update_statistics_from_db_async_();
        _show_message(QStringLiteral("数据已刷新"));
        kLog.info("手动刷新表格完成");
    } catch (const std::exception& e) {
        kLog.error("手动刷新失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("刷新失败: ") + error_text(e), false);
    }
}

// ------------------------------------------------------------------ settings drawer

void NoticeWidget::_show_settings_drawer() {
    try {
        // The unique_ptr owns the drawer while it is being set up, so an exception in these steps
        // frees it. release() then gives it up to the flyout call.
        auto drawer = std::make_unique<NoticeSettingsDrawer>();
        drawer->set_games(game_data_service->get_available_games());
        drawer->set_settings(_settings);
        connect(drawer.get(), &NoticeSettingsDrawer::settingsSaved, this,
                [this](const NoticeSettings& settings) { _on_settings_saved(settings); });
        connect(drawer.get(), &NoticeSettingsDrawer::settingsCancelled, this, [] { kLog.info("设置已取消"); });
        Flyout::make(drawer.release(), ui->batchSetBtn, this, FlyoutAnimationType::SLIDE_LEFT);
        kLog.info("显示设置抽屉");
    } catch (const std::exception& e) {
        kLog.error("显示设置抽屉失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("显示设置失败: ") + error_text(e), false);
    }
}

void NoticeWidget::_on_settings_saved(const NoticeSettings& settings) {
    // The page takes the new settings before the service does. If the service throws, the error is
    // logged and the page still works with them, for example with the new message template for
    // alert bars.
    _settings = settings;
    try {
        notification_service->update_settings(settings.to_config());
    } catch (const std::exception& e) {
        kLog.error("同步设置到通知服务失败: " + std::string(e.what()), true);
    }
    // The game combo box is rebuilt before the filter pass is scheduled, so the pass comes after
    // any change to the choice of games.
    _reload_game_type_combo();
    _schedule_apply_filters();
    _show_message(QStringLiteral("设置已保存"));
    kLog.info("设置已保存: " + settings.to_text());
}
