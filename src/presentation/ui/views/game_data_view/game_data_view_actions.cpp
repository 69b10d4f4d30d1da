// Which game the page shows and when it is brought up to date: the game list,
// a change of game, refresh, sync, live updates and the way home.

#include "src/application/game_data/game_data_service.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/fluent_window.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/views/game_data_view/game_data_view.h"
#include "src/presentation/ui/views/game_data_view/game_data_view_log.h"
#include "src/presentation/ui/views/page_bar.h"

#include <QSignalBlocker>

using game_data_view::kLog;

namespace {
// Handlers that decide which game is on show and when its draws are read again. Those that load
// first settle the shared state, that is current_game_code, _current_page and the count, and only
// then ask for a load, so the load sees the new values. A change of game and news about the
// current game go through _schedule_load_data, which replaces a load still running; refresh and
// sync await _load_data themselves. News about another game is ignored, and the way home touches
// only the main window.
const QString kDashboard = QStringLiteral("DashboardView");

// False both before a game is chosen and when the combo item carried no code, since toString()
// then yields an empty string.
bool has_game(const std::optional<QString>& code) { return code && !code->isEmpty(); }
}  // namespace

void GameDataView::_load_games() {
    try {
        const std::vector<GameEntry> games = game_data_service->get_available_games();
        {
            // addItem can announce a new selection before setItemData has stored the code, so the
            // combo stays silent while it is filled.
            const QSignalBlocker blocker(game_combo);
            game_combo->clear();
            for (const GameEntry& game : games) {
                const int index = game_combo->count();
                game_combo->addItem(game.game_name);
                game_combo->setItemData(index, game.game_code);
            }
        }
        if (games.empty()) return;
        game_combo->setCurrentIndex(0);
        // Set directly, so the first game takes effect even if selecting index 0 sends no change
        // signal.
        current_game_code = game_combo->itemData(0).toString();
        _current_page = 1;
        invalidate_count_();
        _schedule_load_data();
    } catch (const std::exception& e) {
        kLog.error(std::string("加载游戏列表失败: ") + e.what());
    }
}

void GameDataView::_on_game_changed(const QString& game_name) {
    if (game_name.isEmpty()) return;
    // The code is read from the selected item's data; the name passed in only shows that something
    // is selected.
    const int index = game_combo->currentIndex();
    if (index < 0) return;
    current_game_code = game_combo->itemData(index).toString();
    _current_page = 1;
    invalidate_count_();
    _schedule_load_data();
}

async_core::Task<> GameDataView::_on_refresh_clicked() {
    if (!has_game(current_game_code)) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("请先选择游戏"), 2000,
                 InfoBarPosition::TOP_RIGHT);
        co_return;
    }
    // _load_data keeps its total while game and generation still match, so the count has to be
    // dropped before the load.
    invalidate_count_();
    co_await _load_data();
}

// Runs the sync with the button disabled, then reloads. A false result and an exception both end
// in an error bar, and the table keeps the rows it had.
async_core::Task<> GameDataView::_on_sync_clicked() {
    if (!has_game(current_game_code)) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("请先选择游戏"), 2000,
                 InfoBarPosition::TOP_RIGHT);
        co_return;
    }
    const PageTasks::Alive alive = tasks_.alive();
    // Idle again on every way out: success, failure or cancellation.
    auto idle = [this, alive] {
        if (!alive) return;
        progress_bar->hide();
        sync_btn->setEnabled(true);
    };
    progress_bar->show();
    sync_btn->setEnabled(false);
    try {
        const bool ok = co_await tasks_.alive(game_data_service->sync_game_data(*current_game_code, 100));
        if (ok) {
            show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), QStringLiteral("数据同步成功"), 2000,
                     InfoBarPosition::TOP_RIGHT);
            invalidate_count_();
            co_await _load_data();
        } else {
            show_bar(this, InfoBar::Kind::Error, QStringLiteral("失败"), QStringLiteral("数据同步失败"), 2000,
                     InfoBarPosition::TOP_RIGHT);
        }
    } catch (const async_core::TaskCancelled&) {
        // Rethrown after the controls are restored, so the task still ends as cancelled instead of
        // as finished.
        idle();
        throw;
    } catch (const std::exception& e) {
        if (alive) {
            kLog.error(std::string("同步数据失败: ") + e.what());
            show_bar(this, InfoBar::Kind::Error, QStringLiteral("错误"),
                     QStringLiteral("同步失败: ") + QString::fromUtf8(e.what()), 3000, InfoBarPosition::TOP_RIGHT);
        }
    }
    idle();
}

void GameDataView::_on_home_clicked() {
    try {
        auto* main_window = qobject_cast<FluentWindow*>(window());
        if (!main_window || !main_window->navigationInterface()) {
            kLog.warning("无法找到主窗口的导航接口");
            return;
        }
        // Looked up by object name. The navigation entry is selected below even when no such
        // widget is found.
        if (QWidget* dashboard = main_window->findChild<QWidget*>(kDashboard)) main_window->switchTo(dashboard);
        main_window->navigationInterface()->setCurrentItem(kDashboard);
        kLog.info("导航到仪表盘");
    } catch (const std::exception& e) {
        kLog.error(std::string("导航到首页失败: ") + e.what());
    }
}

// The draws sent along are not used; the page reads its rows again through the service.
void GameDataView::_on_lottery_data_updated_signal(const QString& game_code, const QList<LotteryData>&) {
    _on_lottery_data_updated(game_code);
}

void GameDataView::_on_lottery_data_updated(const QString& game_code) {
    try {
        // The page number is kept, unlike on a change of game, so the reader stays in place;
        // _load_data pulls it back if the pages have become fewer.
        if (!current_game_code || game_code != *current_game_code) return;
        invalidate_count_();
        _schedule_load_data();
    } catch (const std::exception& e) {
        kLog.error(std::string("处理开奖数据更新失败: ") + e.what());
    }
}

void GameDataView::on_cloud_sync_finished_(const QString& game_code) {
    if (!current_game_code || game_code != *current_game_code) return;
    invalidate_count_();
    _schedule_load_data();
}
