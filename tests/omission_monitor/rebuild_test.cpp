// The one-click rebuild, range keys, the recalculation of maximum omissions
// over a range, condition figures from the stored history, the draw-row
// stream and the longest miss run, on a real database.

#include "src/application/omission_monitor/enums.h"
#include "src/application/position/position_service.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "tests/omission_monitor/omission_fixture.h"

#include <gtest/gtest.h>

using otest::MonitorWorld;
using otest::q;
using otest::row;
using otest::run;

namespace {

// Draws of one game whose first digit is given, one minute apart from 2025-01-05 00:00.
std::vector<LotteryData> draws_with_first_digits(const QString& game, const std::vector<int>& first_digits) {
    // The list runs oldest first, and only the first digit varies; the other four stay 1,2,3,4.
    // With {9, 0} the first draw is 9,1,2,3,4 at 00:00 and the second 0,1,2,3,4 at 00:01. Periods
    // count from 1, so digit i belongs to period_of(i + 1), which is what the expected periods
    // below rely on.
    std::vector<LotteryData> out;
    for (size_t i = 0; i < first_digits.size(); ++i)
        out.push_back({game, test::period_of(static_cast<int>(i) + 1), QString("%1,1,2,3,4").arg(first_digits[i]),
                       QDateTime(QDate(2025, 1, 5), QTime(0, 0))
                           .addSecs(60LL * static_cast<qint64>(i))
                           .toString("yyyy-MM-dd HH:mm:ss"),
                       std::nullopt, std::nullopt});
    return out;
}

// Puts a condition in the store and straight into the service's cache, past the service's own add
// methods. The returned pointer is the cached object itself, so a test can plant figures through
// it and see what the service writes back. It needs a world with a store, and an add that
// succeeds, since the id is taken without a check.
ConditionPtr stored_condition(MonitorWorld& w, OmissionConditionRow r) {
    const qint64 id = *run(w.condition_repository->add(r));
    // The id has to be in the row before the condition is built from it: it ties the cached
    // condition to its stored row, and the tests use it to read that row back.
    r.id = id;
    auto c = std::make_shared<OmissionCondition>(OmissionCondition::from_row(r));
    test_access(w.service)._conditions().insert_or_assign(c->get_unique_key(), c);
    return c;
}

// ------------------------------------------------------------------ range keys and positions

TEST(RangeKeys, AliasesAndStartTimes) {
    // Spaces around a key and its letter case do not matter. A bare number such as "7", an unknown
    // word and an empty key all fall back to "all" and are not refused.
    const std::vector<std::pair<const char*, const char*>> aliases = {
        {" WEEK ", "week"}, {"1W", "week"},  {"7d", "week"},     {"最近1周", "week"}, {"最近1月", "month"},
        {"30D", "month"},   {"1m", "month"}, {"365D", "year"},   {"1y", "year"},      {"最近1年", "year"},
        {"ALL", "all"},     {"7", "all"},    {"quarter", "all"}, {"", "all"}};
    for (const auto& [alias, key] : aliases)
        EXPECT_EQ(OmissionMonitorService::_normalize_omission_range_key(q(alias)), key) << alias;

    MonitorWorld w(/*with_store=*/false);
    // The setter keeps the normalized key, not the text it was given, and an unknown key replaces
    // the earlier "month" with "all" instead of leaving it.
    w.service->set_omission_range_key("30d");
    EXPECT_EQ(test_access(w.service)._max_omission_range_key(), "month");
    w.service->set_omission_range_key("bogus");
    EXPECT_EQ(test_access(w.service)._max_omission_range_key(), "all");
}

// The range starts are compared with stored Beijing draw times: they are the
// Beijing time a week, month or year before now, in any machine zone, also
// when the Beijing date is not the local one.
TEST(RangeKeys, StartTimesAreBeijingTimeInAnyZone) {
    // One moment with the start expected for each range, all in Beijing time.
    struct Case {
        const char* now;  // Beijing time
        const char* week;
        const char* month;
        const char* year;
    };
    // A month is 30 days and a year 365 days, not calendar steps. From 2024-03-08 a month back is
    // 2024-02-07, and a year back is 2023-03-09, one day late in the calendar because 29 February
    // 2024 lies between. The hours 03:00 and 23:30 are chosen near midnight: at 03:00 in Beijing
    // it is still the day before in UTC, and at 23:30 zones further east are already on the next
    // day.
    const Case cases[] = {
        {"2024-03-08 10:15:30", "2024-03-01 10:15:30", "2024-02-07 10:15:30", "2023-03-09 10:15:30"},
        {"2024-03-08 03:00:00", "2024-03-01 03:00:00", "2024-02-07 03:00:00", "2023-03-09 03:00:00"},
        {"2024-03-31 23:30:00", "2024-03-24 23:30:00", "2024-03-01 23:30:00", "2023-04-01 23:30:00"},
    };
    for (const char* zone : test::kMachineZones) {
        // The zone must be set before the clock below is made, since toLocalTime() converts with
        // the zone in force at that moment.
        const test::ScopedTimeZone machine_zone(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " at " + c.now);
            // The extra 700 ms must vanish from the results: the expected starts carry the same
            // whole second, so the fraction is cut off and not rounded up.
            app_clock::FakeClock clock(beijing_time::parse(q(c.now)).addMSecs(700).toLocalTime());
            EXPECT_EQ(OmissionMonitorServiceTestAccess::_get_omission_range_start_time("week"), q(c.week));
            EXPECT_EQ(OmissionMonitorServiceTestAccess::_get_omission_range_start_time("month"), q(c.month));
            EXPECT_EQ(OmissionMonitorServiceTestAccess::_get_omission_range_start_time(q("最近1年")), q(c.year));
            EXPECT_EQ(OmissionMonitorServiceTestAccess::_get_omission_range_start_time("all"), std::nullopt);
        }
    }
}

