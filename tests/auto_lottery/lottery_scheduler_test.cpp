// Registering games: cron and interval jobs, schedules that cannot be used,
// replacement; start, stop, shut-down and removal.

#include "tests/auto_lottery/scheduler_fixture.h"

namespace sched_test {
namespace {

using LotteryRegistration = SchedulerTest;

// Checks how the lottery scheduler turns a game's `lottery_schedule` into a job, and what start,
// stop, shutdown and removal do to jobs and running tasks. The job lives in the inner scheduler
// (scheduler->scheduler) under the id "lottery_sync_" plus the game's name, while the game's entry
// is kept in game_configs. Unusable schedules are reported in the log and not by exceptions, so
// the tests read the log next to both tables. Tests that trigger a run themselves first script the
// answers and mark the game as initialised.
TEST_F(LotteryRegistration, DefaultCronJobFiresAtSecondZeroOfEveryMinute) {
    // An odd moment, 17.25 s into the minute, shows that the fire time lands on the whole minute
    // with no milliseconds carried over.
    now = QDateTime(QDate(2025, 1, 5), QTime(12, 0, 17, 250));
    scheduler->add_game("Ethereum1", game_entry("  enabled: true\n"));
    const auto job = scheduler->scheduler.get_job("lottery_sync_Ethereum1");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->next_run_time, QDateTime(QDate(2025, 1, 5), QTime(12, 1, 0)));
    // Cron jobs get a tolerance of 30 s, whereas the interval jobs in the next test keep the
    // scheduler's default of 1 s.
    EXPECT_EQ(job->misfire_grace_seconds, 30.0);
    EXPECT_EQ(scheduler->get_next_run_time("Ethereum1"), job->next_run_time);
    EXPECT_TRUE(scheduler->game_configs.contains("Ethereum1"));
    EXPECT_TRUE(log.contains("添加 cron 调度: Ethereum1, 表达式: 0 * * * * *", LogLevel::INFO));
}

TEST_F(LotteryRegistration, IntervalJobFiresOneIntervalAfterItIsAdded) {
    scheduler->add_game("TRON1", game_entry("  schedule_type: fixed_interval\n  interval_seconds: 90\n"));
    const auto job = scheduler->scheduler.get_job("lottery_sync_TRON1");
    ASSERT_TRUE(job);
    // Counted from add_game, so 12:01:30; the scheduler has not been started at this point.
    EXPECT_EQ(job->next_run_time, now.addSecs(90));
    EXPECT_EQ(job->misfire_grace_seconds, 1.0);
    EXPECT_TRUE(log.contains("添加间隔调度: TRON1, 间隔: 90秒", LogLevel::INFO));
}

TEST_F(LotteryRegistration, SchedulesThatGiveNoJob) {
    struct Case {
        const char* game;
        ConfigValue entry;
        // A part of the logged line is enough; case H, for one, leaves out the interval.
        const char* message;
        LogLevel level;
        // Whether game_configs holds the game even though it has no job. It does once the schedule
        // is an enabled mapping and the failure comes from its type, expression or interval (C to
        // H, J, K). It does not when the schedule is absent, disabled or not a mapping (A, B, I).
        bool recorded;
    };
    // The cron cases fail at two stages. D has five fields and E seven, so they are refused on the
    // count. F, J and K have six, and there the message also names the bad field: 61 is out of
    // range for seconds, and the huge steps of J and K are wider than their fields.
    const Case cases[] = {
        {"A", parse_yaml("name: x\n"), "游戏 A 没有 lottery_schedule 配置", LogLevel::WARNING, false},
        {"B", game_entry("  enabled: false\n"), "游戏 B 的开奖调度未启用", LogLevel::INFO, false},
        {"C", game_entry("  schedule_type: weekly\n"), "不支持的调度类型: weekly", LogLevel::ERROR, true},
        {"D", game_entry("  cron_expression: '* * * * *'\n"), "无效的 cron 表达式: * * * * *, 游戏: D", LogLevel::ERROR,
         true},
        {"E", game_entry("  cron_expression: '0 0 * * * * 2025'\n"), "无效的 cron 表达式: 0 0 * * * * 2025, 游戏: E",
         LogLevel::ERROR, true},
        {"F", game_entry("  cron_expression: '61 * * * * *'\n"),
         "无效的 cron 表达式: 61 * * * * *, 游戏: F, 错误: cron 字段 second 无效", LogLevel::ERROR, true},
        {"G", game_entry("  schedule_type: fixed_interval\n  interval_seconds: 0\n"), "无效的调度间隔: G, 间隔: 0",
         LogLevel::ERROR, true},
        {"H", game_entry("  schedule_type: fixed_interval\n  interval_seconds: [1]\n"), "无效的调度间隔: H",
         LogLevel::ERROR, true},
        {"I", parse_yaml("lottery_schedule: every minute\n"), "游戏 I 的 lottery_schedule 配置无效", LogLevel::ERROR,
         false},
        {"J", game_entry("  cron_expression: '59/2147483647 * * * * *'\n"),
         "无效的 cron 表达式: 59/2147483647 * * * * *, 游戏: J, 错误: cron 字段 second 无效", LogLevel::ERROR, true},
        {"K", game_entry("  cron_expression: '0 0 0 * * 6/2147483647'\n"),
         "无效的 cron 表达式: 0 0 0 * * 6/2147483647, 游戏: K, 错误: cron 字段 day_of_week 无效", LogLevel::ERROR,
         true},
    };
    for (const Case& c : cases) {
        // All cases share one scheduler, so a registration that threw or left something behind
        // would also disturb the games after it.
        EXPECT_NO_THROW(scheduler->add_game(c.game, c.entry)) << c.game;
        EXPECT_FALSE(scheduler->scheduler.get_job(QStringLiteral("lottery_sync_") + c.game)) << c.game;
        EXPECT_FALSE(scheduler->get_next_run_time(c.game)) << c.game;
        EXPECT_EQ(scheduler->game_configs.contains(c.game), c.recorded) << c.game;
        EXPECT_TRUE(log.contains(c.message, c.level)) << c.message;
    }
    // A game beside them is scheduled as usual.
    scheduler->add_game("OK", game_entry("  cron_expression: '0 * * * * *'\n"));
    EXPECT_TRUE(scheduler->scheduler.get_job("lottery_sync_OK"));
}

TEST_F(LotteryRegistration, RegisteringAgainReplacesTheJob) {
    scheduler->add_game("Ethereum1", game_entry("  cron_expression: '0 * * * * *'\n"));
    // The id depends on the game's name alone, so changing from cron to interval replaces the job
    // instead of adding a second one.
    scheduler->add_game("Ethereum1", game_entry("  schedule_type: fixed_interval\n  interval_seconds: 30\n"));
    ASSERT_EQ(scheduler->scheduler.get_jobs().size(), 1u);
    EXPECT_EQ(scheduler->scheduler.get_job("lottery_sync_Ethereum1")->trigger, "interval[30s]");
    EXPECT_EQ(scheduler->game_configs.size(), 1u);

    // A registration that ends without a job leaves the earlier job in place.
    scheduler->add_game("Ethereum1", game_entry("  cron_expression: 'not a cron'\n"));
    EXPECT_EQ(scheduler->scheduler.get_job("lottery_sync_Ethereum1")->trigger, "interval[30s]");
}

TEST_F(LotteryRegistration, StopBeforeStartAndASecondStart) {
    // Stopping early sets the flag but neither throws nor logs a stop, although the inner
    // scheduler's own shutdown() throws when it is not running. The start below has to clear the
    // flag again.
    scheduler->stop();
    EXPECT_TRUE(scheduler->_stopping);
    EXPECT_FALSE(log.contains("开奖调度器已停止"));

    in_loop([&] { scheduler->start(); });
    EXPECT_FALSE(scheduler->_stopping);
    EXPECT_EQ(log.count("开奖调度器已启动"), 1);
    in_loop([&] { scheduler->start(); });
    EXPECT_EQ(log.count("开奖调度器已启动"), 1) << "a second start changes nothing";
    scheduler->stop();
    EXPECT_TRUE(log.contains("开奖调度器已停止", LogLevel::INFO));
    EXPECT_FALSE(scheduler->scheduler.running());
}

// Shutdown has to complete even if start() was never called and there is no task to wait for.
TEST_F(LotteryRegistration, ShutdownWithNothingInFlight) {
    test::run(scheduler->shutdown());
    EXPECT_TRUE(scheduler->_running_tasks.empty());
    EXPECT_TRUE(scheduler->_startup_sync_tasks.empty());
}

TEST_F(LotteryRegistration, RemoveGame) {
    scheduler->add_game("TRON1", game_entry("  cron_expression: '0 * * * * *'\n"));
    // Put in by hand because no start-up sync runs here; it lets the test see that removal clears
    // this mark too.
    scheduler->_initialized_games.insert("TRON1");
    scheduler->remove_game("TRON1");
    EXPECT_FALSE(scheduler->scheduler.get_job("lottery_sync_TRON1"));
    EXPECT_FALSE(scheduler->game_configs.contains("TRON1"));
    EXPECT_FALSE(scheduler->_initialized_games.contains("TRON1"));
    EXPECT_TRUE(log.contains("移除游戏调度: TRON1", LogLevel::INFO));

    scheduler->remove_game("TRON1");
    // A second removal finds no job and logs a warning instead of throwing. The count of exactly 1
    // also shows that the first removal logged none.
    EXPECT_EQ(log.count("移除游戏调度失败: TRON1, 错误: ", LogLevel::WARNING), 1);
}

TEST_F(LotteryRegistration, ShutdownCancelsARunThatIsPolling) {
    scripted["TRON1"] = {empty_answer()};
    // Polling every 10 ms against empty answers, with a limit of 600 s, keeps the run going far
    // longer than the test, so cancellation is what ends it.
    scheduler->add_game("TRON1", game_entry("  polling_interval_seconds: 0.01\n  polling_timeout_seconds: 600\n"));
    scheduler->_initialized_games.insert("TRON1");
    auto run = [this] { return scheduler->_trigger_lottery_sync("TRON1"); };
    const async_core::TaskHandle task = async_core::create_task(run, "lottery_sync_TRON1");
    // A second request proves that the run is inside its polling loop and not still at its first
    // fetch.
    ASSERT_TRUE(test::spin_until([&] { return requests_with("TRON1:5") >= 2; }));
    ASSERT_EQ(scheduler->_running_tasks.size(), 1u);

    test::run(scheduler->shutdown());
    // The task is already done when shutdown() returns, so shutdown waits for cancelled runs
    // instead of merely asking them to stop.
    EXPECT_TRUE(task.done());
    EXPECT_TRUE(scheduler->_running_tasks.empty());
    EXPECT_TRUE(log.contains("开奖同步任务已取消: TRON1", LogLevel::INFO));
    // A cancelled run is logged as cancelled and must not also be reported as a failed sync.
    EXPECT_FALSE(log.contains("开奖同步失败"));
}

TEST_F(LotteryRegistration, AJobFiresOnTheSchedulersClock) {
    scripted["TRON1"] = {empty_answer()};
    // A polling interval of 0 makes the run fetch once and accept an empty answer, which is why
    // exactly one request is expected at the end.
    scheduler->add_game("TRON1", game_entry("  schedule_type: fixed_interval\n  interval_seconds: 60\n"
                                            "  polling_interval_seconds: 0\n"));
    scheduler->_initialized_games.insert("TRON1");
    in_loop([&] { scheduler->start(); });
    // Exactly the first fire time, 12:01:00, so the run is not late at all; the interval job would
    // tolerate 1 s.
    now = now.addSecs(60);
    scheduler->scheduler.wakeup();
    ASSERT_TRUE(test::spin_until([&] { return log.contains("开奖同步未获取到新数据: TRON1"); }));
    EXPECT_TRUE(log.contains("触发开奖同步: TRON1, 时间: 2025-01-05 12:01:00", LogLevel::INFO));
    EXPECT_EQ(requests_with("TRON1:5"), 1);
}

}  // namespace
}  // namespace sched_test
