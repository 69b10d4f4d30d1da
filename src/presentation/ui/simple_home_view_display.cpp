// Loading the newest stored draw of the selected game and writing it into the
// form; the loading and error states; the first load and the refresh button.

#include "src/application/auto_lottery/auto_lottery_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/simple_home_view_log.h"
#include "src/presentation/ui/xml/simple_home_ui.h"

#include <QHBoxLayout>

using simple_home::code_text;
using simple_home::kLog;

namespace {

// Python's repr of a list of integers, as the log lines show them.
std::string repr_ints(const std::vector<int>& values) {
    // Goes through a QVariantList because py_repr is given a QVariant here.
    QVariantList items;
    for (int v : values) items << v;
    return py_repr(QVariant(items));
}

}  // namespace

void SimpleHomeView::_load_initial_lottery_data() {
    tasks_.start([this] { return initial_load_(); }, QStringLiteral("home_initial_load"), false);
}

// Waits for the start-up synchronisation of the current game, shows its newest stored draw, and
// then runs the ordinary load in any case. A failure or a false result in the first part only
// means that the ordinary load has to fill the form.
async_core::Task<> SimpleHomeView::initial_load_() {
    // Taken before the first wait: after each one the view may be gone, and this token can still
    // be asked when its members cannot.
    const PageTasks::Alive alive = tasks_.alive();
    bool shown = false;
    // The window's own sync queues behind the start-up synchronisation of every
    // game, which after a long pause may take a while; its game's is the one
    // that brings the newest draws.
    if (current_game && container.has("auto_lottery_service")) {
        // A copy, because the user may select another game during the wait.
        const QString code = *current_game;
        const std::shared_ptr<LotteryDataHub> hub = lottery_hub;
        _show_loading_state();
        try {
            LotteryScheduler& scheduler = *container.get<AutoLotteryService>("auto_lottery_service")->scheduler;
            if (co_await tasks_.alive(scheduler.wait_for_startup_sync(code))) {
                const std::optional<LotteryData> newest =
                    co_await tasks_.alive(hub->newest_draw(code, LotteryDataHub::CacheUse::Skip));
                // The draw belongs to the game that was waited for, so it is shown only if that
                // game is still selected.
                if (newest && current_game == code) {
                    _update_display(*newest);
                    shown = true;
                }
            }
        } catch (const std::exception& e) {
            if (!alive) co_return;
            kLog.error("加载开奖数据失败: " + code_text(current_game) + ", " + e.what(), true);
        }
    }
    // Once a draw is on display, the loading state is left out, so the sync does not blank the
    // numbers just shown.
    co_await _load_latest_data(true, !shown);
}

// Reads the newest stored draw, after a sync if sync_first is set. Exceptions derived from
// std::exception end here as the error state, so callers do not receive them.
async_core::Task<> SimpleHomeView::_load_latest_data(bool sync_first, bool show_loading) {
    const PageTasks::Alive alive = tasks_.alive();
    if (!current_game || current_game->isEmpty()) {
        kLog.warning("No selected game");
        _show_error_state();
        co_return;
    }
    // The hub outlives every load: keep it, not the window, across the awaits.
    const std::shared_ptr<LotteryDataHub> hub = lottery_hub;
    try {
        if (show_loading) _show_loading_state();
        kLog.info("加载最新开奖数据: " + code_text(current_game) + ", 同步优先: " + (sync_first ? "True" : "False"));
        if (sync_first) {
            kLog.info("先同步数据: " + code_text(current_game));
            const QString code = current_game.value_or(QString());
            co_await tasks_.alive(hub->sync_game(code, 5));
        }
        // Read again after the sync, because the selection may have changed meanwhile; the draw
        // looked up is then that of the game now selected.
        const QString code = current_game.value_or(QString());
        const std::optional<LotteryData> newest =
            co_await tasks_.alive(hub->newest_draw(code, LotteryDataHub::CacheUse::Skip));
        if (newest) {
            _update_display(*newest);
            kLog.info("成功加载开奖数据: " + code_text(current_game) + " - " + newest->period.toStdString());
        } else {
            kLog.warning("No lottery data in database: " + code_text(current_game) + ", try sync");
            // An empty store leads to one more attempt, this time with a sync. That inner call has
            // sync_first set, so it cannot recurse again and ends in the error state if there is
            // still no draw.
            if (!sync_first) {
                co_await _load_latest_data(true, false);
                co_return;
            }
            _show_error_state();
        }
    } catch (const std::exception& e) {
        // Without the view neither current_game nor the form may be touched, not even for the log
        // line.
        if (!alive) co_return;
        kLog.error("加载开奖数据失败: " + code_text(current_game) + ", " + e.what(), true);
        _show_error_state();
    }
}

