// The full window with its nine navigation items: the auto-draw, draw data,
// position and settings pages built by the window itself at their places,
// the pages of other work shown by stand-ins; a picture of each page.

#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/views/auto_lottery_view/auto_lottery_view.h"
#include "src/presentation/ui/views/game_data_view/game_data_view.h"
#include "src/presentation/ui/views/position_combination_view/position_combination_view.h"
#include "src/presentation/ui/views/settings_view/settings_view.h"
#include "tests/views/game_data_access.h"
#include "tests/views/views_world.h"

#include <QVBoxLayout>

namespace {

using namespace views_test;

// Seeds draws, positions and services first, because the window builds its pages from the
// container it is given. The factories of the pages outside the four are then replaced, and the
// window is built from the altered list. After that the test checks the navigation count and the
// class of each real page, waits for the background loading to end, and takes the pictures.
class MainWindowPagesTest : public PageWorld {};

TEST_F(MainWindowPagesTest, TheFourPagesTakeTheirPlacesAmongTheNine) {
    test::insert_draws(tdb, "Ethereum1", 240);
    test::insert_draws(tdb, "TRON1", 30);
    test::insert_draws(tdb, "Binance1", 12);
    add_notification_services();
    test::run(positions->add_custom_position("万个", {0, 4}, 2));
    test::run(positions->add_custom_position("千百十", {1, 2, 3}, 3));
    auto service = std::make_shared<AutoLotteryService>(hub, container.config());
    service->enabled_games = {"Ethereum1", "TRON1", "Binance1"};
    container.register_instance("auto_lottery_service", service);

    std::vector<MainWindowPage> pages = main_window_pages();
    const QStringList real = {"PositionCombinationView", "AutoLotteryView", "GameDataView", "SettingsView"};
    for (auto& p : pages) {
        if (real.contains(p.route_key)) {
            // The four pages keep the factory that main_window_pages() gave them, so an empty one
            // is reported here by its route key.
            EXPECT_TRUE(p.factory) << p.route_key.toStdString();
            continue;
        }
        // Copied by value into the factory, which runs later, when this loop and its reference p
        // are gone.
        const QString title = p.text;
        p.factory = [title](DIContainer&) -> QWidget* {  // another page of the program, not part of this work
            auto* page = new QWidget;
            auto* lay = new QVBoxLayout(page);
            lay->setContentsMargins(36, 28, 36, 28);
            lay->addWidget(new TitleLabel(title, page));
            lay->addStretch(1);
            return page;
        };
    }
    MainWindow window(container, pages);
    NavigationInterface* nav = window.navigationInterface();
    EXPECT_EQ(
        nav->routeKeys(NavigationItemPosition::TOP).size() + nav->routeKeys(NavigationItemPosition::BOTTOM).size(), 9);
    // findChild matches class and object name together, so a plain QWidget under the same name
    // would still give null.
    EXPECT_NE(window.findChild<AutoLotteryView*>("AutoLotteryView"), nullptr);
    EXPECT_NE(window.findChild<GameDataView*>("GameDataView"), nullptr);
    EXPECT_NE(window.findChild<PositionCombinationView*>("PositionCombinationView"), nullptr);
    EXPECT_NE(window.findChild<SettingsView*>("SettingsView"), nullptr);

    window.show();
    auto* game_data = window.findChild<GameDataView*>("GameDataView");
    auto* auto_lottery = window.findChild<AutoLotteryView*>("AutoLotteryView");
    // Idle tasks alone could also mean that loading has not begun, so the row count is awaited
    // too. It is 20 although 240, 30 and 12 draws were stored.
    ASSERT_TRUE(test::spin_until([&] {
        return in(*game_data).running_tasks() == 0 && auto_lottery->running_tasks() == 0 &&
               in(*game_data).data_table->rowCount() == 20;
    }));
    for (const char* key : {"AutoLotteryView", "GameDataView", "PositionCombinationView", "SettingsView"}) {
        window.switchTo(window.findChild<QWidget*>(key));
        test::save_snapshot(&window, QStringLiteral("main_window_") + key);
    }
}

}  // namespace
