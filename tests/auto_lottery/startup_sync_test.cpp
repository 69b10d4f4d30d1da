// The silent start-up synchronisation: once per game, the newest draws back to
// the stored ones (100 at least), nothing announced, cancellation, and the
// first run that makes up for a missing one.

#include "tests/auto_lottery/scheduler_fixture.h"

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/clock.h"

#include <algorithm>

namespace sched_test {
namespace {

using StartupSync = SchedulerTest;

const char* kPlainSchedule = "  cron_expression: '0 * * * * *'\n";

// The notice of a clock behind is the process's: a test that raises it closes it.
struct ClockNoticeClosed {
    ClockNoticeClosed() { close(); }
    ~ClockNoticeClosed() { close(); }
    static void close() { clear_storage_fault(QString::fromLatin1(kClockFaultKey)); }
};

TEST_F(StartupSync, EveryGameGetsOneSilentSyncOfItsHundredNewestDraws) {
    for (const char* game : {"Ethereum1", "TRON1", "Binance1"}) scheduler->add_game(game, game_entry(kPlainSchedule));
    in_loop([&] { scheduler->start(); });
    ASSERT_EQ(scheduler->_startup_sync_tasks.size(), 3u);
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_initialized_games.size() == 3; }));
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_startup_sync_tasks.empty(); }));

    std::vector<std::string> sorted = requests;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Binance1:100", "Ethereum1:100", "TRON1:100"}))
        << "one request each (the games do not wait for one another)";
    for (const char* game : {"Ethereum1", "TRON1", "Binance1"}) {
        EXPECT_EQ(stored(game), 100) << game;
        EXPECT_TRUE(log.contains(std::string("启动后立即同步开奖数据: ") + game, LogLevel::INFO));
        EXPECT_TRUE(log.contains(std::string("✅ 初始化同步成功: ") + game + ", 同步了 100 条数据", LogLevel::INFO));
    }
    EXPECT_TRUE(events.empty()) << "no lottery_data_updated, sync_completed or sync_failed";
    EXPECT_TRUE(scheduler->_running_tasks.empty());
}

// After a pause the first hundred draws do not reach the stored ones: the
// synchronisation asks for more until they do, and says the game has draws
// stored that nothing announced.
TEST_F(StartupSync, AGameBehindGetsEveryDrawItMissedAndIsReportedAsStoredSilently) {
    QList<LotteryData> oldest;
    for (const fake_http::SimulatedDraw& d : simulator.history("TRON1", 0, 50)) oldest << test::draw_record("TRON1", d);
    test::run(hub_access(*hub).save_api_data("TRON1", oldest, false));
    scripted["Binance1"] = {empty_answer()};
    std::vector<std::string> reported;
    scheduler->on_initial_sync_stored = [&](const QString& code) { reported.push_back(code.toStdString()); };
    for (const char* game : {"TRON1", "Ethereum1", "Binance1"}) scheduler->add_game(game, game_entry(kPlainSchedule));
    in_loop([&] { scheduler->start(); });
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_startup_sync_tasks.empty(); }));
    EXPECT_EQ(scheduler->_initialized_games, (std::set<QString>{"TRON1", "Ethereum1"}))
        << "the game that got nothing is tried again";

    std::vector<std::string> tron;
    for (const std::string& r : requests)
        if (r.rfind("TRON1:", 0) == 0) tron.push_back(r);
    EXPECT_EQ(tron, (std::vector<std::string>{"TRON1:100", "TRON1:400"}))
        << "the simulator keeps 300 draws: the answer of 400 holds them all";
    EXPECT_EQ(requests.size(), 4u) << "one for each of the others";
    EXPECT_EQ(stored("TRON1"), 300) << "none missing between the stored draws and the newest";
    EXPECT_TRUE(log.contains("✅ 初始化同步成功: TRON1, 同步了 300 条数据", LogLevel::INFO));
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{"Ethereum1", "TRON1"})) << "not the game that got nothing";
    EXPECT_TRUE(events.empty()) << "still silent";
}

