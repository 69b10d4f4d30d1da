// The full window: title, size, first placement (centred, kept on the screen),
// the page table in navigation order, and pages found by their route keys.

#include "src/presentation/ui/main_window.h"
#include "src/core/app_identity.h"
#include "src/presentation/ui/fluent/labels.h"
#include "tests/ui/window_world.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using ui_test::stand_in_pages;

class MainWindowTest : public ui_test::UiWorld {};

TEST_F(MainWindowTest, TitleSizeAndFirstPlacementOnThePrimaryScreen) {
    MainWindow window(container, stand_in_pages());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Varnholt-Korvelin V1.5.2"));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is not shown yet, so the expected size is the one computed without a frame
    // argument.
    EXPECT_EQ(window.size(), MainWindow::fitted_size(available));
    EXPECT_TRUE(available.contains(QRect(window.pos(), window.size()))) << "the whole window is on the screen";
    EXPECT_EQ(window.pos(), MainWindow::initial_position(available, window.size()));
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(log.contains("主窗口初始化完成"));
    EXPECT_EQ(window.parentWidget(), nullptr);
}

TEST_F(MainWindowTest, PlacementCentresThenKeepsTheTitleBarOnScreen) {
    struct Case {
        QRect available;
        QPoint expected;
    };
    // Each coordinate is half the difference between area and window, rounded toward zero, then
    // raised to the area's own left or top edge if it falls short. For the second screen (1920 -
    // 1200) / 2 = 360 lies left of that screen and becomes 1920, while (1080 - 800) / 2 = 140
    // stands. With the taskbar on top, 120 is already below the edge at 40 and stays.
    const std::vector<Case> cases = {
        {QRect(0, 0, 1920, 1040), QPoint(360, 120)},
        {QRect(0, 40, 1920, 1040), QPoint(360, 120)},  // taskbar along the top: counted from the origin
        {QRect(0, 0, 1366, 728), QPoint(83, 0)},       // the formula gives -36: kept at the top edge
        {QRect(0, 0, 1365, 728), QPoint(82, 0)},
        {QRect(0, 0, 1024, 600), QPoint(0, 0)},           // smaller than the window: its corner stays visible
        {QRect(1920, 0, 1920, 1080), QPoint(1920, 140)},  // a second screen to the right
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::initial_position(c.available, QSize(1200, 800)), c.expected)
            << c.available.width() << "x" << c.available.height();
}

TEST_F(MainWindowTest, SizeKeepsItsOwnWhereItFitsAndTheAvailableAreaLessTheFrameElsewhere) {
    struct Case {
        QRect available;
        QMargins frame;
        QSize expected;
    };
    // The result is the smaller of 1200x800 and the area less the frame, taken separately for
    // width and height. A frame of 1, 31, 1, 1 takes 2 from the width and 32 from the height:
    // 1366x728 leaves 1364x696, so the width stays 1200 and the height drops to 696.
    const std::vector<Case> cases = {
        {QRect(0, 0, 1920, 1040), {}, QSize(1200, 800)},
        {QRect(0, 0, 1920, 1040), QMargins(1, 31, 1, 1), QSize(1200, 800)},
        {QRect(0, 0, 1366, 728), {}, QSize(1200, 728)},  // a laptop with its taskbar
        {QRect(0, 0, 1366, 728), QMargins(1, 31, 1, 1), QSize(1200, 696)},
        {QRect(0, 0, 1024, 600), QMargins(1, 31, 1, 1), QSize(1022, 568)},
    };
    for (const auto& c : cases) {
        const QSize size = MainWindow::fitted_size(c.available, c.frame);
        EXPECT_EQ(size, c.expected) << c.available.width() << "x" << c.available.height();
        // Placement uses the outer size, frame included, or the frame could hang over the edge. In
        // the last case 1022x568 grows back to 1024x600 and fills the area exactly from its
        // corner.
        const QPoint at = MainWindow::initial_position(c.available, size.grownBy(c.frame));
        EXPECT_TRUE(c.available.contains(QRect(at, size.grownBy(c.frame))));
    }
}

