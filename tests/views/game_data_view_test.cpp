// The draw data page: its table and counters, paging (with the page brought
// back within the pages after the draws shrank), the count read once per
// change rather than per page turn, the game list, sync, refresh, live
// updates, and the way home to the dashboard.

#include "src/presentation/ui/views/game_data_view/game_data_view.h"
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/main_window.h"
#include "tests/views/game_data_access.h"
#include "tests/views/views_world.h"

#include <QHeaderView>
#include <QTimer>

#include <functional>
#include <utility>

namespace {

using namespace views_test;

// Runs the page over a test database and compares what its table, labels and buttons show. Draws
// written straight to the database appear with the next load, while draws saved or cleared through
// the hub are announced and make the page reload by itself. Loads and syncs run as page tasks, so
// a test acts, waits with settled, and then reads the widgets; state checked before that wait is
// what the click or constructor set at once. The count of count reads tells a full load from a
// page turn. Later tests replace the service in the container, which has to happen before the page
// is made.
class GameDataViewTest : public PageWorld {
protected:
    std::unique_ptr<GameDataView> make_page() {
        auto page = std::make_unique<GameDataView>(container);
        page->resize(1000, 720);
        return page;
    }
    // Waits until every load of the page has ended.
    static bool settled(GameDataView& page) {
        // isHidden reads the bar's own hidden flag, so it also works for a page that was never
        // shown, where isVisible would be false even during a load.
        return test::spin_until([&] { return in(page).running_tasks() == 0 && in(page).progress_bar->isHidden(); });
    }
    static QStringList column(GameDataView& page, int c) {
        QStringList out;
        // Needs an item in every cell of the column, as the result of item() is used without a
        // null check.
        for (int r = 0; r < in(page).data_table->rowCount(); ++r) out << in(page).data_table->item(r, c)->text();
        return out;
    }
    // The numbers the rows' header shows.
    static QStringList row_numbers(GameDataView& page) {
        QStringList out;
        QAbstractItemModel* model = in(page).data_table->model();
        for (int r = 0; r < in(page).data_table->rowCount(); ++r)
            out << model->headerData(r, Qt::Vertical, Qt::DisplayRole).toString();
        return out;
    }
    static QString pager(GameDataView& page) {
        // Joins text and enabled buttons so that one comparison covers both: on the middle page of
        // three it reads "第 2 / 3 页 prev next".
        return in(page).page_info_label->text() + (in(page).prev_btn->isEnabled() ? " prev" : "") +
               (in(page).next_btn->isEnabled() ? " next" : "");
    }
};

TEST_F(GameDataViewTest, ANewPageShowsTheFirstGamesNewestDrawsUnderFourHeaders) {
    // At 20 rows a page, 45 draws make pages of 20, 20 and 5. The draws start at midnight one
    // minute apart, so number 45 has the time 00:44.
    test::insert_draws(tdb, "Ethereum1", 45);
    auto page = make_page();
    ASSERT_EQ(in(*page).data_table->columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; ++c) headers << in(*page).data_table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"游戏", "期号", "开奖号码", "开奖时间"}));
    EXPECT_EQ(in(*page).data_table->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    EXPECT_EQ(in(*page).game_combo->count(), 3);
    EXPECT_EQ(in(*page).game_combo->currentText(), QStringLiteral("以太坊分分彩"));
    EXPECT_EQ(in(*page).page_size_combo->currentText(), QStringLiteral("20"));

    // Everything checked above is ready once the constructor returns; rows, totals and the latest
    // period come with the load.
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(in(*page).data_table->rowCount(), 20);
    EXPECT_EQ(in(*page).data_table->item(0, 0)->text(), QStringLiteral("以太坊分分彩"));
    EXPECT_EQ(in(*page).data_table->item(0, 1)->text(), QStringLiteral("202501050045"));
    EXPECT_EQ(in(*page).data_table->item(0, 3)->text(), QStringLiteral("2025-01-05 00:44:00"));
    EXPECT_EQ(in(*page).total_label->text(), QStringLiteral("总数据: 45"));
    EXPECT_EQ(in(*page).total_label_bottom->text(), QStringLiteral("总数据: 45"));
    EXPECT_EQ(in(*page).latest_label->text(), QStringLiteral("最新期号: 202501050045"));
    EXPECT_EQ(pager(*page), QStringLiteral("第 1 / 3 页 next"));
    EXPECT_TRUE(log.contains("游戏数据视图初始化"));
    test::save_snapshot(page.get(), "game_data_view");
}

