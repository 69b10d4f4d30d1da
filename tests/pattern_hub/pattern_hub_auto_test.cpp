/*
 * Tests the automatic recalculation that a draw announcement sets off in the pattern hub. An
 * announcement creates a task for its game in _auto_tasks; the task waits for the single permit of
 * _auto_recalc_semaphore, computes the positions, and its results show up as stored rows, log
 * messages and recorded events. Announcements for a game that already has a task are gathered in
 * _auto_pending_games and lead to one further run. Several tests take the permit first, which
 * freezes a run at a known point, then release it and spin the event loop until both containers
 * are empty.
 */
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/application/position/position_service.h"
#include "tests/pattern_hub/pattern_test_support.h"
#include "tests/support/pattern_world.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using pattern_test::builtin_positions;
using pattern_test::expect_same_stats;
using pattern_test::q;
using test::run;
using test::spin_until;

const QString kGame = QStringLiteral("TRON1");

class NoPositions : public IPositionSource {
public:
    PositionConfigs get_all_positions() const override { return {}; }
};

QList<LotteryData> api_rows(const std::vector<LotteryData>& draws) { return {draws.begin(), draws.end()}; }

class PatternHubAutoTest : public ::testing::Test {
protected:
    // The service is initialized before the hub receives it, so the built-in positions exist by
    // the time a run asks for them.
    PatternHubAutoTest() {
        run(positions->initialize());
        w.hub->position_service = positions;
    }

    int count(const std::string& event) const {
        return static_cast<int>(std::count(w.events.begin(), w.events.end(), event));
    }
    // Emits the signal without saving anything. The rows in it are identical placeholders; the
    // statistics come from the history stored beforehand, so tests that expect rows call
    // store_draws first.
    void announce(const QString& game, int draws = 1) {
        Q_EMIT signalBus().lottery_data_updated(game,
                                                QList<LotteryData>(draws, LotteryData{game, "1", "1,2,3,4,5", "t"}));
    }
    // The hub's record of the game's run, or an invalid handle.
    async_core::TaskHandle task_of(const QString& game) const {
        const auto it = w.hub->_auto_tasks.find(game);
        return it == w.hub->_auto_tasks.end() ? async_core::TaskHandle() : it->second;
    }
    // Both containers count, because a game that is still pending gets another run even after its
    // current task has ended.
    bool idle() const { return w.hub->_auto_tasks.empty() && w.hub->_auto_pending_games.isEmpty(); }
    // Holds the one permit, so runs wait for it.
    void hold_permit() { ASSERT_TRUE(w.hub->_auto_recalc_semaphore.try_acquire()); }
    void release_permit() { w.hub->_auto_recalc_semaphore.release(); }

    // Declared before the world, so it is constructed first and destroyed last.
    std::shared_ptr<PositionService> positions = std::make_shared<PositionService>();
    test::PatternWorld w{/*subscribe_signals=*/true};
};

TEST_F(PatternHubAutoTest, SwitchedOffAnAnnouncementOnlyLogs) {
    w.store_draws(kGame, 20);
    EXPECT_FALSE(w.hub->auto_recalculate_on_lottery_update);
    // The last three of these 23 draws continue the 20 stored ones, so the save really brings new
    // rows and triggers the announcement.
    const auto fresh = test::PatternWorld::make_draws(kGame, 23);
    run(hub_access(*w.lottery_hub)
            .save_api_data(kGame, api_rows(std::vector<LotteryData>(fresh.end() - 3, fresh.end()))));
    ASSERT_TRUE(test::spin_until([&] { return w.log.contains("收到开奖数据更新: TRON1, 数量: 3", LogLevel::INFO); }));
    EXPECT_TRUE(w.log.contains("实时形态全量重算已禁用，跳过: TRON1", LogLevel::DEBUG));
    EXPECT_TRUE(idle());
    EXPECT_TRUE(w.events.empty());
    EXPECT_EQ(w.stored_rows(), 0);
}

