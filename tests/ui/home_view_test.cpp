// The home window: construction order, the game list and its fallbacks, the
// game selector, loading and showing the newest draw, and the refresh button.

#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/main_window.h"
#include "tests/ui/window_world.h"

namespace {

using namespace std::chrono_literals;

// Runs the real home window against a simulated draw source and judges it by its labels, the
// captured log and the number of requests made. Configuration, stored draws and scripted answers
// have to be in place before make_home(), because the window reads its games while it is built and
// starts its first load from a timer. Tests that look at a later action let that first load settle
// and then clear the log, so that its messages are not mistaken for those of the action.
class HomeViewTest : public ui_test::UiWorld {};

TEST_F(HomeViewTest, ConstructionReadsTheEnabledGamesInOrderAndLoadsNothingYet) {
    // Three entries cover the rules for the list: a named game shows its name, a disabled one is
    // left out, and one without a name shows its code. Two items therefore remain, in the order of
    // the configuration.
    container.set_config(
        parse_yaml("games:\n"
                   "  Ethereum1: {name: 以太坊分分彩}\n"
                   "  TRON1: {name: 波场分分彩, enabled: false}\n"
                   "  Binance1: {code: Binance1}\n"));
    auto* view = make_home();
    ComboBox* box = view->ui->SelectGamesBox;
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), QStringLiteral("以太坊分分彩"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("Binance1"));
    EXPECT_EQ(box->itemData(0).toString(), QStringLiteral("Ethereum1"));
    EXPECT_EQ(box->itemData(1).toString(), QStringLiteral("Binance1"));
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(view->current_game, QStringLiteral("Ethereum1"));
    EXPECT_EQ(view->objectName(), QStringLiteral("simple-home-page"));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(view->main_window, nullptr);
    EXPECT_EQ(view->corner_radius, 15);
    EXPECT_TRUE(view->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(view->isVisible());

    // The documented order of the construction steps.
    const auto msgs = log.messages();
    // A message that was never logged gets the position msgs.size(), one past the last record.
    auto pos = [&](const std::string& m) { return std::find(msgs.begin(), msgs.end(), m) - msgs.begin(); };
    EXPECT_LT(pos("Loaded 2 games from config"), pos("已连接统一信号总线"));
    EXPECT_LT(pos("已连接统一信号总线"), pos("Game selector initialized, total 2 games"));
    EXPECT_LT(pos("Game selector initialized, total 2 games"), pos("SimpleHomeView initialized, loaded 2 games"));
    // Completes the chain above: if the last message is present, each earlier one has a smaller
    // position and so was logged too.
    EXPECT_NE(pos("SimpleHomeView initialized, loaded 2 games"), long(msgs.size()));

    // Nothing is loaded during construction, although the first item became current: the first
    // load waits for the 100 ms timer (no event has been processed yet here).
    EXPECT_FALSE(log.contains("加载最新开奖数据"));
    EXPECT_EQ(view->ui->num7->text(), QStringLiteral("2025001"));
    EXPECT_FALSE(log.contains("切换游戏"));
    ASSERT_TRUE(settle(*view));
    // The first load asks for a sync before it reads, unlike the reloads that a signal triggers.
    EXPECT_TRUE(log.contains("加载最新开奖数据: Ethereum1, 同步优先: True"));
}

// Separates a list that is validly empty from one that cannot be read. A missing key, an empty map
// or only disabled games give no games and a warning. A null value, an entry that is plain text or
// a sequence counts as an error and brings in the three built-in games.
TEST_F(HomeViewTest, GameListFallbacks) {
    struct Case {
        const char* yaml;
        int count;
        bool builtin;
    };
    const std::vector<Case> cases = {
        {"api: {timeout: 3}\n", 0, false},
        {"games: {}\n", 0, false},
        {"games:\n  TRON1: {name: x, enabled: false}\n  Binance1: {enabled: 0}\n", 0, false},
        {"games:\n", 3, true},
        {"games:\n  Ethereum1: {name: 以太坊分分彩}\n  TRON1: 波场分分彩\n", 3, true},
        {"games: [Ethereum1]\n", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        log.clear();
        container.set_config(parse_yaml(c.yaml));
        auto* view = make_home();
        EXPECT_EQ(int(view->games.size()), c.count);
        EXPECT_EQ(view->ui->SelectGamesBox->count(), c.count);
        EXPECT_EQ(log.contains("加载游戏配置失败: ", LogLevel::ERROR), c.builtin);
        if (c.builtin) {
            // The whole built-in list takes over, not just the broken entry: TRON1 has its
            // built-in name here even in the case whose YAML calls it 波场分分彩.
            EXPECT_EQ(view->games.keys(), (std::vector<QString>{"Ethereum1", "TRON1", "Binance1"}));
            EXPECT_EQ(*view->games.find("TRON1"), QStringLiteral("TRON 分分快三"));
            EXPECT_EQ(view->current_game, QStringLiteral("Ethereum1"));
        } else {
            EXPECT_TRUE(log.contains("No available games", LogLevel::WARNING));
            EXPECT_FALSE(view->current_game.has_value());
            EXPECT_TRUE(log.contains("SimpleHomeView initialized, loaded 0 games"));
            // The first load finds no game: the error state.
            ASSERT_TRUE(test::spin_until([&] { return log.contains("No selected game"); }));
            EXPECT_EQ(view->ui->num7->text(), QStringLiteral("--"));
            EXPECT_EQ(view->ui->OpenTime->text(), QStringLiteral("获取失败"));
        }
        ASSERT_TRUE(settle(*view));
    }
}

TEST_F(HomeViewTest, FirstLoadSyncsThenShowsTheNewestDraw) {
    auto* view = make_home();
    view->show();
    // The first load starts from a timer, so the success message is awaited before the labels are
    // read.
    ASSERT_TRUE(test::spin_until([&] { return log.contains("成功加载开奖数据: Ethereum1"); }));
    ASSERT_TRUE(settle(*view));
    const auto newest = simulator.latest("Ethereum1", 1).front();
    EXPECT_EQ(view->ui->num7->text(), newest.period);
    EXPECT_EQ(balls(*view), newest.numbers.split(','));
    EXPECT_FALSE(view->ui->OpenTime->text().isEmpty());
    EXPECT_NE(view->ui->OpenTime->text(), QStringLiteral("--"));
    EXPECT_GE(requests["Ethereum1"], 1);
    test::save_snapshot(view, QStringLiteral("home_window"));
}

// After a pause the window's own sync waits behind the start-up synchronisation
// of every game: the newest draws its game's one stores are shown at once.
TEST_F(HomeViewTest, TheFirstLoadShowsWhatTheStartUpSyncStoredAheadOfItsOwnSync) {
    // Only requests for 5 draws are held back, by 1.5 seconds. That is the size of the window's
    // own sync, so whatever appears sooner must have been stored by the start-up sync.
    delay_for = [](const fake_http::Request& r) { return r.query_value("limit") == "5" ? 1500ms : 0ms; };
    LotteryScheduler& scheduler = *container.get<AutoLotteryService>("auto_lottery_service")->scheduler;
    // This timetable comes round once a year, which keeps scheduled runs out of the test and
    // leaves the start-up sync as the scheduler's part in it.
    scheduler.add_game("Ethereum1", parse_yaml("lottery_schedule: {cron_expression: '0 0 0 1 1 *'}\n"));
    // The lambda has a name because its coroutine reaches the captured scheduler through the
    // lambda object, which must still exist when the coroutine resumes after the yield.
    auto start = [&]() -> async_core::Task<> {
        co_await async_core::yield_now();  // from a running loop, as the program starts it
        scheduler.start();
    };
    test::run(start());
    auto* view = make_home();
    // Waits until the scheduler lists the game as initialized; only then is the expected period
    // taken from the simulator.
    ASSERT_TRUE(test::spin_until([&] { return scheduler._initialized_games.contains("Ethereum1"); }));
    const QString newest = simulator.latest("Ethereum1", 1).front().period;
    ASSERT_TRUE(test::spin_until([&] { return view->ui->num7->text() == newest; }));
    EXPECT_FALSE(log.contains("同步完成: Ethereum1, 成功: 5条")) << "shown before the window's own sync is through";
    // A full time such as 2025-01-02 21:15:00 has 19 characters, while the loading text has three.
    EXPECT_EQ(view->ui->OpenTime->text().size(), 19) << "a draw time, not the loading state";
    ASSERT_TRUE(settle(*view, 10000));
    EXPECT_TRUE(log.contains("同步完成: Ethereum1, 成功: 5条", LogLevel::INFO)) << "its own sync still made";
    // The expected period is asked for again instead of reusing `newest`, so a draw that arrived
    // during the delayed sync does not break the check.
    EXPECT_EQ(view->ui->num7->text(), simulator.latest("Ethereum1", 1).front().period);
    test::run(scheduler.shutdown());
}

// Five balls are filled whatever the text holds. Digits without commas are split one by one,
// missing places show "-", and a sixth number is not shown. An invalid part is dropped before
// counting: "1,-2,3,4,5" leaves 1, 3, 4, 5, so the last ball shows "-" and the warning says 4.
TEST_F(HomeViewTest, DisplayOfDrawsWithUnusualNumbers) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    struct Case {
        const char* numbers;
        QStringList shown;
        int warned_count;  // -1: no warning
    };
    const std::vector<Case> cases = {
        {"4,0,5,5,2", {"4", "0", "5", "5", "2"}, -1}, {"40552", {"4", "0", "5", "5", "2"}, -1},
        {"1,2,3,4", {"1", "2", "3", "4", "-"}, 4},    {"1,2,3,4,5,6", {"1", "2", "3", "4", "5"}, 6},
        {"", {"-", "-", "-", "-", "-"}, 0},           {"1,-2,3,4,5", {"1", "3", "4", "5", "-"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numbers);
        log.clear();
        view->_update_display(LotteryData{"Ethereum1", "20250105001", c.numbers, "2025-01-05 00:01:00"});
        EXPECT_EQ(balls(*view), c.shown);
        if (c.warned_count < 0)
            EXPECT_FALSE(log.contains("开奖号码数量异常"));
        else
            EXPECT_TRUE(
                log.contains("开奖号码数量异常: 期望5个，实际" + std::to_string(c.warned_count) + "个，原始数据: ",
                             LogLevel::WARNING));
    }
    log.clear();
    // An empty period and an empty time each get a placeholder on screen. The log line has the
    // period's placeholder but keeps the time empty.
    view->_update_display(LotteryData{"Ethereum1", "", "1,2,3,4,5", ""});
    EXPECT_EQ(view->ui->num7->text(), QStringLiteral("未知期号"));
    EXPECT_EQ(view->ui->OpenTime->text(), QStringLiteral("--"));
    EXPECT_FALSE(log.contains("更新开奖时间"));
    EXPECT_TRUE(log.contains("界面已更新 - 游戏: Ethereum1, 期号: 未知期号, 时间: , 号码: ['1', '2', '3', '4', '5']"));
}

TEST_F(HomeViewTest, NothingStoredAndNothingFromTheApiEndsInTheErrorState) {
    // Must come before make_home(), or the first load could store draws and never reach the error
    // state.
    empty_api("Ethereum1");
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    EXPECT_EQ(view->ui->num7->text(), QStringLiteral("--"));
    EXPECT_EQ(view->ui->OpenTime->text(), QStringLiteral("获取失败"));
    EXPECT_EQ(log.count("No lottery data in database: Ethereum1, try sync"), 1)
        << "a load with a sync first warns once";

    log.clear();
    // The first load has already made requests, so only the difference belongs to the load below.
    const int before = requests["Ethereum1"];
    // This load reads before it syncs: it finds nothing and warns, syncs once, reads again and
    // warns a second time. It then gives up, so an empty source does not lead to repeated
    // requests.
    test::run(view->_load_latest_data(false, true));
    EXPECT_EQ(log.count("No lottery data in database: Ethereum1, try sync"), 2);
    EXPECT_EQ(requests["Ethereum1"] - before, 1) << "one sync only";
    EXPECT_EQ(view->ui->num7->text(), QStringLiteral("--"));
    EXPECT_EQ(view->ui->OpenTime->text(), QStringLiteral("获取失败"));
    EXPECT_EQ(balls(*view), QStringList({"-", "-", "-", "-", "-"}));
}

TEST_F(HomeViewTest, FailingSyncStillShowsTheNewestStoredDraw) {
    // Three draws are stored beforehand and the source then answers 503. The sync fails, yet the
    // load goes on to read the database and shows the third, newest draw.
    test::insert_draws(tdb, "Ethereum1", 3);
    scripted["Ethereum1"] = fake_http::Response::text("down", "text/plain", 503);
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    EXPECT_EQ(view->ui->num7->text(), test::period_of(3));
    EXPECT_TRUE(log.contains("同步失败信号: Ethereum1", LogLevel::WARNING));
}

TEST_F(HomeViewTest, ReadFailureIsLoggedAndShowsTheErrorState) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    // Dropped only after the first load has settled, so the failure belongs to the load started
    // below.
    test::run(tdb.db().execute("DROP TABLE lottery_data"));
    log.clear();
    // test::run() rethrows whatever leaves the task, so getting past this line shows that the load
    // handled the database error itself.
    test::run(view->_load_latest_data(false, true));
    EXPECT_TRUE(log.contains("加载开奖数据失败: Ethereum1, ", LogLevel::ERROR));
    EXPECT_EQ(view->ui->num7->text(), QStringLiteral("--"));
    EXPECT_EQ(view->ui->OpenTime->text(), QStringLiteral("获取失败"));
}

TEST_F(HomeViewTest, RefreshButtonIsDisabledWhileItsLoadRuns) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    EXPECT_EQ(view->refresh_btn->size(), QSize(32, 32));
    EXPECT_EQ(view->refresh_btn->toolTip(), QStringLiteral("手动刷新当前彩种开奖数据"));
    auto* row = view->ui->frame04->layout();
    // The button is added by the view, not by the form, and has to sit directly after the game box
    // in the same row.
    EXPECT_EQ(row->indexOf(view->refresh_btn), row->indexOf(view->ui->SelectGamesBox) + 1);