// Back after a pause, the larger request of the start-up synchronisation
// fails: the log says what is missing instead of a success, and the polls
// fetch the rest.
TEST_F(StartupSync, ALaterRequestThatFailsIsNoSuccessAndThePollsFetchTheRest) {
    QList<LotteryData> oldest;
    for (const fake_http::SimulatedDraw& d : simulator.history("TRON1", 0, 50)) oldest << test::draw_record("TRON1", d);
    test::run(hub_access(*hub).save_api_data("TRON1", oldest, false));
    server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) {
        if (r.query_value(QStringLiteral("limit")) == QStringLiteral("400"))
            return fake_http::Response::text("busy", "text/plain", 503);
        return answer(r);
    });
    scheduler->add_game("TRON1", game_entry(kPlainSchedule));
    in_loop([&] { scheduler->start(); });
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_startup_sync_tasks.empty(); }));
    EXPECT_TRUE(scheduler->_initialized_games.contains("TRON1"));
    EXPECT_TRUE(
        log.contains("⚠️ 初始化同步未取全: TRON1, 同步了 100 条数据, 其余开奖在轮询时补齐",
                     LogLevel::WARNING));
    EXPECT_FALSE(log.contains("✅ 初始化同步成功: TRON1"));
    EXPECT_EQ(stored("TRON1"), 150);

    server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return answer(r); });
    test::run(hub->fill_pending_gap("TRON1"));
    EXPECT_EQ(stored("TRON1"), 300) << "none missing between the stored draws and the newest";
    EXPECT_FALSE(test::run(hub->has_open_gap("TRON1")));
}

// The home window waits for its game's start-up synchronisation to show the
// newest draws; its going away must not take the synchronisation with it.
TEST_F(StartupSync, WaitingForAStartupSyncEndsWithItAndNeverCancelsIt) {
    delay = std::chrono::milliseconds(200);
    for (const char* game : {"TRON1", "Binance1"}) scheduler->add_game(game, game_entry(kPlainSchedule));
    in_loop([&] { scheduler->start(); });
    auto gone =
        async_core::create_task([&]() -> async_core::Task<> { co_await scheduler->wait_for_startup_sync("Binance1"); });
    gone.cancel();
    EXPECT_TRUE(test::run(scheduler->wait_for_startup_sync("TRON1")));
    EXPECT_TRUE(scheduler->_initialized_games.contains("TRON1"));
    ASSERT_TRUE(test::spin_until([&] { return gone.done(); }));
    EXPECT_TRUE(gone.cancelled());
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_initialized_games.contains("Binance1"); }));
    EXPECT_EQ(stored("Binance1"), 100);
    EXPECT_TRUE(test::run(scheduler->wait_for_startup_sync("Binance1"))) << "already run: at once";
    EXPECT_FALSE(test::run(scheduler->wait_for_startup_sync("Ethereum1"))) << "not scheduled";
}

TEST_F(StartupSync, AGameAddedToARunningSchedulerIsSynchronisedAtOnceAndOnlyOnce) {
    in_loop([&] { scheduler->start(); });
    in_loop([&] {
        scheduler->add_game("TRON1", game_entry(kPlainSchedule));
        scheduler->_schedule_startup_initial_sync("TRON1");  // a second launch while the first is pending
    });
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_initialized_games.contains("TRON1"); }));
    EXPECT_EQ(requests_with("TRON1:100"), 1);

    in_loop([&] { scheduler->add_game("TRON1", game_entry("  cron_expression: '30 * * * * *'\n")); });
    EXPECT_TRUE(scheduler->_startup_sync_tasks.empty()) << "an initialised game is not synchronised again";

    // Removed and added again: a new start-up synchronisation.
    in_loop([&] {
        scheduler->remove_game("TRON1");
        scheduler->add_game("TRON1", game_entry(kPlainSchedule));
    });
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_initialized_games.contains("TRON1"); }));
    EXPECT_EQ(requests_with("TRON1:100"), 2);
}