// Custom positions are appended to the 13 presets in the order they were added: 13 + 2 = 15, with
// the first preset still in front and the last custom one at the end.
TEST(RangeKeys, PositionTablesForTheConditions) {
    MonitorWorld w(/*with_store=*/false);
    EXPECT_EQ(test_access(w.service)._get_position_configs_for_conditions().size(), 13u);
    auto positions = std::make_shared<PositionService>();
    run(positions->add_custom_position(q("万个"), {0, 4}, 2));
    run(positions->add_custom_position(q("千百"), {1, 2}, 2));
    // The position service is attached after the monitor was built and after a first call, so the
    // monitor has to look it up on the hub at each call; a table kept from the first call would
    // still hold 13 entries.
    w.world.hub->position_service = positions;
    const PositionConfigs all = test_access(w.service)._get_position_configs_for_conditions();
    EXPECT_EQ(all.size(), 15u);
    EXPECT_EQ(all.keys().front(), q("万位"));
    EXPECT_EQ(all.keys().back(), q("千百"));
}

// ------------------------------------------------------------------ the rebuild

class RebuildTest : public ::testing::Test {
protected:
    MonitorWorld w;
    // Every reported step in order. A test that rebuilds more than once has to clear it between
    // the runs.
    std::vector<int> progress;
    // The total is fixed at 100 whatever the number of games, so the current value is a
    // percentage.
    ProgressCallback record = [this](int current, int total, const QString&) {
        EXPECT_EQ(total, 100);
        progress.push_back(current);
    };
    // Initialized here, so every rebuild in these tests starts from a running monitor.
    void SetUp() override { run(w.service->initialize()); }
};

TEST_F(RebuildTest, ProgressForOneTwoThreeAndNoGames) {
    // The games share the span from 5 to 90, two steps each, rounded down. With two games a step
    // is 85 / 4 = 21.25, which gives 5, 26, 47, 68 and 90. The value 90 comes once the games are
    // computed and 100 once the result is written; without games the 5 is left out.
    const std::vector<std::pair<QStringList, std::vector<int>>> cases = {
        {{"A"}, {0, 5, 47, 90, 100}},
        {{"A", "B"}, {0, 5, 26, 47, 68, 90, 100}},
        {{"A", "B", "C"}, {0, 5, 19, 33, 47, 61, 75, 90, 100}},
        {{}, {0, 90, 100}},
    };
    for (const auto& [games, expected] : cases) {
        progress.clear();
        const RebuildResult result =
            run(w.service->rebuild_all_omission_data(games, PositionService::PRESET_POSITIONS, record));
        EXPECT_EQ(progress, expected);
        EXPECT_TRUE(result.success);
        // Each game gets 132 preset conditions, also when it has no draws, as here. The empty list
        // adds 0 and still succeeds.
        EXPECT_EQ(result.added_count, 132 * games.size());
        EXPECT_TRUE(test_access(w.service)._is_initialized());
    }
}