TEST_F(GameDataViewTest, PagingWalksThePagesAndReadsTheCountOnce) {
    test::insert_draws(tdb, "Ethereum1", 45);
    auto page = make_page();
    ASSERT_TRUE(settled(*page));
    in(*page).next_btn->click();
    in(*page).next_btn->click();  // the first load is replaced by the second
    // Both clicks count although the first load was not awaited, so the page number moves at the
    // click. Page 3 skips 40 of 45 rows, newest first, and starts at draw 5.
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(in(*page).data_table->rowCount(), 5);
    EXPECT_EQ(column(*page, 1).front(), QStringLiteral("202501050005")) << "offset 40";
    EXPECT_EQ(pager(*page), QStringLiteral("第 3 / 3 页 prev"));
    EXPECT_EQ(row_numbers(*page), (QStringList{"41", "42", "43", "44", "45"})) << "the numbering counts on";
    // Called directly because the button is disabled on the last page and a click on it would do
    // nothing.
    in(*page)._on_next_page();  // on the last page: nothing
    EXPECT_EQ(in(*page)._current_page, 3);
    in(*page).prev_btn->click();
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(pager(*page), QStringLiteral("第 2 / 3 页 prev next"));
    EXPECT_EQ(row_numbers(*page).front(), "21");
    EXPECT_EQ(row_numbers(*page).back(), "40");
    // One read by the first load, none by the three page turns since.
    EXPECT_EQ(in(*page).count_reads(), 1) << "turning pages does not count the draws again";

    // 120 draws, page 3 of 20 rows shown, then 50 a page: page 1 of 3.
    test::insert_draws(tdb, "Ethereum1", 75, "20250106");
    // The 75 new draws went straight to the database, so the page learns of them here. It stays on
    // page 2, which is why a single next leads to page 3.
    in(*page).refresh_btn->click();
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(in(*page).count_reads(), 2) << "a refresh counts again";
    in(*page).next_btn->click();
    ASSERT_TRUE(settled(*page));
    in(*page).page_size_combo->setCurrentText("50");
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(in(*page).data_table->rowCount(), 50);
    // 120 draws at 50 a page round up to 3 pages.
    EXPECT_EQ(pager(*page), QStringLiteral("第 1 / 3 页 next"));
    EXPECT_EQ(row_numbers(*page).front(), "1");
    // Text that is not a number leaves the size as it was, so 50 is still expected below.
    in(*page)._on_page_size_changed("abc");
    in(*page)._on_page_size_changed("");
    EXPECT_EQ(in(*page)._page_size, 50);
}

TEST_F(GameDataViewTest, NewDrawsOfTheShownGameReloadThePageWhereItStands) {
    test::insert_draws(tdb, "Ethereum1", 45);
    auto page = make_page();
    ASSERT_TRUE(settled(*page));
    in(*page).next_btn->click();
    ASSERT_TRUE(settled(*page));
    // With 45 draws page 2 starts after 20 rows, at draw 25. One more draw makes that 46 - 20 =
    // 26.
    const QString first_on_page_two = column(*page, 1).front();

    // Saved through the hub, not inserted into the database, because the announcement is what
    // makes the page reload.
    test::run(hub_access(*hub).save_api_data(
        "Ethereum1", {test::draw_record("Ethereum1", "202501050046", "1,2,3,4,5", "2025-01-05 00:45:00")}));
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(in(*page)._current_page, 2);
    EXPECT_EQ(in(*page).total_label->text(), QStringLiteral("总数据: 46"));
    EXPECT_EQ(column(*page, 1).front(), QStringLiteral("202501050026")) << "rows shift by the new draw";
    EXPECT_NE(column(*page, 1).front(), first_on_page_two);

    // Another game's draws change nothing here.
    const int reads = in(*page).count_reads();
    test::run(
        hub_access(*hub).save_api_data("TRON1", {test::draw_record("TRON1", "1", "1,2,3,4,5", "2025-01-05 00:45:00")}));
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(in(*page).count_reads(), reads);
}

// After the draws shrank the page shown is brought back within the pages.
TEST_F(GameDataViewTest, ThePageIsClampedAfterTheDrawsAreCleared) {
    test::insert_draws(tdb, "Ethereum1", 45);
    auto page = make_page();
    ASSERT_TRUE(settled(*page));
    in(*page).next_btn->click();
    in(*page).next_btn->click();
    ASSERT_TRUE(settled(*page));
    // The page stands on page 3 when its draws disappear, so both the page number and the page
    // count have to come down.
    test::run(hub->clear_lottery_data("Ethereum1"));
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(in(*page).data_table->rowCount(), 0);
    EXPECT_EQ(in(*page).total_label->text(), QStringLiteral("总数据: 0"));
    EXPECT_EQ(in(*page).latest_label->text(), QStringLiteral("最新期号: N/A"));
    // No draws still count as one page, never "1 / 0", and neither button is enabled.
    EXPECT_EQ(pager(*page), QStringLiteral("第 1 / 1 页"));
}