    // Slows the answers so that the load is still running when the disabled button and the loading
    // texts are checked.
    delay = 600ms;
    log.clear();
    view->refresh_btn->click();
    // click() runs its handlers before it returns, so the button must already be disabled here,
    // before any event is processed.
    EXPECT_FALSE(view->refresh_btn->isEnabled());
    EXPECT_EQ(view->ui->num7->text(), QStringLiteral("--"));
    EXPECT_EQ(view->ui->OpenTime->text(), QStringLiteral("加载中"));
    ASSERT_TRUE(test::spin_until([&] { return log.contains("手动刷新完成: Ethereum1"); }));
    EXPECT_TRUE(view->refresh_btn->isEnabled());

    // Also when the load ends in the error state, and without a selected game.
    view->current_game.reset();
    log.clear();
    view->refresh_btn->click();
    // With no game selected the messages say None. The load still has to reach its end, because
    // that is where the button is enabled again.
    ASSERT_TRUE(test::spin_until([&] { return log.contains("手动刷新完成: None"); }));
    EXPECT_TRUE(view->refresh_btn->isEnabled());
    const auto msgs = log.messages();
    auto pos = [&](const std::string& m) { return std::find(msgs.begin(), msgs.end(), m) - msgs.begin(); };
    EXPECT_LT(pos("手动刷新开奖数据: None"), pos("No selected game"));
    EXPECT_LT(pos("No selected game"), pos("手动刷新完成: None"));
    EXPECT_EQ(view->ui->num7->text(), QStringLiteral("--"));
    EXPECT_EQ(view->ui->OpenTime->text(), QStringLiteral("获取失败"));
}