TEST_F(RebuildTest, RebuildsThePresetsFromTheHistoryAndDropsEverythingElse) {
    app_clock::FakeClock clock(QDateTime(QDate(2025, 1, 6), QTime(12, 0)));  // the draws lie within the year
    const auto draws = w.world.store_draws("TRON1", 300);
    w.world.store_draws("Binance1", 40, 11);
    run(w.service->ensure_preset_conditions_for_game("TRON1"));
    // This condition and the one for "Other" are outside what the rebuild creates: one is custom,
    // the other belongs to a game not in the list. Both must be gone afterwards.
    const ConditionPtr custom = run(w.service->add_history_verify_condition("TRON1", q("前三"), {"123"}, 5));
    run(w.service->add_condition("Other", q("万位"), q("大小"), q("大"), 5));
    w.settle();
    // An alert row written by hand, so that the empty alert table checked below shows that the
    // rebuild removed it and not that there never was one.
    run(w.condition_repository->add_alert(
        {std::nullopt, *custom->id, "TRON1", q("前三"), q("历史验证"), q("123"), 1, 1, "p"}));

    // Sums the list sizes over all calls of the callback, so the check holds whether the
    // conditions arrive in one list or in several.
    int called_back = 0;
    const RebuildResult result = run(w.service->rebuild_all_omission_data(
        {"TRON1", "Binance1"}, PositionService::PRESET_POSITIONS, record,
        [&](const ConditionList& added) { called_back += static_cast<int>(added.size()); }, q("最近1年")));
    EXPECT_TRUE(result.success);
    // 132 presets of TRON1, its custom condition and the one for "Other": 132 + 1 + 1 = 134. The
    // 264 added are 132 for each of the two games.
    EXPECT_EQ(result.deleted_count, 134);
    EXPECT_EQ(result.added_count, 264);
    EXPECT_EQ(called_back, 264);
    EXPECT_EQ(result.game_count, 2);
    EXPECT_EQ(result.position_count, 13);
    EXPECT_EQ(result.range_key, "year");
    EXPECT_EQ(result.start_time, *OmissionMonitorServiceTestAccess::_get_omission_range_start_time("year"));
    EXPECT_EQ(result.to_dict().keys(), (std::vector<QString>{"success", "deleted_count", "added_count", "game_count",
                                                             "position_count", "range_key", "start_time", "errors"}));
    EXPECT_EQ(test_access(w.service)._max_omission_range_key(), "year");
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_alerts"), 0);
    EXPECT_EQ(w.stored().size(), 264u) << "custom conditions and other games are gone";
    EXPECT_TRUE(w.world.log.contains("遗漏数据重建完成: 删除134条, 新增264条, 彩种2个", LogLevel::INFO));

    // The presets start from the computation over the history, processed up to its newest draw.
    w.settle();
    // Computed by the test support from the draws themselves, not read back from the monitor, so
    // the two results check each other.
    const PatternsByPosition expected = test::PatternWorld::expected(PositionService::PRESET_POSITIONS, draws);
    for (const ConditionPtr& c : w.service->get_conditions_by_game("TRON1")) {
        const PatternValueStats* s = expected.find(c->position)->find(c->pattern_type)->find(c->pattern_value);
        ASSERT_TRUE(s) << c->to_string().toStdString();
        EXPECT_EQ(c->figures.current_omission, s->omission) << c->to_string().toStdString();
        // A run of misses still open can be longer than the longest closed one, and it counts
        // towards the maximum. With closed runs up to 4 and 6 misses since the last hit, the
        // maximum is 6.
        EXPECT_EQ(c->figures.max_omission, std::max(s->max_omission, s->omission));
        EXPECT_EQ(c->figures.appear_count, s->appear_count);
        EXPECT_EQ(c->figures.omission_total, s->omission_total);
        EXPECT_EQ(c->figures.last_processed_period, draws.back().period);
    }
}

TEST_F(RebuildTest, ASecondRebuildIsRefusedWhileOneRuns) {
    w.world.store_draws("TRON1", 200);
    bool first_done = false;
    RebuildResult first;
    // The first rebuild runs as a task, so that it can be suspended while the test goes on. The
    // list of games is a local of the coroutine, which keeps it alive in its frame across the
    // co_await.
    auto task = async_core::create_task([&]() -> async_core::Task<> {
        QStringList games{"TRON1"};
        first = co_await w.service->rebuild_all_omission_data(games, PositionService::PRESET_POSITIONS);
        first_done = true;
    });
    // The first rebuild must still be suspended here, or the second call would not overlap with it
    // and the refusal would not be tested.
    ASSERT_FALSE(first_done);
    const RebuildResult second =
        run(w.service->rebuild_all_omission_data({"TRON1"}, PositionService::PRESET_POSITIONS, {}, {}, "week"));
    EXPECT_FALSE(second.success);
    EXPECT_EQ(second.errors, QStringList{q("已有遗漏重建任务正在运行")});
    // The refused call still reports the range it was asked for, although the monitor does not
    // adopt it.
    EXPECT_EQ(second.range_key, "week");
    // The first rebuild must be driven to its end before the test returns: it writes into locals
    // of this function by reference.
    EXPECT_TRUE(test::spin_until([&] { return first_done; }));
    EXPECT_TRUE(first.success);
    EXPECT_EQ(test_access(w.service)._max_omission_range_key(), "all") << "the refused call changes nothing";
}