TEST_F(GameDataViewTest, ChangingTheGameStartsAtItsFirstPage) {
    test::insert_draws(tdb, "Ethereum1", 45);
    test::insert_draws(tdb, "TRON1", 7);
    auto page = make_page();
    ASSERT_TRUE(settled(*page));
    // Leaves page 1 first; if the page number were kept, the 7 draws of the next game would have
    // nothing to show on page 2.
    in(*page).next_btn->click();
    ASSERT_TRUE(settled(*page));
    // Index 1 is TRON1, the second game of the list.
    in(*page).game_combo->setCurrentIndex(1);
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(in(*page).current_game_code, QStringLiteral("TRON1"));
    EXPECT_EQ(in(*page).data_table->rowCount(), 7);
    EXPECT_EQ(in(*page).data_table->item(0, 0)->text(), QStringLiteral("波场分分彩"));
    EXPECT_EQ(in(*page).total_label->text(), QStringLiteral("总数据: 7"));
    EXPECT_EQ(pager(*page), QStringLiteral("第 1 / 1 页"));
}

TEST_F(GameDataViewTest, SyncReportsItsOutcomeAndComesBackIdle) {
    auto page = make_page();
    page->show();
    ASSERT_TRUE(settled(*page));
    in(*page).sync_btn->click();
    // Checked before the events run: the button is disabled by the click itself, so a second click
    // cannot start another sync.
    EXPECT_FALSE(in(*page).sync_btn->isEnabled());
    // isVisibleTo asks about the bar relative to the page, whatever the state of the windows above
    // it.
    EXPECT_TRUE(in(*page).progress_bar->isVisibleTo(page.get()));
    ASSERT_TRUE(settled(*page));
    EXPECT_TRUE(in(*page).sync_btn->isEnabled());
    EXPECT_TRUE(bar_texts(page.get()).contains("成功|数据同步成功"));
    // The database held no draws before, so all 50 come from the sync, and the total is read again
    // after it.
    EXPECT_EQ(in(*page).total_label->text(), QStringLiteral("总数据: 50")) << "the simulator's whole history";
    // The bar leaves the page's own buttons free.
    for (InfoBar* bar : page->findChildren<InfoBar*>())
        for (QWidget* button : {static_cast<QWidget*>(in(*page).refresh_btn), static_cast<QWidget*>(in(*page).sync_btn),
                                static_cast<QWidget*>(in(*page).game_combo)})
            EXPECT_FALSE(bar->geometry().intersects(QRect(button->mapTo(page.get(), QPoint(0, 0)), button->size())))
                << button->metaObject()->className();

    // Removes the success bar, so the list compared below holds just the outcome of the second
    // sync.
    close_bars(page.get());
    // An answer without draws is reported as a failed sync; the button and the bar must come back
    // all the same.
    empty_api("Ethereum1");
    in(*page).sync_btn->click();
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(bar_texts(page.get()), QStringList{"失败|数据同步失败"});
    EXPECT_TRUE(in(*page).sync_btn->isEnabled());
    EXPECT_FALSE(in(*page).progress_bar->isVisibleTo(page.get()));
}

// Runs `fn` at the turn after the watched widget is first shown.
struct AtFirstShow : QObject {
    // Empty once it has been used, so later shows of the same widget do nothing.
    std::function<void()> fn;
    bool eventFilter(QObject*, QEvent* event) override {
        // Deferred by a zero timer because fn deletes the page, and with it the watched widget,
        // which is still handling its show event here. With this object as context, the call is
        // dropped if the filter goes first.
        if (event->type() == QEvent::Show && fn) QTimer::singleShot(0, this, std::exchange(fn, nullptr));
        return false;
    }
};

// The page goes while a load or a sync waits for its answer (the busy bar is
// shown at their start): the waits end without touching the page.
TEST_F(GameDataViewTest, APageThatGoesWhileItWaitsEndsItsTasksQuietly) {
    test::insert_draws(tdb, "Ethereum1", 45);
    const struct {
        const char* wait;
        std::function<void(GameDataView&)> start;  // none: the page's first load
    } cases[] = {
        {"the first load, reading the count", nullptr},
        {"a page turn, reading the rows", [](GameDataView& page) { in(page).next_btn->click(); }},
        {"a sync", [](GameDataView& page) { in(page).sync_btn->click(); }},
    };
    for (const auto& c : cases) {
        // Messages of an earlier case would otherwise count against this one.
        log.clear();
        auto page = make_page();
        AtFirstShow gone;
        // Captures the pointer by reference, so the wait below sees it become null when the page
        // is deleted.
        gone.fn = [&page] { page.reset(); };
        if (c.start) {
            page->show();
            // The first load must be over before the filter is installed, or its own busy bar
            // could set off the deletion instead of the action under test.
            ASSERT_TRUE(settled(*page)) << c.wait;
            in(*page).progress_bar->installEventFilter(&gone);
            c.start(*page);
        } else {
            // Installed before the page is shown: the bar was started with the page and gets its
            // show event together with it.
            in(*page).progress_bar->installEventFilter(&gone);
            page->show();
        }
        // Counts the tasks of all pages, since the page that could be asked for its own is gone.
        ASSERT_TRUE(test::spin_until([&] { return !page && PageTasks::running_total() == 0; })) << c.wait;
        EXPECT_FALSE(log.contains("页面任务异常")) << c.wait;
        EXPECT_TRUE(log.messages(LogLevel::ERROR).empty()) << c.wait;
    }
}