TEST_F(HomeViewTest, ChoosingAnotherGameLoadsItWithASyncFirst) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    // The delay keeps the new game's load unfinished, so the cleared labels can be seen before its
    // draw replaces them.
    delay = 600ms;
    log.clear();
    view->ui->SelectGamesBox->setCurrentIndex(1);
    ASSERT_TRUE(test::spin_until([&] { return log.contains("切换游戏: 波场分分彩 (TRON1)"); }));
    EXPECT_EQ(view->current_game, QStringLiteral("TRON1"));
    EXPECT_EQ(view->ui->num7->text(), QStringLiteral("--"));
    EXPECT_EQ(view->ui->OpenTime->text(), QStringLiteral("加载中"));
    ASSERT_TRUE(settle(*view));
    EXPECT_EQ(view->ui->num7->text(), simulator.latest("TRON1", 1).front().period);
    EXPECT_TRUE(log.contains("先同步数据: TRON1"));

    // The same game again, an index of -1 and an item without data change nothing.
    log.clear();
    // The slot is called directly because the box would not report a change to the index it
    // already has.
    view->_on_game_index_changed(1);
    view->_on_game_index_changed(-1);
    view->ui->SelectGamesBox->addItem(QStringLiteral("无代码"));
    // The three games hold indexes 0 to 2, so the item just added is number 3. It carries no game
    // code.
    view->_on_game_index_changed(3);
    // A load started by mistake would have ended by now and left its message in the log.
    ASSERT_TRUE(test::spin_until([&] { return view->running_tasks() == 0; }));
    // Counts the repeated game and the item without a code; the index of -1 is turned away
    // earlier, with a message of its own.
    EXPECT_EQ(log.count("游戏未变化或游戏代码为空，不切换"), 2);
    EXPECT_TRUE(log.contains("Index < 0, ignored"));
    EXPECT_FALSE(log.contains("加载最新开奖数据"));
    EXPECT_EQ(view->current_game, QStringLiteral("TRON1"));
}

