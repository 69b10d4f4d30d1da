// The navigation window: registration by object name, order, marking versus
// switching, and route keys that only ever name pages.

#include "src/presentation/ui/fluent/fluent_window.h"
#include "src/presentation/ui/fluent/labels.h"
#include "tests/fluent/fluent_test_env.h"
#include "tests/support/window_snapshot.h"

#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

namespace {

using fluent_test::KitTest;

// The object name set here doubles as the route key the window registers the page under, so it has
// to be set before addSubInterface. The page is created without a parent, which leaves it with the
// caller until a window takes it in.
QWidget* make_page(const QString& name, const QString& title) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(36, 28, 36, 28);
    lay->addWidget(new TitleLabel(title, page));
    lay->addStretch(1);
    return page;
}

// Each test gets a new window with three top pages and one bottom page. The map holds plain
// pointers to pages that belong to the window once registered, and it iterates in key order, not
// in registration order.
class NavigationTest : public KitTest {
protected:
    // A failed ASSERT here ends SetUp and keeps the test body from running, so tests may rely on
    // all four pages being registered.
    void SetUp() override {
        const std::vector<std::tuple<QString, QString, FluentIcon>> top = {
            {"DashboardView", "仪表盘", FluentIcon::HOME},
            {"PositionCombinationView", "位置管理", FluentIcon::TILES},
            {"PatternView", "形态分析", FluentIcon::ALBUM},
        };
        for (const auto& [key, text, icon] : top) {
            pages[key] = make_page(key, text);
            ASSERT_TRUE(window.addSubInterface(pages[key], icon, text));
        }
        pages["SettingsView"] = make_page("SettingsView", "设置");
        ASSERT_TRUE(
            window.addSubInterface(pages["SettingsView"], FluentIcon::SETTING, "设置", NavigationItemPosition::BOTTOM));
        window.resize(1000, 640);
    }
    FluentWindow window;
    std::map<QString, QWidget*> pages;
};

TEST_F(NavigationTest, ItemsKeepRegistrationOrderWithTheBottomGroupApart) {
    NavigationInterface* nav = window.navigationInterface();
    EXPECT_EQ(nav->routeKeys(NavigationItemPosition::TOP),
              QStringList({"DashboardView", "PositionCombinationView", "PatternView"}));
    EXPECT_EQ(nav->routeKeys(NavigationItemPosition::BOTTOM), QStringList({"SettingsView"}));
    EXPECT_EQ(nav->itemText("PatternView"), QStringLiteral("形态分析"));
    window.setWindowTitle(QStringLiteral("Varnholt-Korvelin V1.5.2"));
    EXPECT_EQ(nav->headerText(), QStringLiteral("Varnholt-Korvelin V1.5.2"));
    // The bottom item sits below every top item.
    window.show();
    // Positions are only settled once the window is shown. The extra 100 pixels demand a real gap
    // between the groups, which a bottom item merely listed next would not give.
    EXPECT_GT(nav->item("SettingsView")->y(), nav->item("PatternView")->y() + 100);
    test::save_snapshot(&window, QStringLiteral("kit_fluent_window"));
}

TEST_F(NavigationTest, FirstPageIsShownAndMarked) {
    // Nothing has called switchTo yet, so registration alone must have made the first page
    // current.
    EXPECT_EQ(window.currentPage(), pages["DashboardView"]);
    EXPECT_EQ(window.navigationInterface()->currentRouteKey(), QStringLiteral("DashboardView"));
    // window() climbs to the top-level ancestor, so a page that is not current must also have been
    // taken into the window.
    EXPECT_EQ(pages["PatternView"]->window(), &window);
}

TEST_F(NavigationTest, RouteKeysFindOnlyThePagesThemselves) {
    window.show();
    for (const auto& [key, page] : pages) {
        EXPECT_EQ(window.findChild<QWidget*>(key), page) << key.toStdString();
        // A navigation item or wrapper reusing a page's object name would raise this count to 2,
        // and a lookup by name could then return the wrong object.
        EXPECT_EQ(window.findChildren<QObject*>(key).size(), 1) << key.toStdString();
    }
}

TEST_F(NavigationTest, SetCurrentItemOnlyMarksWhileSwitchToAlsoShows) {
    NavigationInterface* nav = window.navigationInterface();
    window.switchTo(pages["PatternView"]);
    EXPECT_EQ(window.currentPage(), pages["PatternView"]);
    EXPECT_EQ(nav->currentRouteKey(), QStringLiteral("PatternView"));

    // From here the mark and the shown page differ on purpose: the mark moves to DashboardView
    // while PatternView stays on screen.
    nav->setCurrentItem("DashboardView");
    EXPECT_EQ(nav->currentRouteKey(), QStringLiteral("DashboardView"));
    EXPECT_TRUE(nav->item("DashboardView")->isSelected());
    EXPECT_FALSE(nav->item("PatternView")->isSelected());
    EXPECT_EQ(window.currentPage(), pages["PatternView"]);

    // An unknown key must leave the present mark alone, not clear it.
    nav->setCurrentItem("NoSuchView");
    EXPECT_EQ(nav->currentRouteKey(), QStringLiteral("DashboardView"));
}

TEST_F(NavigationTest, ClickingAnItemShowsItsPage) {
    window.show();
    QTest::mouseClick(window.navigationInterface()->item("SettingsView"), Qt::LeftButton);
    EXPECT_EQ(window.currentPage(), pages["SettingsView"]);
    EXPECT_EQ(window.navigationInterface()->currentRouteKey(), QStringLiteral("SettingsView"));
}

TEST_F(NavigationTest, PageWithoutObjectNameOrWithATakenKeyIsRefused) {
    auto* nameless = new QWidget;
    EXPECT_FALSE(window.addSubInterface(nameless, FluentIcon::CUT, "黄金分割"));
    auto* twin = make_page("PatternView", "again");
    EXPECT_FALSE(window.addSubInterface(twin, FluentIcon::CUT, "again"));
    // Four is the three top pages plus the bottom one from SetUp; a refused page must not reach
    // the stack either.
    EXPECT_EQ(window.stackedWidget()->count(), 4);
    // A refused page is not taken over, so the test still owns both widgets and has to delete
    // them.
    delete nameless;
    delete twin;
}

TEST_F(NavigationTest, ClosingOnlyHides) {
    // QPointer turns null when its object is destroyed. The window is a member of the fixture, not
    // a heap object, so closing it must never delete it.
    QPointer<FluentWindow> guard(&window);
    window.show();
    window.close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(guard.isNull());
}

}  // namespace