// A game that fails fails the rebuild: the games before it are written
// with the others or not at all, and the old conditions stay, in the store
// and in the cache, with their thresholds and their custom companions.
TEST_F(RebuildTest, AGameThatFailsKeepsEveryOldConditionAndNamesTheGame) {
    w.world.store_draws("A", 50);
    w.world.store_draws("BAD", 50);
    w.world.store_draws("C", 50);
    for (const char* game : {"A", "BAD", "C"}) run(w.service->ensure_preset_conditions_for_game(q(game)));
    run(w.service->add_history_verify_condition("A", q("前三"), {"123"}, 5));
    w.settle();
    // Taken only after the background work has settled, since a catch-up pass could otherwise
    // change rows between this copy and the comparison.
    const std::vector<OmissionConditionRow> before = w.stored();
    // The trigger fires for the middle game only. A is computed without trouble before it, so the
    // test also shows that finished work is not kept when a later game fails.
    w.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON pattern_data WHEN NEW.game_code = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const RebuildResult result =
        run(w.service->rebuild_all_omission_data({"A", "BAD", "C"}, PositionService::PRESET_POSITIONS, record));
    EXPECT_FALSE(result.success);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors.front().startsWith("重建 BAD 遗漏数据失败: ")) << result.errors.front().toStdString();
    EXPECT_TRUE(result.errors.front().contains("disk full")) << "the cause";
    // With three games a step is 85 / 6, about 14.17. A reports 5 and 19, BAD reports its start at
    // 33 and fails before its second step at 47.
    EXPECT_EQ(progress, (std::vector<int>{0, 5, 19, 33})) << "the games after it are not made";
    EXPECT_EQ(result.added_count, 0);
    EXPECT_EQ(w.stored(), before) << "every old condition, as it was";
    EXPECT_EQ(w.service->get_all_conditions().size(), before.size()) << "the cache is kept";
    EXPECT_TRUE(test_access(w.service)._is_initialized());
    EXPECT_TRUE(
        w.world.log.contains("遗漏数据重建失败，已保留原有遗漏监听条件: 重建 BAD 遗漏数据失败: ", LogLevel::ERROR));
}

// The old conditions cannot be replaced: nothing is deleted, none doubled,
// and the error says why.
TEST_F(RebuildTest, OldConditionsThatCannotBeReplacedAreKept) {
    w.world.store_draws("TRON1", 30);
    run(w.service->ensure_preset_conditions_for_game("TRON1"));
    w.settle();
    w.exec("CREATE TRIGGER refuse BEFORE DELETE ON omission_conditions BEGIN SELECT RAISE(ABORT, 'locked'); END");
    const RebuildResult result =
        run(w.service->rebuild_all_omission_data({"TRON1"}, PositionService::PRESET_POSITIONS, record));
    EXPECT_FALSE(result.success);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors.front().startsWith("写入重建的遗漏数据失败: ")) << result.errors.front().toStdString();
    EXPECT_TRUE(result.errors.front().contains("locked"));
    EXPECT_EQ(result.added_count, 0);
    // The rebuild would have brought 132 new presets. 264 rows here would mean they were added
    // beside the old ones, 0 that the old ones were lost.
    EXPECT_EQ(w.stored("TRON1").size(), 132u) << "no preset twice";
    EXPECT_EQ(w.service->get_conditions_by_game("TRON1").size(), 132u) << "the cache is kept";
    // The computation went through, so 90 is reached; 100 is missing because the write after it
    // failed.
    EXPECT_EQ(progress, (std::vector<int>{0, 5, 47, 90}));

    // The same refusal at the last row of the write: the delete before it is undone.
    w.exec("DROP TRIGGER refuse");
    // The count reaches 132 at the last insert only if the old 132 rows were deleted first;
    // otherwise the first insert would already make it 133 and the trigger would stay silent. The
    // failure therefore comes when the delete and 131 inserts are already done, and all of them
    // have to be rolled back together.
    w.exec(
        "CREATE TRIGGER refuse AFTER INSERT ON omission_conditions WHEN (SELECT COUNT(*) FROM omission_conditions) = "
        "132 BEGIN SELECT RAISE(ABORT, 'full at the last add'); END");
    const RebuildResult last = run(w.service->rebuild_all_omission_data({"TRON1"}, PositionService::PRESET_POSITIONS));
    EXPECT_FALSE(last.success);
    EXPECT_EQ(w.stored("TRON1").size(), 132u);
    w.exec("DROP TRIGGER refuse");
}

