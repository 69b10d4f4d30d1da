// The program's own composition: the real container, initialised on a
// temporary data folder with the draw-data API on the loopback, and the full
// window over the real page table. Every page is visited, offscreen on a
// 1366x768 screen (see CMakeLists.txt): the window fits the screen and every
// button of every page can be brought into view inside the window. With
// VK_UI_SNAPSHOT_DIR set, a picture of each is saved there.

#include "src/application/auto_lottery/auto_lottery_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/entry/composition_root.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/fluent/fluent.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/main_window_pages.h"
#include "src/presentation/ui/views/game_data_view/game_data_view.h"
#include "src/presentation/ui/views/page_tasks.h"
#include "tests/integration/app_world.h"
#include "tests/support/window_snapshot.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace {

// The nearest scroll area whose viewport holds `w`.
QScrollArea* scroll_host_of(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p->parentWidget()); area && area->viewport() == p) return area;
    return nullptr;
}

// The page's visible buttons that cannot be brought whole into the window by
// scrolling its host (or the page itself, where it scrolls): "name: where".
QStringList buttons_out_of_reach(MainWindow& window, QWidget* page) {
    QStringList out;
    const QRect inside = window.rect();
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->window() != &window) continue;
        QScrollArea* area = scroll_host_of(button);
        // Buttons in a list of their own (result cards, table cells) scroll with that list.
        if (area && area != page && area->widget() != page && !area->isAncestorOf(page)) continue;
        if (area) area->ensureWidgetVisible(button, 0, 0);
        QRect r(button->mapTo(&window, QPoint(0, 0)), button->size());
        QRect shown = inside;
        if (area) shown &= QRect(area->viewport()->mapTo(&window, QPoint(0, 0)), area->viewport()->size());
        if (!shown.contains(r))
            out << (button->objectName().isEmpty() ? button->text() : button->objectName()) + QStringLiteral(": ") +
                       QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    return out;
}

using AppPagesTest = app_test::AppWorld;
using app_test::kGames;

TEST_F(AppPagesTest, EveryPageOfTheFullWindowOpensOnTheInitialisedContainer) {
    EXPECT_TRUE(QFileInfo::exists(workdir.file(QStringLiteral("data/lottery.db"))))
        << "the store lives in the temporary data folder";
    // A history for every game, stored as a start-up synchronisation does.
    auto hub = container.get<LotteryDataHub>("lottery_hub");
    for (const QString& game : kGames) EXPECT_GT(test::run(hub->sync_game(game, 100, false)), 0) << game.toStdString();

    // The games the start-up enables for automatic draws (its scheduler stays off here).
    container.get<AutoLotteryService>("auto_lottery_service")->enabled_games = kGames;

    std::vector<MainWindowPage> pages = main_window_pages();
    std::erase_if(pages, [](const MainWindowPage& p) { return !p.factory; });
    ASSERT_FALSE(pages.empty());
    {
        MainWindow window(container);
        window.show();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        SCOPED_TRACE(QString("screen %1x%2").arg(available.width()).arg(available.height()).toStdString());
        EXPECT_TRUE(available.contains(window.frameGeometry())) << "the window fits the screen";
        for (NavigationItemPosition at : {NavigationItemPosition::TOP, NavigationItemPosition::BOTTOM})
            for (const QString& key : window.navigationInterface()->routeKeys(at)) {
                NavigationItem* item = window.navigationInterface()->item(key);
                EXPECT_TRUE(window.rect().contains(QRect(item->mapTo(&window, QPoint(0, 0)), item->size())))
                    << "navigation item " << key.toStdString();
            }
        for (const MainWindowPage& spec : pages) {
            const std::string key = spec.route_key.toStdString();
            auto* page = window.findChild<QWidget*>(spec.route_key);
            ASSERT_NE(page, nullptr) << key;
            window.switchTo(page);
            EXPECT_TRUE(test::spin_until([&] { return window.currentPage() == page && page->isVisible(); })) << key;
            // The page's own loading has ended before its picture is taken.
            EXPECT_TRUE(test::spin_until([] { return PageTasks::running_total() == 0; })) << key;
            test::save_snapshot(&window, QStringLiteral("app_") + spec.route_key);
            EXPECT_EQ(window.navigationInterface()->currentRouteKey(), spec.route_key);
            const QStringList cut = buttons_out_of_reach(window, page);
            EXPECT_TRUE(cut.isEmpty()) << key << " buttons out of the window: " << cut.join(", ").toStdString();
        }
        auto* game_data = window.findChild<GameDataView*>(QStringLiteral("GameDataView"));
        ASSERT_NE(game_data, nullptr);
        // The page's one table: its draws.
        auto* draws = game_data->findChild<QTableWidget*>();
        ASSERT_NE(draws, nullptr);
        EXPECT_EQ(draws->rowCount(), 20) << "the page reads through the container's services";

        // Clearing the shown game's draws, as the settings page does: the
        // draw data page empties and the game's omission figures start over.
        const auto db = container.get<AsyncDB>("async_db");
        auto figures = [&db] {
            const auto row = test::run(db->fetch_one(
                "SELECT COUNT(*) AS n, COALESCE(SUM(max_omission <> 0 OR last_processed_period <> ''), 0) AS kept "
                "FROM omission_conditions WHERE game_code = 'Ethereum1'"));
            using Pair = std::pair<std::int64_t, std::int64_t>;
            return row ? Pair{(*row)["n"].to_int(), (*row)["kept"].to_int()} : Pair{0, 0};
        };
        // An announced poll brings the conditions up to the stored draws first.
        test::run(hub->sync_game(QStringLiteral("Ethereum1"), 5));
        ASSERT_TRUE(test::spin_until([&] { return figures().second > 0; }));
        EXPECT_GT(figures().first, 0) << "the game's preset conditions";

        window.switchTo(game_data);
        test::run(hub->clear_lottery_data(QStringLiteral("Ethereum1")));
        EXPECT_TRUE(test::spin_until([&] { return PageTasks::running_total() == 0 && draws->rowCount() == 0; }));
        EXPECT_TRUE(test::spin_until([&] { return log.contains("开奖数据已清空，遗漏统计已重置: Ethereum1"); }));
        EXPECT_EQ(figures().second, 0);
        test::save_snapshot(&window, QStringLiteral("app_GameDataView_cleared"));
        window.close();
    }
    EXPECT_FALSE(log.contains("Traceback"));
    EXPECT_TRUE(log.messages(LogLevel::CRITICAL).empty());
}

}  // namespace