// The page works through the game data service the container holds: its
// game list, draws, counts and syncs are that service's.
TEST_F(GameDataViewTest, ThePageWorksThroughTheContainersGameDataService) {
    test::insert_draws(tdb, "TRON1", 7);
    // Built on a configuration with one game while the container keeps its three, so the size of
    // the list shows which source the page used.
    auto service = std::make_shared<GameDataService>(
        hub, std::make_shared<const ConfigValue>(parse_yaml("games:\n  TRON1: {name: 波场分分彩}\n")));
    container.register_instance("game_data_service", service);
    auto page = make_page();
    EXPECT_EQ(in(*page).game_data_service, service);
    ASSERT_EQ(in(*page).game_combo->count(), 1) << "the service's games, not the container's configuration";
    EXPECT_EQ(in(*page).current_game_code, QStringLiteral("TRON1"));
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(in(*page).data_table->rowCount(), 7);
    EXPECT_EQ(in(*page).total_label->text(), QStringLiteral("总数据: 7"));
    EXPECT_TRUE(log.contains("获取到 1 个可用游戏", LogLevel::INFO));

    // A container without the service cannot give the page one.
    DIContainer bare;
    // The hub and a configuration are supplied, so the missing service is the one thing the
    // constructor can fail on here.
    bare.register_instance("lottery_hub", hub);
    bare.set_config(parse_yaml(ui_test::kThreeGames));
    // Caught by hand and not with a throw macro, because the message naming the missing key is
    // checked too.
    try {
        GameDataView orphan(bare);
        FAIL() << "expected KeyError";
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "实例不存在: game_data_service");
    }
}

TEST_F(GameDataViewTest, WithoutGamesNothingLoadsAndActionsAskForAGame) {
    container.set_config(parse_yaml("games: {}\n"));
    // Replacing the configuration alone would not do: the page lists the games of the service, so
    // that is rebuilt as well.
    container.register_instance("game_data_service", std::make_shared<GameDataService>(hub, container.config()));
    auto page = make_page();
    EXPECT_EQ(in(*page).game_combo->count(), 0);
    EXPECT_FALSE(in(*page).current_game_code.has_value());
    // Without a game both buttons end in the same hint, one bar for each click, and no load
    // starts.
    in(*page).refresh_btn->click();
    in(*page).sync_btn->click();
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(bar_texts(page.get()), (QStringList{"提示|请先选择游戏", "提示|请先选择游戏"}));
    EXPECT_EQ(in(*page).total_label->text(), QStringLiteral("总数据: 0"));
    EXPECT_EQ(in(*page).count_reads(), 0);
}

TEST_F(GameDataViewTest, HomeLeadsToTheDashboardInsideTheMainWindow) {
    std::vector<MainWindowPage> pages = main_window_pages();
    // A blank widget stands in for the dashboard and the other pages lose their factory, so the
    // window is tested with just the two pages the navigation needs.
    for (auto& p : pages) {
        if (p.route_key == "DashboardView")
            p.factory = [](DIContainer&) -> QWidget* { return new QWidget; };
        else if (p.route_key != "GameDataView")
            p.factory = nullptr;
    }
    MainWindow window(container, pages);
    // Pages are found by object name, which equals their route key.
    auto* page = window.findChild<GameDataView*>("GameDataView");
    ASSERT_NE(page, nullptr);
    // Starts from the draw data page, so the click really has to change the current page.
    window.switchTo(page);
    in(*page).home_btn->click();
    EXPECT_EQ(window.currentPage(), window.findChild<QWidget*>("DashboardView"));
    EXPECT_EQ(window.navigationInterface()->currentRouteKey(), QStringLiteral("DashboardView"));
    EXPECT_TRUE(log.contains("导航到仪表盘"));
    // Lets the load end while the window still stands; the result is not checked because the
    // navigation is what matters here.
    settled(*page);

    // On its own, the page has nowhere to go.
    auto alone = make_page();
    // Without a main window above it the click ends in a logged warning.
    in(*alone).home_btn->click();
    EXPECT_TRUE(log.contains("无法找到主窗口的导航接口", LogLevel::WARNING));
    settled(*alone);
}

}  // namespace