// Without a condition store the rebuild counts as a success that did nothing, even though the game
// has draws to compute from.
TEST(RebuildWithoutStore, NothingIsDeletedOrCreated) {
    MonitorWorld w(/*with_store=*/false);
    w.world.store_draws("TRON1", 20);
    const RebuildResult result =
        run(w.service->rebuild_all_omission_data({"TRON1"}, PositionService::PRESET_POSITIONS));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.deleted_count + result.added_count, 0);
    EXPECT_TRUE(w.service->get_all_conditions().empty());
    EXPECT_FALSE(w.world.log.contains("清空遗漏监听条件: "));
}

// ------------------------------------------------------------------ figures from the history

TEST(StreamingStatistics, TheWorkedSequencesAndEveryKind) {
    MonitorWorld w;
    // 万位 大小=大: 0 misses, 9 hits.  M M H M H H M M M
    w.world.store(draws_with_first_digits("A", {0, 0, 9, 0, 9, 9, 0, 0, 0}));
    // The conditions are neither stored nor cached: the calculation works on the list it is given
    // and returns its results under each condition's unique key.
    ConditionList conditions = {
        std::make_shared<OmissionCondition>(OmissionCondition::from_row(row("A", "万位", "大小", "大"))),
        std::make_shared<OmissionCondition>(OmissionCondition::from_row(row("A", "前三", "大小", "大"))),
        std::make_shared<OmissionCondition>(OmissionCondition::from_row(row("A", "无名", "大小", "大"))),
    };
    // Same position and same winning digit as the first condition, but matched through its own
    // list of numbers. Both must therefore arrive at the same figures.
    OmissionCondition history = OmissionCondition::from_row(row("A", "万位", "历史验证", "9"));
    history.omission_type = OmissionType::HISTORY_VERIFY;
    history.custom_numbers = "9";
    conditions.push_back(std::make_shared<OmissionCondition>(history));
    const auto stats = run(test_access(w.service)._calculate_conditions_stats_streaming(
        "A", conditions, PositionService::PRESET_POSITIONS));
    const ConditionStats* big = stats.find(q("A_万位_大小_大"));
    ASSERT_TRUE(big);
    // The runs of misses are 2, 1 and 3. The last is still open, so it is the current omission and
    // also the maximum, and it is included in the total (6), the count (3) and the average (6 / 3
    // = 2.0). The hits are draws 3, 5 and 6, while the last processed period is draw 9, the newest
    // one and not the last hit.
    EXPECT_EQ(big->figures.current_omission, 3);
    EXPECT_EQ(big->figures.max_omission, 3);
    EXPECT_EQ(big->figures.omission_total, 6);
    EXPECT_EQ(big->figures.omission_count, 3);
    EXPECT_EQ(big->figures.avg_omission, 2.0);
    EXPECT_EQ(big->figures.appear_count, 3);
    EXPECT_EQ(big->figures.last_hit_period, test::period_of(6));
    EXPECT_EQ(big->latest_period, test::period_of(9));
    EXPECT_EQ(big->figures.last_processed_period, test::period_of(9));
    EXPECT_EQ(big->last_processed_seq, 9);
    const ConditionStats* never = stats.find(q("A_前三_大小_大"));
    ASSERT_TRUE(never) << "a type 前三 never gives misses on every draw";
    EXPECT_EQ(std::tuple(never->figures.current_omission, never->figures.omission_count, never->figures.appear_count),
              std::tuple(9, 1, 0));
    EXPECT_FALSE(stats.find(q("A_无名_大小_大"))) << "a position without configuration is left out";
    const ConditionStats* custom = stats.find(history.get_unique_key());
    ASSERT_TRUE(custom) << "a history condition counts by its own numbers";
    EXPECT_EQ(custom->figures.appear_count, 3);
    EXPECT_EQ(custom->figures.current_omission, 3);

    // Applying empty statistics overwrites the old figures instead of leaving them. The processed
    // sequence becomes 0, which differs from no value at all. It is done on a copy, so the listed
    // condition keeps its state.
    OmissionCondition reset = *conditions[0];
    reset.figures.current_omission = 9;
    OmissionMonitorServiceTestAccess::_apply_condition_stats(reset, ConditionStats{});
    EXPECT_EQ(std::tuple(reset.figures.current_omission, reset.figures.max_omission, reset.figures.omission_total,
                         reset.last_processed_seq),
              std::tuple(0, 0, 0LL, std::optional<qint64>(0)));
}