TEST_F(PatternHubAutoTest, AnUnsubscribedHubHearsNothing) {
    auto quiet = std::make_shared<PatternDataHub>(w.pattern_repository, w.lottery_hub, w.coordinator, positions,
                                                  /*subscribe_signals=*/false);
    // Switched on so that a run would start if this hub heard the signal. The fixture's hub stays
    // switched off and merely logs, which is why a count of 1 proves that one hub listened.
    quiet->auto_recalculate_on_lottery_update = true;
    announce(kGame);
    EXPECT_EQ(w.log.count("收到开奖数据更新: TRON1"), 1) << "only the subscribed hub";
    EXPECT_TRUE(quiet->_auto_tasks.empty());
}

TEST_F(PatternHubAutoTest, SwitchedOnNewDrawsRecomputeEveryPositionOverTheWholeHistory) {
    const auto history = w.store_draws(kGame, 120);
    // A fourteenth position beside the 13 built-in ones, made of non-adjacent digits, shows that
    // custom positions take part in the run too.
    run(positions->add_custom_position(q("万千个"), {0, 1, 4}, 3));
    w.hub->auto_recalculate_on_lottery_update = true;

    // Five newer draws arrive through the draw hub's save.
    auto fresh = test::PatternWorld::make_draws(kGame, 125);
    run(hub_access(*w.lottery_hub)
            .save_api_data(kGame, api_rows(std::vector<LotteryData>(fresh.end() - 5, fresh.end()))));
    ASSERT_TRUE(spin_until([&] { return count("batch_completed:TRON1") == 1 && idle(); }));

    const PositionConfigs all = positions->get_all_positions();
    ASSERT_EQ(all.size(), 14u);
    // The built-in positions give 132 rows, and the three-digit custom position adds 8.
    EXPECT_EQ(w.stored_rows(), 132 + 8);
    std::vector<std::string> expected_events;
    for (const auto& [name, config] : all) expected_events.push_back("updated:TRON1:" + name.toStdString());
    expected_events.push_back("batch_completed:TRON1");
    // The order matters as well: one update per position in configuration order, with the batch
    // event last.
    EXPECT_EQ(w.events, expected_events);
    for (const auto& u : w.updates) {
        PositionConfigs single;
        // Each update is checked alone against a fresh calculation over all 125 draws. That works
        // because the longer generated list begins with the same 120 draws that were stored; a run
        // over just the five new draws would differ.
        single.insert_or_assign(u.position, *all.find(u.position));
        PatternsByPosition got;
        got.insert_or_assign(u.position, u.patterns);
        expect_same_stats(got, test::PatternWorld::expected(single, fresh));
    }
    EXPECT_TRUE(w.log.contains("开始自动计算形态: TRON1", LogLevel::INFO));
    EXPECT_TRUE(w.log.contains("形态自动计算完成: TRON1, 成功 14/14", LogLevel::INFO));
    // The permit must be back after a run, or later runs would wait forever.
    EXPECT_EQ(w.hub->_auto_recalc_semaphore.value(), 1);
}

TEST_F(PatternHubAutoTest, WithoutPositionServiceOrGameCodeNothingStarts) {
    w.hub->auto_recalculate_on_lottery_update = true;
    w.hub->position_service = nullptr;
    announce(kGame);
    EXPECT_TRUE(w.log.contains("未注入 position_service，跳过自动形态计算", LogLevel::WARNING));

    w.hub->position_service = positions;
    // Cleared so that the message count below covers this announcement alone.
    w.log.clear();
    announce(q("  \t"));
    ASSERT_TRUE(test::spin_until([&] { return w.log.contains("收到开奖数据更新:   \t, 数量: 1", LogLevel::INFO); }));
    // The reception message, which shows the code untrimmed, is the sole entry: a blank game code
    // ends the handling without a warning or a run.
    EXPECT_EQ(w.log.messages().size(), 1u);
    EXPECT_TRUE(idle());
}