// An API that answers nothing (it failed: its client hands over no draws
// then) leaves the game without history: every poll attempt asks again, and
// so does the next start, until the history is stored.
TEST_F(StartupSync, AGameWhoseFirstSyncGotNothingIsTriedAgainUntilItsHistoryIsStored) {
    scripted["TRON1"] = {fake_http::Response::text("busy", "text/plain", 503)};
    scheduler->add_game("TRON1", game_entry(std::string(kPlainSchedule) +
                                            "  polling_interval_seconds: 0.001\n  validate_block_time: false\n"));
    in_loop([&] { scheduler->start(); });
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_startup_sync_tasks.empty(); }));
    EXPECT_TRUE(log.contains("⚠️ 初始化同步未获取到数据: TRON1", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("初始化同步将在轮询时重试: TRON1", LogLevel::INFO));
    EXPECT_FALSE(scheduler->_initialized_games.contains("TRON1"));
    EXPECT_TRUE(events.empty()) << "the hub reports nothing while announcements are off";

    scheduler->stop();
    in_loop([&] { scheduler->start(); });
    ASSERT_TRUE(test::spin_until([&] { return requests_with("TRON1:100") == 2; })) << "a restart tries again";
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_startup_sync_tasks.empty(); }));

    // Down for the first attempts of the next run, then back: the history
    // comes before the poll's own draw.
    script_position.clear();
    scripted["TRON1"] = std::vector<fake_http::Response>(4, fake_http::Response::text("busy", "text/plain", 503));
    on_request = [this] {
        if (script_position["TRON1"] >= 4) scripted.erase("TRON1");
    };
    clock_step_ms = 100;
    test::run(scheduler->_trigger_lottery_sync("TRON1"));
    EXPECT_TRUE(scheduler->_initialized_games.contains("TRON1"));
    EXPECT_EQ(stored("TRON1"), 100);
    // This run's requests: the history at its start, refused and asked again
    // for ever fewer draws; the poll's draws, and the history once more before they are saved.
    const std::vector<std::string> run_requests(requests.end() - 6, requests.end());
    EXPECT_EQ(run_requests,
              (std::vector<std::string>{"TRON1:100", "TRON1:50", "TRON1:25", "TRON1:12", "TRON1:5", "TRON1:100"}));
    EXPECT_EQ(events, (std::vector<std::string>{"updated:TRON1:5", "completed:TRON1:5"}))
        << "the history silent, the poll's draws announced on top of it";
    EXPECT_TRUE(log.contains("✅ 初始化同步成功: TRON1, 同步了 100 条数据", LogLevel::INFO));
}

// A machine clock hours behind the draw source: the draws are taken on the
// source's time, so the history comes at the run's start, silently, and the
// poll's draw is announced on top of it.
TEST_F(StartupSync, WithTheClockHoursBehindTheHistoryComesOnTheSourcesTime) {
    const ClockNoticeClosed closed;
    app_clock::FakeClock machine{simulator.options().now().addSecs(-8 * 3600)};
    on_request = [this] {
        if (requests.back() == "TRON1:5") now = now.addSecs(1);
    };
    std::int64_t stored_when_announced = -1;
    QObject::connect(&signalBus(), &SignalBus::lottery_data_updated, &receiver,
                     [&] { stored_when_announced = stored("TRON1"); });
    scheduler->add_game("TRON1", game_entry(std::string(kPlainSchedule) +
                                            "  polling_interval_seconds: 0.001\n  polling_timeout_seconds: 50\n"
                                            "  validate_block_time: false\n"));
    test::run(scheduler->_trigger_lottery_sync("TRON1"));
    EXPECT_TRUE(log.contains("✅ 初始化同步成功: TRON1, 同步了 100 条数据", LogLevel::INFO));
    EXPECT_TRUE(scheduler->_initialized_games.contains("TRON1"));
    EXPECT_FALSE(log.contains("拒绝开奖时间未到的开奖数据: TRON1", LogLevel::WARNING));
    EXPECT_GE(stored_when_announced, 100) << "the poll's draws announced on top of the history";
}