TEST(StreamingStatistics, SegmentSyncAndDateRanges) {
    MonitorWorld w;
    run(w.service->initialize());
    const auto draws = w.world.store_draws("A", 120);
    const ConditionPtr big = stored_condition(w, row("A", "万位", "大小", "大"));
    // This condition has no id and lives only in the cache. It shows below how the sync and the
    // date range query treat conditions that have no stored row.
    const ConditionPtr memory =
        std::make_shared<OmissionCondition>(OmissionCondition::from_row(row("A", "千位", "单双", "单")));
    test_access(w.service)._conditions().insert_or_assign(memory->get_unique_key(), memory);

    SegmentSyncResult sync = run(w.service->sync_omission_segments({"A", "Nobody"}, PositionService::PRESET_POSITIONS));
    EXPECT_TRUE(sync.success);
    // The stored condition and the one in memory. "Nobody" has no conditions and adds nothing
    // here, but it is still counted as a game and is no error.
    EXPECT_EQ(sync.updated_count, 2);
    EXPECT_EQ(sync.game_count, 2);
    EXPECT_EQ(w.stored_row(*big->id)->figures.last_processed_period, draws.back().period);
    EXPECT_EQ(w.stored_row(*big->id)->figures.current_omission, big->figures.current_omission);
    EXPECT_EQ(run(w.service->sync_omission_segments({}, PositionService::PRESET_POSITIONS)).updated_count, 0);

    w.exec("CREATE TRIGGER refuse BEFORE UPDATE ON omission_conditions BEGIN SELECT RAISE(ABORT, 'no'); END");
    sync = run(w.service->sync_omission_segments({"A"}, PositionService::PRESET_POSITIONS));
    EXPECT_FALSE(sync.success) << "a failed write is a failure";
    EXPECT_EQ(sync.updated_count, 1) << "only the condition kept in memory counts";
    w.exec("DROP TRIGGER refuse");

    // The first hour of draws only: the figures of that window.
    const auto window = run(w.service->get_omission_stats_by_date_range("2025-01-05 00:00:00", "2025-01-05 00:59:00"));
    ASSERT_EQ(window.size(), 1u) << "conditions without an id are not scanned";
    // One draw a minute from 00:00 makes 60 draws up to 00:59, and the newest of them has index
    // 59. The end of the range is inclusive.
    EXPECT_EQ(window.begin()->second.latest_period, draws[59].period);
    // A range that ends before it starts gives an empty result and no error, and so does an
    // explicitly empty list of games.
    EXPECT_TRUE(run(w.service->get_omission_stats_by_date_range("2025-01-06 00:00:00", "2025-01-05 00:00:00")).empty());
    EXPECT_TRUE(run(w.service->get_omission_stats_by_date_range("", "", QStringList{})).empty());
}

// ------------------------------------------------------------------ maximum omission over a range