TEST_F(HomeViewTest, ButtonsOpenOneFullWindowAtTheirPages) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    // Asked only while the view has no full window of its own.
    view->set_main_window_provider([this] { return new MainWindow(container, ui_test::stand_in_pages()); });
    log.clear();
    view->ui->ViewHistoryBtn->click();
    ASSERT_NE(view->main_window, nullptr);
    MainWindow* window = view->main_window;
    EXPECT_TRUE(window->isVisible());
    view->ui->ViewHistoryBtn->click();
    // The second press reuses the stored window. The initialisation message, logged once over both
    // presses, shows that no other window was built.
    EXPECT_EQ(view->main_window, window);
    EXPECT_EQ(log.count("主窗口初始化完成"), 1);
    const auto msgs = log.messages();
    ASSERT_GE(msgs.size(), 2u);
    auto pos = [&](const std::string& m) { return std::find(msgs.begin(), msgs.end(), m) - msgs.begin(); };
    EXPECT_LT(pos("查看历史"), pos("导航到页面: HistoryVerifyWidget"));

    log.clear();
    view->ui->AddTaskBtn->click();
    // The list is compared whole: adding a task opens the window without asking for a page, so no
    // navigation message may appear.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"添加任务", "打开主窗口"}));
    view->ui->ListeningTaskBtn->click();
    EXPECT_TRUE(log.contains("导航到页面: NoticeWidget"));
}