TEST_F(MainWindowTest, PageTableListsTheNinePagesInNavigationOrder) {
    const auto pages = main_window_pages();
    const QStringList keys = {
        "DashboardView", "PositionCombinationView", "PatternView",  "GoldenSplitWidget", "HistoryVerifyWidget",
        "NoticeWidget",  "AutoLotteryView",         "GameDataView", "SettingsView"};
    const QStringList texts = {"仪表盘",   "位置管理", "形态分析", "黄金分割", "历史验证",
                               "遗漏监听", "自动开奖", "游戏数据", "设置"};
    const std::vector<FluentIcon> icons = {FluentIcon::HOME, FluentIcon::TILES,    FluentIcon::ALBUM,
                                           FluentIcon::CUT,  FluentIcon::HISTORY,  FluentIcon::RINGER,
                                           FluentIcon::PLAY, FluentIcon::DOCUMENT, FluentIcon::SETTING};
    // Stops here on a wrong count, since the loop indexes the three expected lists by the table's
    // own size.
    ASSERT_EQ(pages.size(), 9u);
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].route_key, keys[qsizetype(i)]);
        EXPECT_EQ(pages[i].text, texts[qsizetype(i)]);
        EXPECT_EQ(pages[i].icon, icons[i]);
        EXPECT_EQ(pages[i].position, i == 8 ? NavigationItemPosition::BOTTOM : NavigationItemPosition::TOP);
    }
}

TEST_F(MainWindowTest, PagesThatDoNotExistYetHaveNoItem) {
    std::vector<MainWindowPage> pages = stand_in_pages();
    for (size_t i = 0; i < pages.size(); i += 2) pages[i].factory = nullptr;
    MainWindow window(container, pages);
    int existing = 0;
    for (const auto& p : pages) existing += p.factory ? 1 : 0;
    NavigationInterface* nav = window.navigationInterface();
    EXPECT_EQ(
        nav->routeKeys(NavigationItemPosition::TOP).size() + nav->routeKeys(NavigationItemPosition::BOTTOM).size(),
        existing);
}

TEST_F(MainWindowTest, EveryRouteKeyFindsItsOwnPage) {
    MainWindow window(container, stand_in_pages());
    NavigationInterface* nav = window.navigationInterface();
    EXPECT_EQ(nav->routeKeys(NavigationItemPosition::TOP),
              QStringList({"DashboardView", "PositionCombinationView", "PatternView", "GoldenSplitWidget",
                           "HistoryVerifyWidget", "NoticeWidget", "AutoLotteryView", "GameDataView"}));
    EXPECT_EQ(nav->routeKeys(NavigationItemPosition::BOTTOM), QStringList{"SettingsView"});
    for (const auto& p : main_window_pages()) {
        QWidget* page = window.findChild<QWidget*>(p.route_key);
        ASSERT_NE(page, nullptr) << p.route_key.toStdString();
        // The page's top-level window is the main window, so it is embedded there and not a window
        // of its own.
        EXPECT_EQ(page->window(), &window);
        EXPECT_EQ(nav->itemText(p.route_key), p.text);
    }
    EXPECT_EQ(window.findChild<QWidget*>("settings_view"), nullptr) << "the page's own name is replaced";
    EXPECT_EQ(window.currentPage(), window.findChild<QWidget*>("DashboardView"));
    EXPECT_EQ(nav->currentRouteKey(), QStringLiteral("DashboardView"));

    window.switchTo(window.findChild<QWidget*>("NoticeWidget"));
    // Selecting an item in the navigation moves the highlight alone: the page on show stays the
    // one given to switchTo, so the two can differ until switchTo is called again.
    nav->setCurrentItem("DashboardView");
    EXPECT_EQ(window.currentPage(), window.findChild<QWidget*>("NoticeWidget"));
    EXPECT_EQ(nav->currentRouteKey(), QStringLiteral("DashboardView"));
    window.switchTo(window.findChild<QWidget*>("DashboardView"));
    EXPECT_EQ(window.currentPage(), window.findChild<QWidget*>("DashboardView"));

    // Closing only hides: shown again, the same pages in the same state.
    window.switchTo(window.findChild<QWidget*>("PatternView"));
    window.show();
    test::save_snapshot(&window, QStringLiteral("main_window_with_stand_in_pages"));
    window.close();
    window.show();
    EXPECT_EQ(window.currentPage(), window.findChild<QWidget*>("PatternView"));
}

TEST_F(MainWindowTest, APageThatFailsStopsTheWindowBeforeAnyItem) {
    auto pages = stand_in_pages();
    // Fails the fourth factory, so pages before it can already have been built. The exception has
    // to leave the constructor with its type unchanged, and the completion message must not have
    // been logged.
    pages[3].factory = [](DIContainer&) -> QWidget* { throw std::runtime_error("黄金分割页面构造失败"); };
    EXPECT_THROW(MainWindow(container, pages), std::runtime_error);
    EXPECT_FALSE(log.contains("主窗口初始化完成"));
}

}  // namespace