TEST_F(PatternHubAutoTest, AnnouncementsDuringARunMergeIntoOneFurtherRun) {
    w.store_draws(kGame, 30);
    w.hub->auto_recalculate_on_lottery_update = true;
    hold_permit();
    announce(q(" TRON1 "));  // the code is trimmed
    // Looked up without spinning, since the task is recorded by the time the emit returns. The key
    // is the trimmed code, so the padded announcement and the later ones share one entry.
    const async_core::TaskHandle first = task_of(kGame);
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(first.name(), q("auto_pattern_TRON1"));
    announce(kGame);
    announce(kGame);
    ASSERT_TRUE(test::spin_until(
        [&] { return w.log.count("形态自动计算已在队列中，合并本次更新: TRON1", LogLevel::INFO) == 2; }));
    EXPECT_FALSE(first.done()) << "waiting for the permit";
    // The pending games form a set, so two merged announcements leave a single entry and cause one
    // more run rather than two.
    EXPECT_EQ(w.hub->_auto_pending_games, QSet<QString>{kGame});

    release_permit();
    ASSERT_TRUE(spin_until([&] { return count("batch_completed:TRON1") == 2 && idle(); }));
    EXPECT_EQ(w.log.count("开始自动计算形态: TRON1", LogLevel::INFO), 2);
    // Gives a surplus third run time to show itself before the count is checked again.
    test::spin_for(30);
    EXPECT_EQ(count("batch_completed:TRON1"), 2) << "exactly one further run";
}

TEST_F(PatternHubAutoTest, RunsOfTwoGamesComputeOneAtATime) {
    w.store_draws(kGame, 30, 1);
    w.store_draws(q("ETH1"), 30, 2);
    w.hub->auto_recalculate_on_lottery_update = true;
    hold_permit();
    announce(kGame);
    announce(q("ETH1"));
    // Both games have a task while the permit is held: the limit applies to the computing, not to
    // the starting of tasks.
    EXPECT_TRUE(test::spin_until([&] { return w.hub->_auto_tasks.size() == 2u; }));
    release_permit();
    ASSERT_TRUE(spin_until(
        [&] { return count("batch_completed:TRON1") == 1 && count("batch_completed:ETH1") == 1 && idle(); }));

    // Each run finishes before the next one starts.
    std::vector<char> order;
    for (const std::string& m : w.log.messages(LogLevel::INFO)) {
        if (m.starts_with("开始自动计算形态")) order.push_back('S');
        if (m.starts_with("形态自动计算完成")) order.push_back('D');
    }
    // Overlapping runs would give S, S, D, D. Which game goes first is left open.
    EXPECT_EQ(order, (std::vector<char>{'S', 'D', 'S', 'D'}));
    // Two games with 132 rows each.
    EXPECT_EQ(w.stored_rows(), 264);
}

TEST_F(PatternHubAutoTest, NoPositionsMeansNoRunAndThePermitIsFreed) {
    w.store_draws(kGame, 10);
    w.hub->auto_recalculate_on_lottery_update = true;
    // The early exit for an empty configuration happens inside the task, after it has been
    // started, so the permit has to be returned on this path as well.
    w.hub->position_service = std::make_shared<NoPositions>();
    announce(kGame);
    ASSERT_TRUE(spin_until([&] { return idle(); }));
    EXPECT_TRUE(w.log.contains("未找到任何位置配置，跳过形态计算: TRON1", LogLevel::WARNING));
    EXPECT_TRUE(w.events.empty());
    EXPECT_EQ(w.hub->_auto_recalc_semaphore.value(), 1);
}