// Writes the period, the time and all five balls on each call, so nothing of an earlier draw or
// state remains. An exception midway replaces the partly written form with the error state.
void SimpleHomeView::_update_display(const LotteryData& data) {
    try {
        const QString period = data.period.isEmpty() ? QStringLiteral("未知期号") : data.period;
        ui->num7->setText(period);
        kLog.debug("更新期号: " + period.toStdString());
        if (!data.open_time.isEmpty()) {
            ui->OpenTime->setText(data.open_time);
            kLog.debug("更新开奖时间: " + data.open_time.toStdString());
        } else {
            ui->OpenTime->setText(QStringLiteral("--"));
        }

        const std::vector<int> numbers = data.get_numbers_list();
        QStringList kept;
        for (int n : numbers) {
            // Only texts made of decimal digits count: a negative number is dropped.
            if (n >= 0) kept << QString::number(n);
        }
        QLabel* balls[] = {ui->num1, ui->num2, ui->num3, ui->num4, ui->num5};
        // Dropped numbers leave no gap: 3, -1, 7, 0, 9 shows as 3, 7, 0, 9 and a dash. Of six
        // numbers only the first five are shown. Both cases log the warning below.
        for (int i = 0; i < 5; ++i) balls[i]->setText(i < kept.size() ? kept[i] : QStringLiteral("-"));
        if (kept.size() != 5)
            kLog.warning("开奖号码数量异常: 期望5个，实际" + std::to_string(kept.size()) +
                         "个，原始数据: " + repr_ints(numbers));
        kLog.info("界面已更新 - 游戏: " + code_text(current_game) + ", 期号: " + period.toStdString() +
                  ", 时间: " + data.open_time.toStdString() + ", 号码: " + py_repr(QVariant(kept), PyQuote::Plain));
    } catch (const std::exception& e) {
        kLog.error(std::string("更新显示失败: ") + e.what(), true);
        _show_error_state();
    }
}

namespace {
// No draw on display: the period place shows "--" and the state takes the draw time's place.
void write_state(Ui_Form& ui, const QString& state) {
    ui.num7->setText(QStringLiteral("--"));
    ui.OpenTime->setText(state);
    QLabel* balls[] = {ui.num1, ui.num2, ui.num3, ui.num4, ui.num5};
    for (QLabel* ball : balls) ball->setText(QStringLiteral("-"));
}
}  // namespace

void SimpleHomeView::_show_loading_state() { write_state(*ui, QStringLiteral("加载中")); }

void SimpleHomeView::_show_error_state() { write_state(*ui, QStringLiteral("获取失败")); }

// Needs the finished form, since the button goes into the layout of frame04.
void SimpleHomeView::_setup_refresh_button() {
    refresh_btn = new ToolButton(FluentIcon::SYNC, ui->frame04);
    refresh_btn->setObjectName(QStringLiteral("refreshButton"));
    refresh_btn->setFixedSize(32, 32);
    refresh_btn->setToolTip(QStringLiteral("手动刷新当前彩种开奖数据"));
    refresh_btn->setStyleSheet(
        QStringLiteral("ToolButton {\n    background-color: transparent;\n    border: none;\n"
                       "    border-radius: 6px;\n}\n"
                       "ToolButton:hover {\n    background-color: rgba(0, 159, 170, 30);\n}\n"
                       "ToolButton:pressed {\n    background-color: rgba(0, 159, 170, 50);\n}"));
    auto* row = qobject_cast<QBoxLayout*>(ui->frame04->layout());
    // Thrown from within the constructor, so a form without this row layout yields no window at
    // all.
    if (!row) throw std::runtime_error("frame04 没有布局");
    const int index = row->indexOf(ui->SelectGamesBox);
    // Directly after the selector: at index 1 it puts the button at 2. If the selector is not an
    // item of this row, indexOf returns -1 and the button goes to the end.
    row->insertWidget(index >= 0 ? index + 1 : row->count(), refresh_btn);
}

void SimpleHomeView::_on_refresh_clicked() {
    // Started at once, so the button is disabled before any further click arrives.
    tasks_.start([this] { return _refresh(); }, QStringLiteral("home_refresh"), false);
}

async_core::Task<> SimpleHomeView::_refresh() {
    const PageTasks::Alive alive = tasks_.alive();
    kLog.info("手动刷新开奖数据: " + code_text(current_game));
    // Disabled until the load has ended, so clicks cannot start a second refresh alongside it.
    refresh_btn->setEnabled(false);
    try {
        co_await tasks_.alive(_load_latest_data(true));
        kLog.info("手动刷新完成: " + code_text(current_game));
    } catch (...) {
        // The button has to come back on this path too, but only while the view still exists. The
        // exception is passed on to whatever runs the task.
        if (alive) refresh_btn->setEnabled(true);
        throw;
    }
    refresh_btn->setEnabled(true);
}