TEST(RangeRecalculation, RaisesAndLowersMaximaAndReportsFailures) {
    MonitorWorld w;
    run(w.service->initialize());
    w.world.store(draws_with_first_digits("A", {9, 0, 0, 9, 0, 9, 0, 0, 0, 0}));  // 大: H M M H M H M M M M
    const ConditionPtr big = stored_condition(w, row("A", "万位", "大小", "大"));
    OmissionConditionRow custom_row = row("A", "万位", "历史验证", "9");
    custom_row.omission_type = "history";
    custom_row.custom_numbers = "9";
    const ConditionPtr custom = stored_condition(w, custom_row);
    // A history condition without any numbers to look for. It cannot be evaluated, and its maximum
    // is expected to be set to 0.
    OmissionConditionRow no_numbers = row("A", "万位", "历史验证", "x");
    no_numbers.omission_type = "history";
    const ConditionPtr unusable = stored_condition(w, no_numbers);
    const ConditionPtr missing_value = stored_condition(w, row("A", "万位", "大小", "不存在"));
    const ConditionPtr missing_type = stored_condition(w, row("A", "万位", "不存在", "x"));
    // Planted values that the history does not yield, so that each check below can tell a maximum
    // that was set from one that was left alone. They are changed in the cache only, not in the
    // store.
    big->figures.max_omission = 99;
    unusable->figures.max_omission = 7;
    missing_type->figures.max_omission = 5;

    std::vector<std::tuple<int, int, QString>> reports;
    RangeRecalculationResult result = run(w.service->recalculate_max_omission_by_range(
        {"A"}, PositionService::PRESET_POSITIONS, "all",
        [&](int current, int total, const QString& message) { reports.emplace_back(current, total, message); }));
    EXPECT_TRUE(result.success);
    // Four of the five conditions: the one whose type has no statistics is passed over. A value
    // unknown within a known type is counted and set to 0.
    EXPECT_EQ(result.updated_count, 4);
    EXPECT_EQ(result.start_time, "");
    // The runs of misses are 2, 1 and 4, the last one still open. The recalculation replaces the
    // maximum instead of keeping the larger value, so 99 becomes 4.
    EXPECT_EQ(big->figures.max_omission, 4) << "a lower maximum replaces a higher one";
    EXPECT_EQ(custom->figures.max_omission, 4);
    EXPECT_EQ(unusable->figures.max_omission, 0);
    EXPECT_EQ(missing_value->figures.max_omission, 0);
    EXPECT_EQ(missing_type->figures.max_omission, 5) << "a type without statistics is passed over";
    EXPECT_EQ(w.stored_row(*big->id)->figures.max_omission, 4);
    // Here the progress counts games, 0 of 1 and then 1 of 1, unlike the percentages of the
    // rebuild.
    EXPECT_EQ(reports, (std::vector<std::tuple<int, int, QString>>{{0, 1, q("正在计算 A 的最大遗漏...")},
                                                                   {1, 1, q("最大遗漏重算完成")}}));
    EXPECT_TRUE(w.world.log.contains("按范围重算最大遗漏: A, range=all, 更新4条", LogLevel::INFO));

    // A range without draws: every condition of the game goes to 0.
    w.world.log.clear();
    // No fake clock is set in this test, so the week is counted back from the real time and the
    // draws of January 2025 lie outside it.
    result = run(w.service->recalculate_max_omission_by_range({"A"}, PositionService::PRESET_POSITIONS, "week"));
    EXPECT_EQ(result.range_key, "week");
    EXPECT_EQ(big->figures.max_omission, 0);
    EXPECT_EQ(custom->figures.max_omission, 0);
    EXPECT_TRUE(w.world.log.contains("未获取到历史数据: A", LogLevel::WARNING));
    EXPECT_EQ(test_access(w.service)._max_omission_range_key(), "week");

    // A write that fails makes the game fail.
    w.exec("CREATE TRIGGER refuse BEFORE UPDATE ON omission_conditions BEGIN SELECT RAISE(ABORT, 'no'); END");
    result = run(w.service->recalculate_max_omission_by_range({"A"}, PositionService::PRESET_POSITIONS));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.updated_count, 0);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors.front().startsWith("重算 A 最大遗漏失败: "));
    w.exec("DROP TRIGGER refuse");

    // A progress report that throws ends the run before any game.
    result = run(w.service->recalculate_max_omission_by_range(
        {"A"}, PositionService::PRESET_POSITIONS, "all",
        [](int, int, const QString&) { throw std::runtime_error("page closed"); }));
    EXPECT_FALSE(result.success);
    // The exception is caught inside the call and its text becomes the error, so the caller gets a
    // result and no throw.
    EXPECT_EQ(result.errors, QStringList{"page closed"});

    result = run(w.service->recalculate_max_omission_by_range({}, PositionService::PRESET_POSITIONS, "month"));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.game_count, 0);
    // The range is adopted even when there is no game to recalculate.
    EXPECT_EQ(test_access(w.service)._max_omission_range_key(), "month");
}

// ------------------------------------------------------------------ the stream and the longest miss run

TEST(DrawRowStream, BatchesBoundsAndSources) {
    MonitorWorld w;
    test::insert_draws(w.world.tdb, "A", 2500);
    // Collects the size of each batch and not the rows, which shows both how the draws are split
    // and how many there are.
    auto sizes = [&](std::optional<QString> start, std::optional<QString> end, OmissionMonitorService& s) {
        std::vector<size_t> out;
        auto collect = [&]() -> async_core::Task<> {
            auto stream = test_access(s)._iter_lottery_rows_for_calculation("A", start, end);
            // Both begin() and the increment are awaited, since either may have to fetch the next
            // batch. The stream is finished when the iterator equals end().
            auto it = co_await stream.begin();
            while (it != stream.end()) {
                out.push_back((*it).size());
                co_await ++it;
            }
        };
        run(collect());
        return out;
    };
    EXPECT_EQ(sizes(std::nullopt, std::nullopt, *w.service), (std::vector<size_t>{1000, 1000, 500}));
    // An empty start is treated like none at all.
    EXPECT_EQ(sizes(QString(""), std::nullopt, *w.service), (std::vector<size_t>{1000, 1000, 500}));
    EXPECT_EQ(sizes(QString("2025-01-05 00:10:00"), QString("2025-01-05 00:19:00"), *w.service),
              (std::vector<size_t>{10}))
        << "both bounds are inclusive";
    EXPECT_TRUE(sizes(QString("2030-01-01 00:00:00"), std::nullopt, *w.service).empty());

    // Without a draw hub: the same draws from the condition store's database.
    auto direct = std::make_shared<OmissionMonitorService>(w.world.hub, w.condition_repository, 300,
                                                           OmissionMonitorOptions{.subscribe_signals = false});
    EXPECT_EQ(sizes(std::nullopt, std::nullopt, *direct), (std::vector<size_t>{1000, 1000, 500}));
    // The world's destructor shuts down only its own service, so the extra ones made here are shut
    // down by hand.
    run(direct->shutdown());
    auto nothing = std::make_shared<OmissionMonitorService>(w.world.hub, nullptr, 300,
                                                            OmissionMonitorOptions{.subscribe_signals = false});
    // With neither a draw hub nor a store there is nowhere to read from: the stream ends at once
    // without an error.
    EXPECT_TRUE(sizes(std::nullopt, std::nullopt, *nothing).empty());
    run(nothing->shutdown());
}

