// Loading the newest draw of every shown game, the refresh and the live
// updates from the signal bus.

#include "src/application/draws/lottery_data_hub.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/views/auto_lottery_view/auto_lottery_view.h"
#include "src/presentation/ui/views/auto_lottery_view/auto_lottery_view_log.h"
#include "src/presentation/ui/views/auto_lottery_view/lottery_status_card.h"
#include "src/presentation/ui/views/page_bar.h"

using auto_lottery_view::kLog;

namespace {
// Has the same keys as shown_draw(), so a card can be given either map.
QVariantMap placeholder_draw() {
    const QString none = QStringLiteral("--");
    return {{QStringLiteral("period"), none}, {QStringLiteral("numbers"), none}, {QStringLiteral("open_time"), none}};
}

QVariantMap shown_draw(const LotteryData& draw) {
    return {{QStringLiteral("period"), draw.period},
            {QStringLiteral("numbers"), draw.numbers},
            {QStringLiteral("open_time"), draw.open_time}};
}
}  // namespace

// Each read is awaited before the next begins. The inner try keeps one game's error from stopping
// the games after it.
async_core::Task<> AutoLotteryView::_load_initial_data() {
    const PageTasks::Alive alive = tasks_.alive();
    try {
        kLog.info("开始加载初始开奖数据...");
        // The keys are copied first, so the loop holds no iterator into lottery_cards while the
        // coroutine is suspended.
        const std::vector<QString> codes = lottery_cards.keys();
        for (const QString& code : codes) {
            try {
                const std::optional<LotteryData> latest =
                    co_await tasks_.alive(lottery_hub->newest_draw(code, LotteryDataHub::CacheUse::Skip));
                // Dereferenced without a test because the code is one of the map's own keys, and
                // cards stay in the map once the constructor has added them.
                LotteryStatusCard* card = *lottery_cards.find(code);
                if (latest) {
                    card->update_lottery_data(shown_draw(*latest));
                    kLog.info("加载初始数据成功: " + code + " - " + latest->period);
                } else {
                    card->update_lottery_data(placeholder_draw());
                    kLog.warning("数据库中没有开奖数据: " + code);
                }
            } catch (const std::exception& e) {
                // With the page gone the whole load ends here; going on to the next game would
                // touch the destroyed view.
                if (!alive) co_return;
                kLog.error("加载游戏 " + code + " 初始数据失败: " + QString::fromUtf8(e.what()));
            }
        }
        kLog.info("初始开奖数据加载完成");
    } catch (const std::exception& e) {
        kLog.error(std::string("加载初始数据失败: ") + e.what(), true);
    }
}

// Its catch handles only what escapes _load_initial_data(), which logs the errors of single games
// itself.
async_core::Task<> AutoLotteryView::_on_refresh_clicked() {
    const PageTasks::Alive alive = tasks_.alive();
    try {
        show_bar(this, InfoBar::Kind::Info, QStringLiteral("刷新"), QStringLiteral("正在刷新开奖数据..."), 2000,
                 InfoBarPosition::TOP_RIGHT);
        // Waiting here keeps the second bar from appearing before the load has gone through all
        // the cards.
        co_await tasks_.alive(_load_initial_data());
        show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), QStringLiteral("开奖数据已刷新"), 2000,
                 InfoBarPosition::TOP_RIGHT);
    } catch (const std::exception& e) {
        // Must come before show_bar(), which is given this view.
        if (!alive) co_return;
        kLog.error(std::string("刷新失败: ") + e.what());
        show_bar(this, InfoBar::Kind::Error, QStringLiteral("错误"),
                 QStringLiteral("刷新失败: ") + QString::fromUtf8(e.what()), 3000, InfoBarPosition::TOP_RIGHT);
    }
}

// Handled at once, without a task: the rows arrive with the signal, so nothing has to be read or
// awaited.
void AutoLotteryView::_on_lottery_data_updated_signal(const QString& game_code, const QList<LotteryData>& data_list) {
    _on_lottery_data_updated(game_code, data_list);
}

void AutoLotteryView::_on_lottery_data_updated(const QString& game_code, const QList<LotteryData>& data_list) {
    try {
        if (game_code.isEmpty()) return;
        // find() gives a pointer to the stored card pointer, or null for a game without a card,
        // whose draws are ignored.
        LotteryStatusCard** card = lottery_cards.find(game_code);
        if (!card) return;
        // The rows come newest first; none after the draws were cleared.
        (*card)->update_lottery_data(data_list.isEmpty() ? placeholder_draw() : shown_draw(data_list.front()));
    } catch (const std::exception& e) {
        kLog.error(std::string("处理开奖数据更新失败: ") + e.what());
    }
}
