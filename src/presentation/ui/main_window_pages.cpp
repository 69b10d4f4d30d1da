/*
 * Supplies the table from which the full window makes its side navigation, each entry pairing a
 * route key, label, icon and place with a factory lambda. No view is constructed while the table
 * is made: MainWindow::_init_navigation later runs the factories with its own container, finishes
 * all the pages, and only then registers them. There the route key becomes the page's object name,
 * so two entries with the same key would give two pages the same name. The table is returned by
 * value, so each call yields a separate copy and no state is shared between callers.
 */
#include "src/presentation/ui/main_window_pages.h"

#include "src/presentation/ui/views/auto_lottery_view/auto_lottery_view.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"
#include "src/presentation/ui/views/game_data_view/game_data_view.h"
#include "src/presentation/ui/views/golden_split_widget/golden_split_widget.h"
#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"
#include "src/presentation/ui/views/notice_view/notice_view.h"
#include "src/presentation/ui/views/pattern_view/pattern_view.h"
#include "src/presentation/ui/views/position_combination_view/position_combination_view.h"
#include "src/presentation/ui/views/settings_view/settings_view.h"

// A page joins the full window by setting its factory below, for example
//     .factory = [](DIContainer& c) -> QWidget* { return new DashboardView(c); },
// with its header included here. The order of the entries is the navigation order.

std::vector<MainWindowPage> main_window_pages() {
    // The designated initialisers have to keep the field order of MainWindowPage, route_key first
    // and factory last; C++ rejects them in another order. The route keys are typed by hand and
    // nothing here compares them with the classes, so renaming a view means changing its key as
    // well: the NoticeWidget entry, for one, follows the class and not its header notice_view.h. A
    // factory returns a raw pointer that the caller owns; _init_navigation holds it in a
    // unique_ptr until addSubInterface receives it. SettingsView is the one entry placed at the
    // BOTTOM.
    return {
        {
            .route_key = QStringLiteral("DashboardView"),
            .text = QStringLiteral("仪表盘"),
            .icon = FluentIcon::HOME,
            .position = NavigationItemPosition::TOP,
            .factory = [](DIContainer& c) -> QWidget* { return new DashboardView(c); },
        },
        {
            .route_key = QStringLiteral("PositionCombinationView"),
            .text = QStringLiteral("位置管理"),
            .icon = FluentIcon::TILES,
            .position = NavigationItemPosition::TOP,
            .factory = [](DIContainer& c) -> QWidget* { return new PositionCombinationView(c); },
        },
        {
            .route_key = QStringLiteral("PatternView"),
            .text = QStringLiteral("形态分析"),
            .icon = FluentIcon::ALBUM,
            .position = NavigationItemPosition::TOP,
            .factory = [](DIContainer& c) -> QWidget* { return new PatternView(c); },
        },
        {
            .route_key = QStringLiteral("GoldenSplitWidget"),
            .text = QStringLiteral("黄金分割"),
            .icon = FluentIcon::CUT,
            .position = NavigationItemPosition::TOP,
            .factory = [](DIContainer& c) -> QWidget* { return new GoldenSplitWidget(c); },
        },
        {
            .route_key = QStringLiteral("HistoryVerifyWidget"),
            .text = QStringLiteral("历史验证"),
            .icon = FluentIcon::HISTORY,
            .position = NavigationItemPosition::TOP,
            .factory = [](DIContainer& c) -> QWidget* { return new HistoryVerifyWidget(c); },
        },
        {
            .route_key = QStringLiteral("NoticeWidget"),
            .text = QStringLiteral("遗漏监听"),
            .icon = FluentIcon::RINGER,
            .position = NavigationItemPosition::TOP,
            .factory = [](DIContainer& c) -> QWidget* { return new NoticeWidget(c); },
        },
        {
            .route_key = QStringLiteral("AutoLotteryView"),
            .text = QStringLiteral("自动开奖"),
            .icon = FluentIcon::PLAY,
            .position = NavigationItemPosition::TOP,
            .factory = [](DIContainer& c) -> QWidget* { return new AutoLotteryView(c); },
        },
        {
            .route_key = QStringLiteral("GameDataView"),
            .text = QStringLiteral("游戏数据"),
            .icon = FluentIcon::DOCUMENT,
            .position = NavigationItemPosition::TOP,
            .factory = [](DIContainer& c) -> QWidget* { return new GameDataView(c); },
        },
        {
            .route_key = QStringLiteral("SettingsView"),
            .text = QStringLiteral("设置"),
            .icon = FluentIcon::SETTING,
            .position = NavigationItemPosition::BOTTOM,
            .factory = [](DIContainer& c) -> QWidget* { return new SettingsView(c); },
        },
    };
}