TEST_F(HomeViewTest, ButtonsSwitchTheWindowToAnExistingPage) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    auto pages = main_window_pages();
    // Plain widgets stand in for the real pages, so only the switching is tested. They are created
    // without names, so the names searched for below are given by the window.
    for (auto& p : pages) p.factory = [](DIContainer&) { return new QWidget; };
    auto* window = new MainWindow(container, pages);
    view->set_main_window_provider([window] { return window; });
    view->ui->SettingBtn->click();
    EXPECT_EQ(window->currentPage(), window->findChild<QWidget*>("SettingsView"));
    EXPECT_EQ(window->navigationInterface()->currentRouteKey(), QStringLiteral("SettingsView"));
    window->switchTo(window->findChild<QWidget*>("PatternView"));
    // The window is on another page by now; a button without a target page must leave it there.
    view->ui->AddTaskBtn->click();
    EXPECT_EQ(window->currentPage(), window->findChild<QWidget*>("PatternView")) << "keeps its page";
    // The test built this window and deletes it itself, then clears the view's pointer so that
    // nothing reaches the deleted window through it.
    delete window;
    view->main_window = nullptr;
}

TEST_F(HomeViewTest, FullWindowThatCannotBeBuiltIsTriedAgainOnTheNextPress) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    int attempts = 0;
    // The return type is spelled out because the body only throws, and the lambda would otherwise
    // be deduced to return void.
    view->set_main_window_provider([&]() -> MainWindow* {
        ++attempts;
        throw std::runtime_error("页面构造失败");
    });
    view->ui->SettingBtn->click();
    view->ui->SettingBtn->click();
    // A failed attempt leaves no window stored, so the second press asks the provider again. Each
    // failure is caught and logged, and none escapes from click().
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(view->main_window, nullptr);
    EXPECT_EQ(log.count("打开主窗口失败: 页面构造失败", LogLevel::ERROR), 2);
}

}  // namespace
