// The automatic draw service: which configured games get a job, the list the
// auto-draw page reads, game status, simple mode, and shut-down.

#include "src/application/auto_lottery/auto_lottery_service.h"
#include "tests/auto_lottery/scheduler_fixture.h"

namespace sched_test {
namespace {

// Runs the draw service on the fixture's hub and on a clock the tests set by hand. A test builds
// the service from YAML text with make(), starts it inside in_loop, and then checks its getters,
// the captured log and the job scheduler nested two levels down (s.scheduler->scheduler). Fire
// times follow from the fixture's `now`, so a test that wants a run moves `now` and then wakes the
// scheduler. TearDown shuts down whatever service the test left behind.
class AutoLotteryServiceTest : public SchedulerTest {
protected:
    // The service was built on the fixture's hub and clock, so it is shut down before the base
    // class tears down. A test that has reset the pointer skips this step.
    void TearDown() override {
        if (service) test::run(service->shutdown());
        SchedulerTest::TearDown();
    }
    // A second call destroys the earlier service without shutting it down, and references from the
    // earlier call then dangle.
    AutoLotteryService& make(const std::string& yaml) {
        // The clock captures the fixture and reads `now` at each call, so assigning to `now` moves
        // the service's time as well.
        service = std::make_unique<AutoLotteryService>(hub, std::make_shared<const ConfigValue>(parse_yaml(yaml)),
                                                       [this] { return now; });
        return *service;
    }
    std::unique_ptr<AutoLotteryService> service;
};

TEST_F(AutoLotteryServiceTest, NoGamesSection) {
    // Four ways to have no games: the key absent, present without a value, an empty mapping and an
    // explicit null. They all have to end in the same warning.
    for (const char* yaml : {"api_key: x\n", "games:\n", "games: {}\n", "games: null\n"}) {
        // Without this, a warning from the previous round would satisfy the check of the current
        // one.
        log.clear();
        AutoLotteryService& s = make(yaml);
        in_loop([&] { s.start_from_config(); });
        EXPECT_TRUE(log.contains("配置中没有找到games配置", LogLevel::WARNING)) << yaml;
        EXPECT_FALSE(s.scheduler->scheduler.running()) << yaml;
        EXPECT_TRUE(s.get_enabled_games().isEmpty()) << yaml;
    }
}

TEST_F(AutoLotteryServiceTest, EnabledGamesInFileOrder) {
    AutoLotteryService& s = make(
        "games:\n"
        "  TRON1: {name: 波场, lottery_schedule: {cron_expression: '0 * * * * *'}}\n"
        "  Ethereum1: {name: 以太坊, enabled: true, lottery_schedule: {schedule_type: fixed_interval, "
        "interval_seconds: 60}}\n"
        "  Binance1: {enabled: false, lottery_schedule: {}}\n"
        "  Plain: just a text\n"
        "  NoSchedule: {name: 无调度}\n"
        "  Weekly: {lottery_schedule: {schedule_type: weekly}}\n");
    in_loop([&] { s.start_from_config(); });
    // A missing `enabled` counts as true, so TRON1 is listed. NoSchedule and Weekly are listed too
    // although neither gets a job; Binance1 is switched off, and Plain is dropped without a log
    // line because its value is not a mapping.
    EXPECT_EQ(s.get_enabled_games(), (QStringList{"TRON1", "Ethereum1", "NoSchedule", "Weekly"}));
    EXPECT_TRUE(log.contains("游戏 Binance1 未启用，跳过", LogLevel::INFO));
    EXPECT_FALSE(log.contains("Plain"));
    EXPECT_TRUE(log.contains("自动开奖已启动，共启用 4 个游戏", LogLevel::INFO));
    EXPECT_TRUE(s.scheduler->scheduler.running());

    QStringList copy = s.get_enabled_games();
    copy.clear();
    EXPECT_EQ(s.get_enabled_games().size(), 4) << "the page gets a list of its own";

    const QVariantMap tron = s.get_game_status("TRON1").to_variant_map();
    EXPECT_EQ(tron.value("enabled"), true);
    EXPECT_EQ(tron.value("has_schedule"), true);
    // The rule fires at second 0 strictly after 12:00:00, hence 12:01:00; the map carries it as
    // ISO text with the Beijing offset.
    EXPECT_EQ(tron.value("next_run_time").toString(), "2025-01-05T12:01:00+08:00");

    // The three status values are independent: `enabled` follows the list, `has_schedule` the
    // configuration and `next_run_time` the job. NoSchedule has the first alone, while Weekly
    // below has the first two because its schedule type yields no job.
    const GameScheduleStatus none = s.get_game_status("NoSchedule");
    EXPECT_TRUE(none.enabled);
    EXPECT_FALSE(none.next_run_time);
    EXPECT_FALSE(none.has_schedule);

    const GameScheduleStatus weekly = s.get_game_status("Weekly");
    EXPECT_TRUE(weekly.enabled && weekly.has_schedule && !weekly.next_run_time);

    const GameScheduleStatus unknown = s.get_game_status("Unknown");
    EXPECT_FALSE(unknown.enabled || unknown.has_schedule || unknown.next_run_time);
    EXPECT_TRUE(s.get_game_status("Unknown").to_variant_map().value("next_run_time").isNull());
}

// Unlike an empty games section, a section whose games are all switched off still starts the
// scheduler, with a count of 0.
TEST_F(AutoLotteryServiceTest, EveryGameDisabledStillStartsTheScheduler) {
    AutoLotteryService& s = make("games:\n  A: {enabled: false}\n  B: {enabled: false}\n");
    in_loop([&] { s.start_from_config(); });
    EXPECT_TRUE(s.scheduler->scheduler.running());
    EXPECT_TRUE(log.contains("自动开奖已启动，共启用 0 个游戏"));
}

TEST_F(AutoLotteryServiceTest, ABadScheduleOfOneGameLeavesTheOthersScheduled) {
    AutoLotteryService& s = make(
        "games:\n"
        "  TRON1: {lottery_schedule: {cron_expression: '0 70 * * * *'}}\n"
        "  TRON3: {lottery_schedule: {cron_expression: '59/2147483647 * * * * *'}}\n"
        "  Ethereum1: {lottery_schedule: {cron_expression: '0 * * * * *'}}\n");
    // Each bad expression is logged with its game and start-up goes on to the next one. TRON3 has
    // a valid start value, but adding its step to 59 would overflow a 32-bit int, so the rule must
    // be refused before its values are walked.
    EXPECT_NO_THROW(in_loop([&] { s.start_from_config(); }));
    EXPECT_TRUE(log.contains("无效的 cron 表达式: 0 70 * * * *, 游戏: TRON1", LogLevel::ERROR));
    EXPECT_TRUE(log.contains("无效的 cron 表达式: 59/2147483647 * * * * *, 游戏: TRON3", LogLevel::ERROR));
    EXPECT_FALSE(s.get_next_run_time("TRON1"));
    EXPECT_FALSE(s.get_next_run_time("TRON3"));
    EXPECT_TRUE(s.get_next_run_time("Ethereum1"));
    EXPECT_TRUE(s.scheduler->scheduler.running());
}

// A list is a malformed section rather than an empty one, so the start throws instead of logging a
// warning and returning.
TEST_F(AutoLotteryServiceTest, AGamesSectionThatIsNotAMappingFailsTheStart) {
    AutoLotteryService& s = make("games: [TRON1, Ethereum1]\n");
    EXPECT_THROW(s.start_from_config(), std::runtime_error);
}

TEST_F(AutoLotteryServiceTest, AddAndRemoveGames) {
    AutoLotteryService& s = make("");
    s.add_game("TRON1", game_entry("  cron_expression: '0 * * * * *'\n"));
    s.add_game("TRON1", game_entry("  cron_expression: '30 * * * * *'\n"));
    EXPECT_EQ(s.get_enabled_games(), QStringList{"TRON1"});
    EXPECT_EQ(log.count("添加游戏: TRON1"), 2);
    // The time tells which rule won: from 12:00:00 the second rule gives 12:00:30, while the first
    // would give 12:01:00.
    EXPECT_EQ(s.get_next_run_time("TRON1"), QDateTime(QDate(2025, 1, 5), QTime(12, 0, 30)));

    // Removing an unknown game does not throw. The scheduler's failure is logged as a warning and
    // the service still logs its own removal line.
    s.remove_game("Other");
    EXPECT_TRUE(log.contains("移除游戏调度失败: Other", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("移除游戏: Other", LogLevel::INFO));
    s.remove_game("TRON1");
    EXPECT_TRUE(s.get_enabled_games().isEmpty());
    EXPECT_FALSE(s.get_next_run_time("TRON1"));
}

TEST_F(AutoLotteryServiceTest, SimpleModeSyncsDirectlyOnOneInterval) {
    AutoLotteryService& s = make("");
    in_loop([&] { s.start({"TRON1", "Binance1"}, 30); });
    EXPECT_TRUE(log.contains("使用简单模式启动，建议使用start_from_config()方法", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("自动开奖已启动（简单模式），间隔: 30秒", LogLevel::INFO));
    EXPECT_EQ(s.get_enabled_games(), (QStringList{"TRON1", "Binance1"}));
    EXPECT_EQ(s.get_next_run_time("TRON1"), now.addSecs(30));
    // Simple mode writes a schedule entry for each game itself. A polling interval of 0 and no
    // block time check make a run fetch once, directly.
    const ConfigValue& schedule = *s.scheduler->game_configs.find("TRON1")->find("lottery_schedule");
    EXPECT_EQ(*schedule.find("polling_interval_seconds"), ConfigValue(0));
    EXPECT_EQ(*schedule.find("validate_block_time"), ConfigValue(false));

    // Both start-up syncs have to finish before the clock moves, so that the fire at 30 s is an
    // ordinary run, the kind that fetches 5 records.
    ASSERT_TRUE(test::spin_until([&] { return s.scheduler->_initialized_games.size() == 2; }));
    now = now.addSecs(30);
    s.scheduler->scheduler.wakeup();
    ASSERT_TRUE(test::spin_until([&] { return log.contains("开奖同步成功: Binance1, 同步了 5 条数据"); }));
    EXPECT_FALSE(log.contains("开始轮询同步"));

    s.stop();
    EXPECT_TRUE(log.contains("自动开奖已停止", LogLevel::INFO));
    EXPECT_EQ(s.get_enabled_games().size(), 2) << "stop keeps the list";
}

TEST_F(AutoLotteryServiceTest, SimpleModeWithoutGames) {
    AutoLotteryService& s = make("");
    in_loop([&] { s.start({}, 30); });
    EXPECT_TRUE(s.get_enabled_games().isEmpty());
    EXPECT_TRUE(s.scheduler->scheduler.running());
    EXPECT_TRUE(log.contains("自动开奖已启动（简单模式），间隔: 30秒"));
}

TEST_F(AutoLotteryServiceTest, ShutdownStopsEverything) {
    // A one-minute delay keeps the start-up request open, so the shutdown below meets work in
    // flight; the wait for the request count makes sure it has been sent.
    delay = std::chrono::milliseconds(60'000);
    AutoLotteryService& s = make("games:\n  TRON1: {lottery_schedule: {}}\n");
    in_loop([&] { s.start_from_config(); });
    ASSERT_TRUE(test::spin_until([&] { return requests_with("TRON1:100") == 1; }));
    test::run(s.shutdown());
    EXPECT_TRUE(log.contains("自动开奖服务已关闭", LogLevel::INFO));
    EXPECT_TRUE(s.scheduler->_running_tasks.empty());
    EXPECT_FALSE(s.scheduler->scheduler.running());
    // With the pointer empty, TearDown does not shut the service down a second time.
    service.reset();
}

}  // namespace
}  // namespace sched_test