TEST_F(PatternHubAutoTest, AFailedRunIsLoggedAndAPendingGameStillRunsAgain) {
    // A hub without a draw hub: every run fails.
    auto failing = std::make_shared<PatternDataHub>(w.pattern_repository, nullptr, w.coordinator, positions);
    // Keeps the fixture's hub out of the way, so the errors and the missing batch event can be
    // attributed to the failing hub.
    w.hub->auto_recalculate_on_lottery_update = false;
    failing->auto_recalculate_on_lottery_update = true;
    // Each hub has its own semaphore. Holding this one keeps the first run waiting while the
    // second announcement arrives, so that one becomes pending and a second failure follows.
    ASSERT_TRUE(failing->_auto_recalc_semaphore.try_acquire());
    announce(kGame);
    announce(kGame);
    failing->_auto_recalc_semaphore.release();
    ASSERT_TRUE(spin_until([&] {
        return failing->_auto_tasks.empty() && failing->_auto_pending_games.isEmpty() &&
               w.log.count("自动计算形态失败") == 2;
    }));
    EXPECT_EQ(w.log.count("自动计算形态失败: TRON1, 错误: lottery_hub.iter_calculation_batches is required for "
                          "bulk pattern calculation",
                          LogLevel::ERROR),
              2);
    // The error is dealt with within the run and does not surface as a failed task.
    EXPECT_FALSE(w.log.contains("形态自动计算任务异常"));
    EXPECT_EQ(count("batch_completed:TRON1"), 0);
    EXPECT_EQ(failing->_auto_recalc_semaphore.value(), 1);
}

TEST_F(PatternHubAutoTest, ACancelledRunIsNotLoggedAndAPendingGameRunsAgain) {
    w.store_draws(kGame, 30);
    w.hub->auto_recalculate_on_lottery_update = true;
    hold_permit();
    announce(kGame);
    const async_core::TaskHandle first = task_of(kGame);
    announce(kGame);
    // The task is cancelled while it still waits for the permit, so it never gets as far as
    // logging a start.
    ASSERT_TRUE(first.cancel());
    // The permit is still held here, so the follow-up run cannot finish and vanish before its new
    // handle is seen in the record.
    ASSERT_TRUE(spin_until([&] { return first.done() && task_of(kGame).valid() && !(task_of(kGame) == first); }));
    EXPECT_TRUE(first.cancelled());
    release_permit();
    ASSERT_TRUE(spin_until([&] { return count("batch_completed:TRON1") == 1 && idle(); }));
    // Two announcements but one start message: it belongs to the follow-up run.
    EXPECT_EQ(w.log.count("开始自动计算形态: TRON1"), 1);
    EXPECT_FALSE(w.log.contains("自动计算形态失败"));
    EXPECT_FALSE(w.log.contains("形态自动计算任务异常"));
}

TEST_F(PatternHubAutoTest, ClearingTheDrawsStartsARunForEachGame) {
    w.store_draws(kGame, 15, 1);
    w.store_draws(q("ETH1"), 15, 2);
    w.hub->auto_recalculate_on_lottery_update = true;
    run(w.lottery_hub->clear_lottery_data());
    ASSERT_TRUE(spin_until(
        [&] { return count("batch_completed:TRON1") == 1 && count("batch_completed:ETH1") == 1 && idle(); }));
    EXPECT_TRUE(w.log.contains("收到开奖数据更新: ETH1, 数量: 0", LogLevel::INFO));
    // The run still goes through all 13 built-in positions, but with no draws left none of them
    // succeeds and no rows are written.
    EXPECT_TRUE(w.log.contains("形态自动计算完成: ETH1, 成功 0/13", LogLevel::INFO));
    EXPECT_TRUE(w.log.contains("形态自动计算完成: TRON1, 成功 0/13", LogLevel::INFO));
    EXPECT_EQ(w.stored_rows(), 0);
}

TEST_F(PatternHubAutoTest, AFailureInTheSlotGoesNoFurther) {
    // A hub that is not owned by a shared pointer cannot start a run.
    PatternDataHub unshared(w.pattern_repository, w.lottery_hub, w.coordinator, positions);
    unshared.auto_recalculate_on_lottery_update = true;
    announce(q("ETH1"));
    // The emit returns normally, so the error was caught within the slot. The check stops before
    // the error text, which it leaves open.
    EXPECT_TRUE(w.log.contains("处理开奖更新信号失败: ETH1, 错误: ", LogLevel::ERROR));
    EXPECT_TRUE(unshared._auto_tasks.empty());
}

}  // namespace