TEST(LongestMissRun, InMemoryCustomAndOverTheHistory) {
    MonitorWorld w;
    // The predicate gets the digits of the chosen position as text, so it must compare with "9"
    // and not with a number.
    const auto nine = [](const QString& digits) { return digits == "9"; };
    // Turns the list round, so that the digits can be written in the order they were drawn while
    // the function receives the newest draw first.
    auto newest_first = [](std::vector<int> digits) {
        auto d = draws_with_first_digits("A", digits);
        std::reverse(d.begin(), d.end());
        return d;
    };
    // The runs are 2 and 3, and the longer one is still open at the newest draw. In the next two
    // cases the only run counts in the same way, also when there was never a hit and it spans all
    // 7 draws.
    EXPECT_EQ(
        test_access(w.service)._calculate_max_consecutive_miss(newest_first({9, 0, 0, 9, 0, 0, 0}), q("万位"), nine),
        3);
    EXPECT_EQ(test_access(w.service)._calculate_max_consecutive_miss(newest_first({9, 0, 0}), q("万位"), nine), 2);
    EXPECT_EQ(
        test_access(w.service)._calculate_max_consecutive_miss(newest_first({0, 0, 0, 0, 0, 0, 0}), q("万位"), nine),
        7);
    EXPECT_EQ(test_access(w.service)._calculate_max_consecutive_miss({}, q("万位"), nine), 0);
    auto gap = newest_first({0, 0});
    // Put between the two misses, the empty draw must neither add to the run, which would give 3,
    // nor split it, which would give 1.
    gap.insert(gap.begin() + 1, LotteryData{"A", "x", "", "", std::nullopt, std::nullopt});
    EXPECT_EQ(test_access(w.service)._calculate_max_consecutive_miss(gap, q("万位"), nine), 2)
        << "a draw without numbers breaks nothing";

    OmissionCondition history = OmissionCondition::from_row(row("A", "前二", "历史验证", "h"));
    history.omission_type = OmissionType::HISTORY_VERIFY;
    // Blanks around the numbers and the empty entry in the middle are ignored. 91 hits the first
    // and the last draw, which leaves the two misses between them.
    history.custom_numbers = " 91 , ,95";
    const auto pairs = newest_first({9, 0, 0, 9});  // 前二: 91 01 01 91
    EXPECT_EQ(test_access(w.service)._calculate_custom_history_max_omission(pairs, history), 2);
    // A list with nothing but blanks has no numbers, and the result is 0, not the 4 misses that
    // matching against nothing would give.
    history.custom_numbers = " , ";
    EXPECT_EQ(test_access(w.service)._calculate_custom_history_max_omission(pairs, history), 0);
    OmissionCondition golden = OmissionCondition::from_row(row("A", "前二", "黄金分割", "3中2"));
    golden.omission_type = OmissionType::GOLDEN_SPLIT;
    // A draw hits when its number is in at least two of the groups. 91 is in two and hits, 01 is
    // written as 1, is in one and misses, so the four draws give H M M H. If one group were
    // enough, every draw would hit and the result would be 0.
    golden.custom_numbers = "[[91, 1], [91, 5], [6, 7]]";
    EXPECT_EQ(test_access(w.service)._calculate_custom_history_max_omission(pairs, golden), 2)
        << "91 is in two groups, 1 in one";
    // Valid JSON, but an object and not a list of groups: the result is 0 and no error. An
    // ordinary condition without custom numbers gives 0 as well.
    golden.custom_numbers = "{}";
    EXPECT_EQ(test_access(w.service)._calculate_custom_history_max_omission(pairs, golden), 0);
    EXPECT_EQ(test_access(w.service)._calculate_custom_history_max_omission(
                  pairs, OmissionCondition::from_row(row("A", "万位", "大小", "大"))),
              0);

    // A game without draws gives 0 and a warning in the log, so the 0 can be told from a real one.
    EXPECT_EQ(run(test_access(w.service)._calculate_history_max_omission("Empty", q("前三"), {"123"})), 0);
    EXPECT_TRUE(w.world.log.contains("未获取到历史数据: Empty", LogLevel::WARNING));
    // The draws used so far existed only in memory. This calculation reads the stored history, so
    // they have to be written first.
    w.world.store(draws_with_first_digits("A", {0, 1, 2, 9, 3}));
    EXPECT_EQ(run(test_access(w.service)._calculate_history_max_omission("A", q("万位"), {})), 5)
        << "no numbers: every draw misses";
}

}  // namespace
