// One run of a game's job: polling until the new draw is there (the draw-time
// tolerance, repeated and old periods, unreadable times, time-outs), the
// direct mode, saving failures, and the period comparison.

#include "tests/auto_lottery/scheduler_fixture.h"

#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "tests/support/full_disk_vfs.h"

namespace sched_test {
namespace {

using Polling = SchedulerTest;

// One of the games the fixture's simulator serves, so a test that sets no script for it still gets
// draws.
const QString kGame = QStringLiteral("Ethereum1");
// The period treated as already known. kNext is the one right after it, so a run that accepts
// kNext has found exactly one new draw.
const QString kBase = QStringLiteral("202501050100");
const QString kNext = QStringLiteral("202501050101");

// A Beijing clock reading as the machine's local clock shows that instant.
QDateTime local(const char* text) {
    // The text must be "yyyy-MM-dd HH:mm:ss.zzz" with all three digits: the first 19 characters
    // are parsed as Beijing time and what follows the dot is added as milliseconds. "12:00:05.100"
    // gives 5 s plus 100 ms, whereas ".1" would add only 1 ms.
    const QString t = QString::fromLatin1(text);
    return beijing_time::parse(t.left(19)).addMSecs(t.mid(20).toInt()).toLocalTime();
}

// One row of the table. The texts in logged may be fragments of a line, and their order is not
// checked. accepted stands for both the success line and the announcement, so a run that logs
// success without announcing fails its case.
struct PollCase {
    const char* name;
    const char* start;                          // the scheduler's clock when polling begins
    std::vector<std::vector<ApiDraw>> answers;  // one per request, the last repeated; {} = no draws
    bool validate_block_time;
    std::vector<std::pair<LogLevel, std::string>> logged;
    bool accepted;
};

TEST_F(Polling, Cases) {
    // The expected time is the clock at the start of the run, before any request moves it. A start
    // at 11:59:59.900 and a draw at 12:00:05 differ by 5.1 s, just over the tolerance of 5 s,
    // while a start at 12:00:00.000 gives 5.0 s, which still passes: the limit itself is included.
    const std::vector<PollCase> cases = {
        {"5.0 s after the expected time is accepted",
         "2025-01-05 12:00:00.000",
         {{{kNext, "2025-01-05 12:00:05"}, {kBase, "2025-01-05 11:59:05"}}},
         true,
         {{LogLevel::INFO, "开始轮询同步: Ethereum1, 预期时间: 2025-01-05 12:00:00, 容差: 5秒"},
          {LogLevel::INFO,
           "⏰ 时间验证: Ethereum1, 期号: 202501050101, 开奖时间: 2025-01-05 12:00:05, 预期: "
           "2025-01-05 12:00:00, 差值: 5.0s, 容差: 5s"},
          {LogLevel::INFO, "✅ 轮询成功: Ethereum1, 期号: 202501050101, 尝试次数: 1"}},
         true},
        {"5.0 s before the expected time is accepted",
         "2025-01-05 12:00:05.000",
         {{{kNext, "2025-01-05 12:00:00"}}},
         true,
         {{LogLevel::INFO, "差值: 5.0s, 容差: 5s"}, {LogLevel::INFO, "✅ 轮询成功: Ethereum1"}},
         true},
        {"5.1 s after is rejected, then the same answer is dismissed",
         "2025-01-05 11:59:59.900",
         {{{kNext, "2025-01-05 12:00:05"}}},
         true,
         {{LogLevel::INFO, "差值: 5.1s, 容差: 5s"},
          {LogLevel::DEBUG, "期号未更新: Ethereum1, 期号: 202501050101, 尝试: 2"},
          {LogLevel::WARNING,
           "⚠️ 轮询超时: Ethereum1, 尝试次数: 5, 耗时: 5.0秒, 最后期号: 202501050101"}},
         false},
        {"5.1 s before is rejected",
         "2025-01-05 12:00:05.100",
         {{{kNext, "2025-01-05 12:00:00"}}},
         true,
         {{LogLevel::INFO, "差值: 5.1s"}, {LogLevel::WARNING, "最后期号: 202501050101"}},
         false},
        {"the baseline itself is not new; a newer period is",
         "2025-01-05 12:00:00.000",
         {{{kBase, "2025-01-05 11:59:00"}}, {{kBase, "2025-01-05 11:59:00"}}, {{kNext, "2025-01-05 12:00:02"}}},
         true,
         {{LogLevel::DEBUG, "期号不是新期: Ethereum1, 当前: 202501050100, 基准: 202501050100, 尝试: 1"},
          {LogLevel::DEBUG, "期号未更新: Ethereum1, 期号: 202501050100, 尝试: 2"},
          {LogLevel::INFO, "✅ 轮询成功: Ethereum1, 期号: 202501050101, 尝试次数: 3"}},
         true},
        {"an empty draw time cannot be checked",
         "2025-01-05 12:00:00.000",
         {{{kNext, ""}}},
         true,
         {{LogLevel::WARNING, "时间解析失败: Ethereum1, open_time=, 错误: "},
          {LogLevel::DEBUG, "期号未更新: Ethereum1, 期号: 202501050101, 尝试: 2"}},
         false},
        {"no draws for the whole run",
         "2025-01-05 12:00:00.000",
         {{}},
         true,
         {{LogLevel::DEBUG, "API无数据: Ethereum1, 尝试: 1"},
          {LogLevel::WARNING, "⚠️ 轮询超时: Ethereum1, 尝试次数: 5, 耗时: 5.0秒, 最后期号: None"}},
         false},
        {"a later draw listed on top before its time: this run's draw below it is taken",
         "2025-01-05 12:00:00.000",
         {{{"202501050103", "2025-01-05 12:02:00"}, {kNext, "2025-01-05 12:00:02"}, {kBase, "2025-01-05 11:59:00"}}},
         true,
         {{LogLevel::INFO, "⏰ 时间验证: Ethereum1, 期号: 202501050103, 开奖时间: 2025-01-05 12:02:00"},
          {LogLevel::INFO, "✅ 轮询成功: Ethereum1, 期号: 202501050101, 尝试次数: 1"}},
         true},
        {"a later draw on top over an answer without this run's draw yet: asked again until it comes",
         "2025-01-05 12:00:00.000",
         {{{"202501050103", "2025-01-05 12:02:00"}, {kBase, "2025-01-05 11:59:00"}},
          {{"202501050103", "2025-01-05 12:02:00"}, {kNext, "2025-01-05 12:00:01"}, {kBase, "2025-01-05 11:59:00"}}},
         true,
         {{LogLevel::INFO, "✅ 轮询成功: Ethereum1, 期号: 202501050101, 尝试次数: 2"}},
         true},
        {"without the time check the first new period is taken",
         "2025-01-05 12:00:00.000",
         {{{kNext, "2025-01-04 08:00:00"}}},
         false,
         {{LogLevel::INFO, "✅ 轮询成功: Ethereum1, 期号: 202501050101, 尝试次数: 1"}},
         true},
    };
    // Draw times are Beijing time whatever the machine's zone: the check compares instants.
    for (const char* zone : test::kMachineZones) {
        for (const PollCase& c : cases) {
            // Must stand before local() is called below, because that conversion to local time
            // uses the zone in force at that moment.
            const test::ScopedTimeZone machine_zone(zone);
            SCOPED_TRACE(std::string(zone) + ": " + c.name);
            log.clear();
            events.clear();
            // The position outlives a case. After one with five requests it would be 5, and a new
            // script of three answers would begin at its last one instead of its first.
            script_position.clear();
            std::vector<fake_http::Response> answers;
            for (const auto& draws : c.answers) answers.push_back(draws.empty() ? empty_answer() : draws_answer(draws));
            scripted[kGame] = answers;
            now = local(c.start);
            // The time-out is counted on this clock, not in real time. With a limit of 5 s, five
            // requests bring a fruitless run to "尝试次数: 5, 耗时: 5.0秒"; with a step of 0 it would
            // never time out.
            clock_step_ms = 1000;  // each request takes a second of the scheduler's clock

            test::run(scheduler->_polling_sync(kGame, 5, c.validate_block_time, 0.001, 5, kBase, true));

            for (const auto& [level, text] : c.logged) EXPECT_TRUE(log.contains(text, level)) << text;
            EXPECT_EQ(log.contains("✅ 轮询成功"), c.accepted);
            EXPECT_EQ(announced(), c.accepted);
            // With the check off the draw time is not looked at, so not even the line that reports
            // the difference may appear. The case for this has a draw time more than a day old.
            if (!c.validate_block_time) {
                EXPECT_FALSE(log.contains("⏰ 时间验证"));
            }
            // Accepted cases leave their draws in the table, and the next case, or the same case
            // in the next zone, has to start from an empty one.
            test::run(tdb.db().execute("DELETE FROM lottery_data"));
        }
    }
}

TEST_F(Polling, TheBaselineIsReadFromTheStoreInTheFirstAttempt) {
    // Three rows counted from 98: periods 202501050098 to 202501050100.
    test::insert_draws(tdb, kGame, 3, "20250105", "2025-01-05 11:57:00", 98);  // newest period 202501050100
    scripted[kGame] = {draws_answer({{kNext, "2025-01-05 12:00:01"}, {kBase, "2025-01-05 11:59:00"}})};
    // The last two arguments are left out, so the run has to find its own baseline. Tests that
    // pass kBase and true skip that reading.
    test::run(scheduler->_polling_sync(kGame, 5, true, 0.001, 5));
    EXPECT_TRUE(log.contains("基准期号: Ethereum1 -> 202501050100", LogLevel::DEBUG));
    EXPECT_TRUE(log.contains("✅ 轮询成功: Ethereum1, 期号: 202501050101, 尝试次数: 1", LogLevel::INFO));
    EXPECT_TRUE(log.contains("已保存并发布信号: Ethereum1, 条数: 2", LogLevel::INFO));
    EXPECT_EQ(events, (std::vector<std::string>{"updated:Ethereum1:2", "completed:Ethereum1:2"}))
        << "the whole answer, the stored draw included, is saved and announced";
}

// A later draw stored before its time (a source that listed it early) is no
// baseline: the draw of now below it is still new, and is saved.
TEST_F(Polling, ADrawStoredBeforeItsTimeIsNoBaseline) {
    test::insert_draws(tdb, kGame, 3, "20250105", "2025-01-05 11:57:00", 98);  // newest period 202501050100
    test::insert_raw(tdb, kGame, "202501050103", "1,2,3,4,5", "2025-01-05 12:02:00");
    // Sets the application's clock, which is separate from the scheduler's `now`. At 12:00:00 the
    // stored draw of 12:02:00 is still two minutes away. On the real clock it would be long past
    // and would count as the newest, and 202501050101 would then be older than the baseline.
    app_clock::FakeClock draws_clock(local("2025-01-05 12:00:00.000"));
    scripted[kGame] = {draws_answer({{kNext, "2025-01-05 12:00:01"}, {kBase, "2025-01-05 11:59:00"}})};
    test::run(scheduler->_polling_sync(kGame, 5, true, 0.001, 5));
    EXPECT_TRUE(log.contains("基准期号: Ethereum1 -> 202501050100", LogLevel::DEBUG));
    EXPECT_TRUE(log.contains("✅ 轮询成功: Ethereum1, 期号: 202501050101, 尝试次数: 1", LogLevel::INFO));
}

TEST_F(Polling, AStoredPeriodThatIsNotDigitsNeverBecomesTheBaseline) {
    test::insert_draws(tdb, kGame, 3, "20250105", "2025-01-05 11:57:00", 98);  // newest period 202501050100
    // Stored before periods were checked at the door: as text it sorts above every real period.
    test::insert_raw(tdb, kGame, "True", "1,1,1,1,1", "2025-01-05 11:58:00");
    // The same text also arrives in the answer, so both ways in are covered: the stored row must
    // not become the baseline, and the new one must be skipped without costing its neighbour. The
    // warning counts entries from 1, hence "第 2 条".
    scripted[kGame] = {draws_answer({{kNext, "2025-01-05 12:00:01"}, {"True", "2025-01-05 11:59:30"}})};
    test::run(scheduler->_polling_sync(kGame, 5, true, 0.001, 5));
    EXPECT_TRUE(log.contains("基准期号: Ethereum1 -> 202501050100", LogLevel::DEBUG));
    EXPECT_TRUE(log.contains("✅ 轮询成功: Ethereum1, 期号: 202501050101, 尝试次数: 1", LogLevel::INFO));
    EXPECT_TRUE(log.contains("跳过 1 条, 错误: 第 2 条: betNo 不是有效期号 ('True')", LogLevel::WARNING));
    // A skipped entry does not make the answer a failure, so nothing is asked twice.
    EXPECT_EQ(requests_with("Ethereum1:5"), 1);
    // Three inserted draws, the old "True" row and the new draw make 5.
    EXPECT_EQ(stored(kGame), 5) << "the old row is left alone, the new draw is stored";
}

// One bad answer never stops a game: a period of another form at the top of
// the answer is left out, the real new draw is stored, and the next baseline
// is the real newest draw.
TEST_F(Polling, APeriodOfAnotherFormNeverBecomesTheNewDraw) {
    test::insert_draws(tdb, kGame, 3, "20250105", "2025-01-05 11:57:00", 98);  // newest period 202501050100
    // The two values cover both ways of ordering. The one of twenty digits is above a real period
    // by value. The one of nine digits is below it by value but above it as text, since '9' sorts
    // after '2'.
    for (const char* bogus : {"99999999999999999999", "999999999"}) {
        SCOPED_TRACE(bogus);
        log.clear();
        // The position need not be reset between the rounds: a script with a single answer repeats
        // it whatever the position.
        scripted[kGame] = {draws_answer(
            {{bogus, "2025-01-05 12:00:01"}, {kNext, "2025-01-05 12:00:01"}, {kBase, "2025-01-05 11:59:00"}})};
        clock_step_ms = 1000;  // a poll that never takes the draw ends
        test::run(scheduler->_polling_sync(kGame, 5, true, 0.001, 5));
        EXPECT_TRUE(log.contains("拒绝期号异常的开奖数据: Ethereum1, 1条 (如 '" + std::string(bogus) + "')",
                                 LogLevel::WARNING));
        EXPECT_TRUE(log.contains("✅ 轮询成功: Ethereum1, 期号: 202501050101, 尝试次数: 1", LogLevel::INFO));
        // Three inserted draws plus the new one. The baseline draw is in the answer too, but it is
        // already stored and adds no second row.
        EXPECT_EQ(stored(kGame), 4);
        EXPECT_EQ(test::run(scheduler->_get_latest_period(kGame)), kNext);
        // Makes the draw new again for the second value. If it stayed, the baseline would be
        // 202501050101 and the poll would find nothing newer.
        test::run(tdb.db().execute("DELETE FROM lottery_data WHERE period = ?", {kNext}));
    }
}

TEST_F(Polling, AFailedSaveIsAFailedPollAndNothingIsAnnounced) {
    // Only inserts are refused. Reading and fetching still work, so the run gets as far as
    // accepting the draw and fails at the save.
    refuse_writes();
    scripted[kGame] = {draws_answer({{kNext, "2025-01-05 12:00:01"}})};
    test::run(scheduler->_polling_sync(kGame, 5, true, 0.001, 5, kBase, true));
    EXPECT_TRUE(log.contains("保存或发布事件失败: Ethereum1, 错误: ", LogLevel::ERROR));
    EXPECT_TRUE(log.contains("❌ 轮询保存失败: Ethereum1, 期号: 202501050101, 尝试次数: 1", LogLevel::ERROR));
    EXPECT_FALSE(log.contains("✅ 轮询成功"));
    // Checks the size first, as the next line reads the first element. A single event also means
    // that no "updated" or "completed" went out before the failure.
    ASSERT_EQ(events.size(), 1u);
    // Compares only the start, since the rest of the message is the error text.
    EXPECT_EQ(events[0].rfind("failed:Ethereum1:", 0), 0u) << events[0];
    EXPECT_EQ(requests_with("Ethereum1:5"), 1) << "the run does not fetch again";
}

// The disk fills as a draw is saved and is freed before the next one: that
// poll fails, the next one stores its own draw and the one the failed poll
// could not (it is still among the newest the API gives).
TEST_F(Polling, AfterADiskFullSaveTheNextPollStoresAgain) {
    // Must outlive each connection opened while it is in place, which is why the test closes the
    // database itself at the end.
    test::FullDiskVfs disk;
    // Connections opened from here on write through the disk that fills.
    test::run(tdb.db().close());
    test::run(tdb.db().connect());
    const QString later = QStringLiteral("202501050102");
    scripted[kGame] = {draws_answer({{kNext, "2025-01-05 12:00:01"}, {kBase, "2025-01-05 11:59:01"}})};
    disk.set_full(true);
    test::run(scheduler->_polling_sync(kGame, 5, true, 0.001, 5, kBase, true));
    EXPECT_TRUE(log.contains("❌ 轮询保存失败: Ethereum1, 期号: 202501050101", LogLevel::ERROR));
    disk.set_full(false);

    // The next draw comes a minute later, 12:01:01 after 12:00:01, so the start of the run moves
    // by the same minute and the draw keeps its distance from the expected time.
    now = now.addSecs(60);
    script_position.clear();
    scripted[kGame] = {
        draws_answer({{later, "2025-01-05 12:01:01"}, {kNext, "2025-01-05 12:00:01"}, {kBase, "2025-01-05 11:59:01"}})};
    // No baseline is handed over, so it is read from the store. The failed save left nothing
    // there, and without a baseline the period on top counts as new.
    test::run(scheduler->_polling_sync(kGame, 5, true, 0.001, 5, std::nullopt, false));
    EXPECT_TRUE(log.contains("✅ 轮询成功: Ethereum1, 期号: 202501050102", LogLevel::INFO));
    // This error would mean that the failed save had left its transaction open on the connection,
    // which would block later saves.
    EXPECT_FALSE(log.contains("cannot start a transaction within a transaction"));
    // The whole answer is stored, not just its newest draw: the later one, the one that failed
    // before and the baseline.
    EXPECT_EQ(stored(kGame), 3);
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE period IN ('202501050101', '202501050102')"), 2);
    test::run(tdb.db().close());  // before the disk goes
}

TEST_F(Polling, StoppingEndsTheLoopBeforeItsNextAttempt) {
    scripted[kGame] = {empty_answer()};
    on_request = [this] {
        // Runs while the second request is being answered, so that attempt still finishes and the
        // loop ends before a third. The clock stands still here, so the 600 s can never run out
        // and only the flag can end the loop.
        if (requests.size() == 2) scheduler->_stopping = true;
    };
    test::run(scheduler->_polling_sync(kGame, 5, true, 0.001, 600, kBase, true));
    EXPECT_EQ(requests_with("Ethereum1:5"), 2);
    // A stopped loop leaves through the same warning as a time-out, with the attempts made so far.
    EXPECT_TRUE(log.contains("⚠️ 轮询超时: Ethereum1, 尝试次数: 2", LogLevel::WARNING));
    EXPECT_FALSE(announced());
}

TEST_F(Polling, DirectModeWhenThePollingIntervalIsNotPositive) {
    for (const char* interval : {"0", "-1"}) {
        SCOPED_TRACE(interval);
        log.clear();
        events.clear();
        scheduler->add_game(kGame, game_entry(std::string("  polling_interval_seconds: ") + interval + "\n"));
        // Marks the start-up history as done. Otherwise the run would first make its own initial
        // sync and add requests and rows to what is checked here.
        scheduler->_initialized_games.insert(kGame);
        test::run(scheduler->_trigger_lottery_sync(kGame));
        EXPECT_FALSE(log.contains("开始轮询同步"));
        // There is no script yet, so the five draws come from the simulator.
        EXPECT_TRUE(log.contains("开奖同步成功: Ethereum1, 同步了 5 条数据", LogLevel::INFO));
        EXPECT_EQ(events, (std::vector<std::string>{"updated:Ethereum1:5", "completed:Ethereum1:5"}));
    }
    // The game keeps the entry with -1 from the last round. In direct mode one empty answer is
    // final: it is reported as a failure at once and not asked again.
    scripted[kGame] = {empty_answer()};
    log.clear();
    events.clear();
    test::run(scheduler->_trigger_lottery_sync(kGame));
    EXPECT_TRUE(log.contains("开奖同步未获取到新数据: Ethereum1", LogLevel::WARNING));
    EXPECT_EQ(events, (std::vector<std::string>{"failed:Ethereum1:API返回空数据"}));
}

TEST_F(Polling, PollingSettingsOutsideTheirRangeTakeTheirDefaults) {
    struct Case {
        const char* yaml;
        // Null when the values are valid and no warning may appear.
        const char* warning;
        const char* started;  // the start line with the values the run went by
    };
    // The last row holds the limits themselves, a tolerance of 0 and a time-out of 86400 s, which
    // are accepted as given. An interval that falls back to 1 s costs no waiting, because the
    // first attempt succeeds.
    const Case cases[] = {
        {"  tolerance_seconds: -1\n",
         "配置项 lottery_schedule.tolerance_seconds 的值无效 (应不小于 0, 实际为 -1), 使用默认值: 5.0",
         "容差: 5秒, 超时: 50秒"},
        {"  polling_timeout_seconds: 0\n",
         "配置项 lottery_schedule.polling_timeout_seconds 的值无效 (应大于 0 且不大于 86400, 实际为 0), 使用默认值: "
         "50.0",
         "容差: 5秒, 超时: 50秒"},
        {"  polling_timeout_seconds: .inf\n", "polling_timeout_seconds 的值无效 (应大于 0 且不大于 86400, 实际为 .inf)",
         "超时: 50秒"},
        {"  polling_interval_seconds: 7200\n",
         "配置项 lottery_schedule.polling_interval_seconds 的值无效 (应不大于 3600, 实际为 7200), 使用默认值: 1.0",
         "容差: 5秒, 超时: 50秒"},
        {"  tolerance_seconds: 0\n  polling_timeout_seconds: 86400\n", nullptr, "容差: 0秒, 超时: 86400秒"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaml);
        log.clear();
        // The simulator's draws carry the time of the test run, far from the scheduler's clock in
        // 2025, so the time check would reject them.
        scheduler->add_game(kGame, game_entry(std::string("  validate_block_time: false\n") + c.yaml));
        scheduler->_initialized_games.insert(kGame);
        test::run(scheduler->_trigger_lottery_sync(kGame));
        EXPECT_TRUE(log.contains(std::string("开始轮询同步: Ethereum1, 预期时间: ")));
        EXPECT_TRUE(log.contains(c.started, LogLevel::INFO));
        if (c.warning)
            EXPECT_EQ(log.count(c.warning, LogLevel::WARNING), 1);
        else
            EXPECT_EQ(log.count("配置项", LogLevel::WARNING), 0);
        EXPECT_TRUE(log.contains("✅ 轮询成功: Ethereum1", LogLevel::INFO));
        // The simulator's clock is frozen, so each round gets the same draws. Left in the store
        // they would be the baseline, nothing would be new, and with the scheduler's clock
        // standing still the poll would not end.
        test::run(tdb.db().execute("DELETE FROM lottery_data"));
    }
}

TEST_F(Polling, RunsOfUnknownGamesAndRunsWhileStopping) {
    test::run(scheduler->_trigger_lottery_sync("Nope"));
    EXPECT_TRUE(log.contains("开奖同步失败: Nope, 错误: 缺少游戏配置: Nope", LogLevel::ERROR));
    // A run takes itself off the list even when it fails early.
    EXPECT_TRUE(scheduler->_running_tasks.empty());

    log.clear();
    scheduler->_stopping = true;
    // The game was not added in this test. An empty log therefore shows that the stop flag is
    // looked at before the configuration, whose absence would log an error.
    test::run(scheduler->_trigger_lottery_sync(kGame));
    EXPECT_TRUE(log.records().empty()) << "a run that begins while stopping returns at once";
}

TEST_F(Polling, ARunRegistersItsTaskAndCancellingItEndsItQuietly) {
    scripted[kGame] = {empty_answer()};
    // With 600 s on a clock that does not move, only the cancellation can end this run.
    scheduler->add_game(kGame, game_entry("  polling_interval_seconds: 0.05\n  polling_timeout_seconds: 600\n"));
    scheduler->_initialized_games.insert(kGame);
    auto run = [this] { return scheduler->_trigger_lottery_sync(kGame); };
    const async_core::TaskHandle task = async_core::create_task(run, "lottery_sync_Ethereum1");
    // Checked right after the task is created, without turning the loop: the run has to register
    // itself before it first waits.
    ASSERT_EQ(scheduler->_running_tasks.size(), 1u);
    EXPECT_TRUE(scheduler->_running_tasks.front() == task);
    // Waits for a request so that the cancellation meets a poll in progress and not a task that
    // has barely begun.
    ASSERT_TRUE(test::spin_until([&] { return requests_with("Ethereum1:5") >= 1; }));
    task.cancel();
    ASSERT_TRUE(test::spin_until([&] { return task.done(); }));
    EXPECT_TRUE(log.contains("开奖同步任务已取消: Ethereum1", LogLevel::INFO));
    EXPECT_TRUE(scheduler->_running_tasks.empty());
}

TEST(IsNewPeriod, Table) {
    struct Case {
        std::optional<QString> current;
        std::optional<QString> base;
        bool newer;
    };
    // Two numbers are compared by value whatever their length: "0010" is 10 and beats "9", and the
    // pair of 24 digits would not fit a 64-bit integer. Other text goes character by character, so
    // "A10" is below "A9" because '1' comes before '9'. An absent or empty current period is never
    // new; with a real one, an absent or empty base makes it new.
    const Case cases[] = {
        {"1000", "999", true},
        {"999", "1000", false},
        {"202501050101", "202501050100", true},
        {"202501050100", "202501050100", false},
        {"0010", "9", true},  // both numbers: compared by value
        {"123456789012345678901234", "123456789012345678901233", true},
        {"2024-002", "2024-001", true},  // text: by character code
        {"A10", "A9", false},
        {"", "1", false},
        {std::nullopt, "1", false},
        {"5", std::nullopt, true},
        {"5", "", true},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LotteryScheduler::_is_new_period(c.current, c.base), c.newer)
            << (c.current ? c.current->toStdString() : "None") << " vs " << (c.base ? c.base->toStdString() : "None");
}

}  // namespace
}  // namespace sched_test