TEST_F(StartupSync, StopCancelsAPendingSyncAndARestartLaunchesItAgain) {
    delay = std::chrono::milliseconds(60'000);
    scheduler->add_game("Binance1", game_entry(kPlainSchedule));
    in_loop([&] { scheduler->start(); });
    ASSERT_TRUE(test::spin_until([&] { return requests_with("Binance1:100") == 1; }));

    scheduler->stop();
    ASSERT_TRUE(test::spin_until([&] { return log.contains("启动立即同步任务已取消: Binance1"); }));
    EXPECT_FALSE(scheduler->_initialized_games.contains("Binance1"));
    EXPECT_TRUE(scheduler->_startup_sync_tasks.empty());
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_running_tasks.empty(); }));
    EXPECT_EQ(stored("Binance1"), 0);

    delay = std::chrono::milliseconds(0);
    in_loop([&] { scheduler->start(); });
    ASSERT_TRUE(test::spin_until([&] { return scheduler->_initialized_games.contains("Binance1"); }));
    EXPECT_EQ(stored("Binance1"), 100);
}

TEST_F(StartupSync, ShutdownWaitsForACancelledStartupSync) {
    delay = std::chrono::milliseconds(60'000);
    scheduler->add_game("Binance1", game_entry(kPlainSchedule));
    in_loop([&] { scheduler->start(); });
    ASSERT_TRUE(test::spin_until([&] { return requests_with("Binance1:100") == 1; }));
    test::run(scheduler->shutdown());
    EXPECT_TRUE(scheduler->_running_tasks.empty());
    EXPECT_TRUE(scheduler->_startup_sync_tasks.empty());
    EXPECT_FALSE(scheduler->_initialized_games.contains("Binance1"));
}

TEST_F(StartupSync, WithoutARunningLoopTheFirstRunSynchronisesItself) {
    scheduler->add_game("Ethereum1", game_entry("  validate_block_time: false\n  polling_interval_seconds: 0.01\n"));
    scheduler->start();  // outside any running event loop
    EXPECT_TRUE(log.contains("无运行中的事件循环，跳过启动立即同步: Ethereum1", LogLevel::WARNING));
    EXPECT_TRUE(scheduler->_startup_sync_tasks.empty());

    // An older history is stored: the run takes its baseline before the silent
    // initial sync, so it still announces the draw that sync stores.
    test::insert_draws(tdb, "Ethereum1", 3, "20000101");
    test::run(scheduler->_trigger_lottery_sync("Ethereum1"));
    EXPECT_TRUE(log.contains("使用首轮基准期号: Ethereum1 -> 200001010003", LogLevel::DEBUG));
    EXPECT_EQ(requests.front(), "Ethereum1:100");
    EXPECT_TRUE(scheduler->_initialized_games.contains("Ethereum1"));
    EXPECT_TRUE(log.contains("✅ 轮询成功: Ethereum1, 期号: ", LogLevel::INFO));
    EXPECT_EQ(events, (std::vector<std::string>{"updated:Ethereum1:5", "completed:Ethereum1:5"}));
}

TEST_F(StartupSync, TheFirstRunWaitsForAPendingStartupSync) {
    delay = std::chrono::milliseconds(200);
    scheduler->add_game("TRON1", game_entry("  validate_block_time: false\n  polling_interval_seconds: 0.01\n"
                                            "  polling_timeout_seconds: 1\n"));
    in_loop([&] { scheduler->start(); });
    clock_step_ms = 400;  // every request moves the scheduler's clock on
    test::run(scheduler->_trigger_lottery_sync("TRON1"));
    EXPECT_TRUE(log.contains("等待启动立即同步完成: TRON1", LogLevel::INFO));
    EXPECT_EQ(requests_with("TRON1:100"), 1) << "the run made no initial sync of its own";
    // The baseline is read after the wait: the simulator's newest draw is not new.
    EXPECT_TRUE(log.contains("期号不是新期: TRON1", LogLevel::DEBUG));
    EXPECT_TRUE(log.contains("⚠️ 轮询超时: TRON1", LogLevel::WARNING));
    EXPECT_FALSE(announced());
}

}  // namespace
}  // namespace sched_test
