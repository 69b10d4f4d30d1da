// The monitor service's condition management: start-up load, the cache and
// its reloads, creating, changing and deleting conditions, paging, summary
// statistics, the built-in presets and shut-down.

#include "src/application/omission_monitor/enums.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "tests/omission_monitor/omission_fixture.h"

#include <gtest/gtest.h>

using otest::MonitorWorld;
using otest::q;
using otest::row;
using otest::run;

namespace {

// The cache order is kept, so tests can compare the order of conditions as well as which ones are
// there.
std::vector<QString> keys(const ConditionList& list) {
    std::vector<QString> out;
    for (const ConditionPtr& c : list) out.push_back(c->get_unique_key());
    return out;
}

// The average of 2.5 and the appearance count of 4 are fixed here, and the seeding test checks for
// exactly these values, so changing them means changing that test too. An omission above
// max_omission is accepted as given; the seeding test relies on that.
PatternRow pattern(const char* game, const char* position, const char* type, const char* value, int omission,
                   int max_omission, const char* last_period = "") {
    PatternRow r;
    r.game_code = q(game);
    r.position = q(position);
    r.pattern_type = q(type);
    r.pattern_value = q(value);
    r.omission = omission;
    r.max_omission = max_omission;
    r.avg_omission = 2.5;
    r.appear_count = 4;
    r.last_period = q(last_period);
    return r;
}

// ------------------------------------------------------------------ start-up and the cache

TEST(MonitorStartUp, LoadsEveryStoredConditionOnce) {
    MonitorWorld w;
    EXPECT_TRUE(w.world.log.contains("遗漏监听服务初始化，通知冷却期: 300秒", LogLevel::INFO));
    OmissionConditionRow inactive = row("TRON1", "万位", "大小", "小");
    inactive.is_active = false;
    // The rows go straight to the repository, past the service, so its cache knows nothing of them
    // until initialize() reads them.
    run(w.condition_repository->add_batch({row("TRON1", "万位", "大小", "大"), inactive}));
    // A condition kept in memory before the load stays and is counted.
    auto memory = std::make_shared<OmissionCondition>(OmissionCondition::from_row(row("X", "万位", "单双", "单")));
    test_access(w.service)._conditions().insert_or_assign(memory->get_unique_key(), memory);

    run(w.service->initialize());
    EXPECT_TRUE(test_access(w.service)._is_initialized());
    // Two stored rows plus the one placed in memory make 3. The inactive row is among them:
    // loading does not filter on is_active, and the lookup below finds it still switched off.
    EXPECT_EQ(w.service->get_all_conditions().size(), 3u);
    EXPECT_TRUE(w.world.log.contains("加载遗漏监听条件: 3个", LogLevel::INFO));
    EXPECT_FALSE(w.service->get_condition_by_key("TRON1", q("万位"), q("大小"), q("小"))->is_active);

    // Without clearing the log, the message of the first load would still be found and the check
    // on the second call would fail.
    w.world.log.clear();
    run(w.service->initialize());
    EXPECT_FALSE(w.world.log.contains("加载遗漏监听条件")) << "a second call reads nothing";

    // make_service replaces w.service with one built for the given cooldown, so the conditions and
    // the access below belong to a new object.
    w.make_service(60);
    EXPECT_TRUE(w.world.log.contains("遗漏监听服务初始化，通知冷却期: 60秒", LogLevel::INFO));
    EXPECT_EQ(test_access(w.service)._cooldown_seconds(), 60);
}

// Renaming the table makes reads of it fail while its rows survive, so renaming it back restores
// the store exactly. The initialised flag must stay false after a failed load, because a true flag
// makes initialize() return without reading, as the test above shows.
TEST(MonitorStartUp, AStoreThatCannotBeReadLeavesTheServiceUninitialised) {
    MonitorWorld w;
    run(w.condition_repository->add(row("TRON1", "万位", "大小", "大")));
    w.exec("ALTER TABLE omission_conditions RENAME TO elsewhere");
    run(w.service->initialize());
    EXPECT_FALSE(test_access(w.service)._is_initialized());
    EXPECT_TRUE(w.world.log.contains("加载遗漏监听条件失败: ", LogLevel::ERROR));
    w.exec("ALTER TABLE elsewhere RENAME TO omission_conditions");
    run(w.service->initialize());
    EXPECT_TRUE(test_access(w.service)._is_initialized()) << "the next call loads again";
    EXPECT_EQ(w.service->get_all_conditions().size(), 1u);
}

// Construction already logs a line, hence the clearing. Without a store, initialize() is a silent
// no-op: no error is logged and the flag stays false, which is not treated as a failed load.
TEST(MonitorStartUp, WithoutAStoreNothingIsLoaded) {
    MonitorWorld w(/*with_store=*/false);
    w.world.log.clear();
    run(w.service->initialize());
    EXPECT_FALSE(test_access(w.service)._is_initialized());
    EXPECT_TRUE(w.world.log.messages().empty());
}

// Three conditions cover the three cases of the fill: one with no draw number, one that brings its
// own number and processed period, and one whose game has no draws. Only the first gets a number,
// while both TRON1 conditions learn the newest period, which gives the counts 1 and 2/3 in the
// log.
TEST(MonitorStartUp, FillingLearnsTheNewestDrawButNotAsProcessed) {
    MonitorWorld w;
    w.world.store_draws("TRON1", 5);
    OmissionConditionRow seen = row("TRON1", "万位", "大小", "小");
    // A number that is already present must survive the fill, and so must the processed period,
    // here that of an older draw than the newest.
    seen.figures.last_draw_number = "9,9,9,9,9";
    seen.figures.last_processed_period = test::period_of(2);
    run(w.condition_repository->add_batch(
        {row("TRON1", "万位", "大小", "大"), seen, row("Other", "万位", "大小", "大")}));
    // The objects are built from the rows by hand instead of through initialize(), so whatever
    // differs afterwards was done by the one call to the fill.
    ConditionList loaded;
    for (const auto& r : w.stored())
        loaded.push_back(std::make_shared<OmissionCondition>(OmissionCondition::from_row(r)));
    run(test_access(w.service)._fill_missing_draw_numbers(loaded));

    // The result is a null pointer when nothing matches, and the checks below dereference it
    // directly; a changed value or game name in the rows above would crash the test instead of
    // failing it.
    auto find = [&](const char* value, const char* game = "TRON1") {
        for (const ConditionPtr& c : loaded)
            if (c->pattern_value == q(value) && c->game_code == game) return c;
        return ConditionPtr{};
    };
    const LotteryData newest = test::PatternWorld::make_draws("TRON1", 5).back();
    const ConditionPtr fresh = find("大");
    EXPECT_EQ(fresh->latest_period, newest.period);
    EXPECT_EQ(fresh->figures.last_draw_number, newest.numbers);
    // A condition marked as processed up to the newest draw would claim figures that were not
    // computed from it, so the fill sets latest_period and leaves last_processed_period empty.
    EXPECT_TRUE(fresh->figures.last_processed_period.isEmpty()) << "it has not processed the newest draw";
    EXPECT_EQ(find("小")->figures.last_draw_number, "9,9,9,9,9");
    EXPECT_EQ(find("小")->figures.last_processed_period, test::period_of(2));
    EXPECT_TRUE(find("大", "Other")->latest_period.isEmpty());
    EXPECT_EQ(w.stored_row(*fresh->id)->figures.last_draw_number, newest.numbers) << "the filled number is stored";
    EXPECT_TRUE(w.stored_row(*fresh->id)->figures.last_processed_period.isEmpty());
    EXPECT_TRUE(w.world.log.contains("补充开奖号码: 1条", LogLevel::INFO));
    EXPECT_TRUE(w.world.log.contains("填充最新期号: 2/3条", LogLevel::INFO));

    w.world.log.clear();
    // The first call already gave the fresh condition its number, so just the one without draws
    // still lacks one and nothing is filled. The newest period is still set for the same two
    // conditions, hence 2/3 again.
    run(test_access(w.service)._fill_missing_draw_numbers(loaded, /*persist_missing=*/false));
    EXPECT_FALSE(w.world.log.contains("补充开奖号码"));
    EXPECT_TRUE(w.world.log.contains("填充最新期号: 2/3条"));
}

TEST(MonitorCache, ReloadsAllOrOneGame) {
    MonitorWorld w;
    run(w.condition_repository->add_batch({row("A", "万位", "大小", "大"), row("B", "万位", "大小", "大")}));
    run(w.service->initialize());
    const ConditionPtr b = w.service->get_condition_by_key("B", q("万位"), q("大小"), q("大"));
    b->latest_open_time = "kept";
    const ConditionPtr a = w.service->get_condition_by_key("A", q("万位"), q("大小"), q("大"));

    // The new row is written past the service, so a reload is the one way it can reach the cache.
    run(w.condition_repository->add(row("A", "千位", "大小", "大")));
    const ConditionList reloaded = run(w.service->reload_conditions_from_db(QString("A")));
    EXPECT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(w.service->get_condition_by_key("B", q("万位"), q("大小"), q("大")), b)
        << "other games keep their objects";
    // The variable a keeps the old object alive, so its address cannot be reused and a different
    // pointer proves a new object. Code that holds a condition across a reload of its game is left
    // with an object the cache no longer knows.
    EXPECT_NE(w.service->get_condition_by_key("A", q("万位"), q("大小"), q("大")), a);
    // Reloading one game takes its entries out and appends the fresh ones, so B, which was loaded
    // second, is now in front.
    EXPECT_EQ(keys(w.service->get_all_conditions()).front(), b->get_unique_key()) << "the game moves to the end";

    // The row disappears behind the service's back. A full reload replaces the whole cache, so B
    // goes and the two conditions of A remain.
    w.exec("DELETE FROM omission_conditions WHERE game_code = 'B'");
    EXPECT_EQ(run(w.service->reload_conditions_from_db()).size(), 2u);
    EXPECT_EQ(w.service->get_condition_by_key("B", q("万位"), q("大小"), q("大")), nullptr);
    EXPECT_TRUE(test_access(w.service)._is_initialized());

    // A store that cannot be read keeps the cache as it was.
    w.exec("ALTER TABLE omission_conditions RENAME TO elsewhere");
    // The empty result stands for a failed read here, not for an empty store: the cache still
    // holds its 2 conditions. A caller cannot tell the two apart from the list alone.
    EXPECT_TRUE(run(w.service->reload_conditions_from_db()).empty());
    EXPECT_EQ(w.service->get_all_conditions().size(), 2u);
    EXPECT_TRUE(w.world.log.contains("重新加载遗漏监听条件失败: ", LogLevel::ERROR));
}

// A pass asks for its game's conditions at every draw: the answer follows
// every change of the cache, whichever way it comes.
TEST(MonitorCache, EachGamesConditionsFollowEveryChange) {
    MonitorWorld w;
    run(w.condition_repository->add_batch({row("A", "万位", "大小", "大"), row("B", "万位", "大小", "大")}));
    run(w.service->initialize());
    // The service is asked again at each use, so the results below are compared with the cache as
    // it is at that moment.
    auto of = [&](const char* game) { return keys(w.service->get_conditions_by_game(q(game))); };
    EXPECT_EQ(of("A"), (std::vector<QString>{"A_万位_大小_大"}));

    const ConditionPtr added = run(w.service->add_condition("A", q("千位"), q("大小"), q("大"), 8));
    EXPECT_EQ(of("A"), (std::vector<QString>{"A_万位_大小_大", "A_千位_大小_大"}));

    const ConditionPtr b = w.service->get_condition_by_key("B", q("万位"), q("大小"), q("大"));
    // The game code is part of the unique key, so this update has to move the cached object from
    // its old key to the new one. B must end up empty and C must hold the very same object, not a
    // copy.
    VariantDict moved;
    moved.insert_or_assign("game_code", "C");
    ASSERT_TRUE(run(w.service->update_condition(*b->id, moved)));
    EXPECT_TRUE(of("B").empty());
    EXPECT_EQ(w.service->get_conditions_by_game(q("C")), ConditionList{b});

    ASSERT_TRUE(run(w.service->remove_condition(*added->id)));
    EXPECT_EQ(of("A"), (std::vector<QString>{"A_万位_大小_大"}));

    run(w.service->reload_conditions_from_db(QString("A")));
    // Pointers are compared here, not keys. An answer remembered from before the reload would have
    // the right keys but would hand out objects that no longer receive updates.
    EXPECT_EQ(w.service->get_conditions_by_game(q("A")),
              ConditionList{w.service->get_condition_by_key("A", q("万位"), q("大小"), q("大"))})
        << "the reloaded objects";

    // This removes the entry from the cache map directly, with no service method involved, and the
    // answer for the game must still follow.
    test_access(w.service)._conditions().erase(QString("A_万位_大小_大"));
    EXPECT_TRUE(of("A").empty());
}

TEST(MonitorCache, AReloadWaitsForARunningPass) {
    MonitorWorld w;
    run(w.condition_repository->add(row("A", "万位", "大小", "大")));
    async_core::AsyncEvent release;
    bool held = false;
    // The holder has to own the lock by the time create_task returns, because held is checked with
    // no turn of the event loop in between. If tasks were started later, the assertion would stop
    // the test before the reload begins.
    auto holder = async_core::create_task([&]() -> async_core::Task<> {
        auto guard = co_await test_access(w.service)._incremental_update_lock().lock();
        held = true;
        // The guard lives as long as this coroutine, so the lock stays taken while it waits and is
        // given back when release is set and the body ends.
        co_await release.wait();
    });
    ASSERT_TRUE(held);
    bool reloaded = false;
    auto reload = async_core::create_task([&]() -> async_core::Task<> {
        co_await w.service->reload_conditions_from_db();
        reloaded = true;
    });
    // The event loop runs for 50 ms so that a reload that ignored the lock would have the chance
    // to finish and be noticed. Without it the check would pass simply because nothing had run.
    test::spin_for(50);
    EXPECT_FALSE(reloaded);
    release.set();
    EXPECT_TRUE(test::spin_until([&] { return reloaded; }));
    EXPECT_EQ(w.service->get_all_conditions().size(), 1u);
}

TEST(MonitorCache, LookupsById) {
    MonitorWorld w;
    const qint64 id = *run(w.condition_repository->add(row("A", "万位", "大小", "大")));
    const qint64 uncached = *run(w.condition_repository->add(row("A", "万位", "大小", "小")));
    run(w.service->initialize());
    const ConditionPtr cached = w.service->get_condition_by_key("A", q("万位"), q("大小"), q("大"));
    // Both rows are changed in the store alone, so a value of 40 proves that a condition was read
    // from the database, and the cached object is expected to come back untouched by it.
    w.exec("UPDATE omission_conditions SET current_omission = 40");
    EXPECT_EQ(run(w.service->get_condition_by_id(id)), cached) << "the cached object, as it is";
    // Initialising cached both conditions. Taking the second one out again leaves a stored row
    // with no cached object, which is the case where the lookup has to read the store.
    test_access(w.service)._conditions().erase(
        w.service->get_condition_by_key("A", q("万位"), q("大小"), q("小"))->get_unique_key());
    const ConditionPtr read = run(w.service->get_condition_by_id(uncached));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->figures.current_omission, 40);
    // Because such an object is not put in the cache, changes made to it are not seen by the next
    // caller.
    EXPECT_NE(run(w.service->get_condition_by_id(uncached)), read) << "a new object every time, not cached";
    EXPECT_EQ(run(w.service->get_condition_by_id(9999)), nullptr);
    EXPECT_TRUE(w.service->get_conditions_by_game("Nobody").empty());
}

// ------------------------------------------------------------------ creating

TEST(MonitorConditions, AddingPlainConditions) {
    MonitorWorld w;
    run(w.service->initialize());
    const ConditionPtr c = run(w.service->add_condition("A", q("万位"), q("大小"), q("大"), 8));
    ASSERT_TRUE(c && c->id);
    // The returned pointer is the cached object itself, so a later change made through either one
    // is seen by both.
    EXPECT_EQ(w.service->get_condition_by_key("A", q("万位"), q("大小"), q("大")), c);
    EXPECT_EQ(w.stored_row(*c->id)->threshold, 8);
    EXPECT_TRUE(w.world.log.contains("添加遗漏监听条件: OmissionCondition(A, 万位, 大小=大, threshold=8, omission=0)"));
    // The threshold is not part of the key, so the same game, position, type and value are refused
    // even with 3 instead of 8. The refusal comes back as a null pointer and must be checked
    // before use.
    EXPECT_EQ(run(w.service->add_condition("A", q("万位"), q("大小"), q("大"), 3)), nullptr);
    EXPECT_TRUE(w.world.log.contains("遗漏监听条件已存在或保存失败", LogLevel::ERROR));
    EXPECT_EQ(w.service->get_condition_by_key("A", q("万位"), q("大小"), q("大")), c) << "the cache keeps the first";

    // The threshold entry is either present with a null value or left out altogether. Present but
    // null means a condition without a threshold; a missing entry makes the item fail.
    auto item = [](const char* value, bool with_threshold) {
        VariantDict d;
        d.insert_or_assign("game_code", "A");
        d.insert_or_assign("position", q("千位"));
        d.insert_or_assign("pattern_type", q("大小"));
        d.insert_or_assign("pattern_value", q(value));
        if (with_threshold) d.insert_or_assign("threshold", QVariant());
        return d;
    };
    // The middle item lacks its threshold entry and fails alone. The one after it is still added,
    // so the result is 2 of 3 with a single error logged.
    EXPECT_EQ(run(w.service->batch_add_conditions({item("大", true), item("小", false), item("中", true)})), 2);
    EXPECT_EQ(w.world.log.count("批量添加条件失败: ", LogLevel::ERROR), 1);
    EXPECT_TRUE(w.world.log.contains("批量添加监听条件完成: 成功2/3", LogLevel::INFO));
    EXPECT_EQ(w.service->get_condition_by_key("A", q("千位"), q("大小"), q("大"))->threshold, std::nullopt);

    // With no store there is nothing to refuse a repeated key: the second call succeeds and its
    // object takes the place of the first in the cache. No id is assigned either, which is why
    // other in-memory tests set one by hand.
    MonitorWorld memory(/*with_store=*/false);
    const ConditionPtr first = run(memory.service->add_condition("A", q("万位"), q("大小"), q("大"), 8));
    const ConditionPtr second = run(memory.service->add_condition("A", q("万位"), q("大小"), q("大"), 9));
    EXPECT_EQ(first->id, std::nullopt);
    EXPECT_EQ(memory.service->get_condition_by_key("A", q("万位"), q("大小"), q("大")), second);
}

TEST(MonitorConditions, AddingWithStartingStatistics) {
    MonitorWorld w;
    const auto draws = w.world.store_draws("TRON1", 6);
    // The stored maximum of 7 is deliberately below the current omission of 9. The condition must
    // start with max(7, 9) = 9, since the run in progress is already longer than the recorded
    // maximum.
    run(w.world.pattern_repository->save_batch({pattern("TRON1", "万位", "大小", "大", 9, 7, "202501050003")}));
    const ConditionPtr c =
        run(w.service->add_condition_with_init("TRON1", q("万位"), q("大小"), q("大"), std::nullopt));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->figures.current_omission, 9);
    EXPECT_EQ(c->figures.max_omission, 9) << "the larger of the maximum and the omission";
    EXPECT_EQ(c->figures.appear_count, 4);
    EXPECT_EQ(c->figures.avg_omission, 2.5);
    EXPECT_EQ(c->figures.last_hit_period, "202501050003");
    // The statistics hold no list of earlier runs, so the count and the total start from the run
    // in progress: one run, 9 draws long.
    EXPECT_EQ(c->figures.omission_count, 1) << "the running miss run counts as one";
    EXPECT_EQ(c->figures.omission_total, 9);
    EXPECT_EQ(c->figures.last_draw_number, draws.back().numbers);
    EXPECT_EQ(c->latest_period, draws.back().period);
    EXPECT_TRUE(c->figures.last_processed_period.isEmpty()) << "provisional until computed from the stored draws";
    EXPECT_TRUE(w.world.log.contains("初始化遗漏数据: TRON1 万位 大小=大, 当前遗漏=9, 最大遗漏=9", LogLevel::INFO));

    // The duplicate is refused as in the plain method, but the message has level INFO here where
    // add_condition logs it as ERROR.
    EXPECT_EQ(run(w.service->add_condition_with_init("TRON1", q("万位"), q("大小"), q("大"), 3)), nullptr);
    EXPECT_TRUE(w.world.log.contains("遗漏监听条件已存在或保存失败", LogLevel::INFO));

    // No statistics row exists for this type, so the condition is still created and starts from
    // the defaults instead of failing.
    const ConditionPtr none =
        run(w.service->add_condition_with_init("TRON1", q("万位"), q("单双"), q("单"), std::nullopt));
    EXPECT_EQ(none->figures.current_omission, 0) << "no stored statistics: the defaults";
    EXPECT_EQ(w.world.log.count("初始化遗漏数据: "), 2) << "the refused duplicate was seeded too; 单 had nothing";
}

TEST(MonitorConditions, HistoryAndGoldenSplitConditions) {
    MonitorWorld w;
    const auto draws = w.world.store_draws("TRON1", 300);
    // The longest run of draws whose 前三 is none of the numbers.
    const QStringList numbers = {"123", "456", "789", "012"};
    // The expected threshold is worked out again from the draws. A hit sets current to 0 and a
    // miss adds one, so miss, miss, hit, miss gives a longest run of 2. Taking the maximum after
    // each draw also counts a run that is still open at the end.
    int longest = 0, current = 0;
    for (const LotteryData& d : draws) {
        const QString digits = OmissionMonitorServiceTestAccess::_extract_position_numbers(d.numbers, q("前三"));
        current = numbers.contains(digits) ? 0 : current + 1;
        longest = std::max(longest, current);
    }
    // No threshold is passed, so the service uses the longest miss run it finds in the stored
    // draws. An explicit threshold, as in the next call with 7, is kept as it is.
    const ConditionPtr history = run(w.service->add_history_verify_condition("TRON1", q("前三"), numbers));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->pattern_type, q("历史验证"));
    // The pattern value is a short label: with four numbers it shows the first three and the
    // count, with three numbers it shows them in full. The complete list is kept in
    // custom_numbers, so the label must not be parsed to get the numbers back.
    EXPECT_EQ(history->pattern_value, q("123,456,789...(4注)"));
    EXPECT_EQ(history->custom_numbers, "123,456,789,012");
    EXPECT_EQ(history->omission_type, OmissionType::HISTORY_VERIFY);
    EXPECT_FALSE(history->is_preset);
    EXPECT_EQ(history->threshold, longest);
    EXPECT_TRUE(w.world.log.contains("计算历史最大遗漏: TRON1 前三, 号码数=4, 最大遗漏=" + std::to_string(longest)));

    const ConditionPtr three =
        run(w.service->add_history_verify_condition("TRON1", q("后三"), {"123", "456", "789"}, 7));
    EXPECT_EQ(three->pattern_value, "123,456,789");
    EXPECT_EQ(three->threshold, 7);

    // No threshold is given here either, but the result is a fixed 5 and not a figure computed
    // from the draws. The nested groups are stored as text, with their grouping kept.
    const ConditionPtr golden =
        run(w.service->add_golden_split_condition("TRON1", q("后三"), {{1, 2}, {3}}, q("3中2")));
    ASSERT_TRUE(golden);
    EXPECT_EQ(golden->custom_numbers, "[[1, 2], [3]]");
    EXPECT_EQ(golden->threshold, 5);
    EXPECT_EQ(golden->omission_type, OmissionType::GOLDEN_SPLIT);
    EXPECT_EQ(golden->pattern_type, q("黄金分割"));
    EXPECT_EQ(w.stored_row(*golden->id)->omission_type, "golden");

    MonitorWorld no_hub(/*with_store=*/false);
    // This service is built by hand with a null pointer where the source of draws belongs. Adding
    // a history condition then still works: the threshold falls back to 0, and one warning is
    // logged for the missing history and one for the missing newest draw.
    auto service = std::make_shared<OmissionMonitorService>(no_hub.world.hub, nullptr, 300,
                                                            OmissionMonitorOptions{.subscribe_signals = false});
    const ConditionPtr blind = run(service->add_history_verify_condition("TRON1", q("前三"), {"123"}));
    EXPECT_EQ(blind->threshold, 0);
    EXPECT_TRUE(no_hub.world.log.contains("lottery_hub未注入，无法计算历史最大遗漏", LogLevel::WARNING));
    EXPECT_TRUE(no_hub.world.log.contains("lottery_hub未注入，无法获取最新开奖号码", LogLevel::WARNING));
    // The fixture does not hold this service, so the test has to shut it down itself.
    run(service->shutdown());
}

// ------------------------------------------------------------------ changing and deleting

TEST(MonitorConditions, UpdatingStatusAndThreshold) {
    MonitorWorld w;
    run(w.service->initialize());
    const ConditionPtr c = run(w.service->add_condition("A", q("万位"), q("大小"), q("大"), 8));
    // An update has to reach two places, the cached object and the stored row, and both are
    // checked after the status and after the threshold.
    EXPECT_TRUE(run(w.service->update_condition_status(*c->id, false)));
    EXPECT_FALSE(c->is_active);
    EXPECT_FALSE(w.stored_row(*c->id)->is_active);
    // An empty optional clears the threshold; it does not mean that the old value of 8 is to be
    // kept.
    EXPECT_TRUE(run(w.service->update_condition_threshold(*c->id, std::nullopt)));
    EXPECT_EQ(c->threshold, std::nullopt);
    EXPECT_EQ(w.stored_row(*c->id)->threshold, std::nullopt);
    EXPECT_TRUE(w.world.log.contains("更新遗漏监听条件: ID=" + std::to_string(*c->id), LogLevel::INFO));

    EXPECT_FALSE(run(w.service->update_condition_status(*c->id + 50, true))) << "no row has that id";
    // The id is not a field that can be updated, so a dictionary holding nothing else has no
    // change to apply and the update reports false.
    VariantDict only_id;
    only_id.insert_or_assign("id", 5);
    EXPECT_FALSE(run(w.service->update_condition(*c->id, only_id)));

    MonitorWorld memory(/*with_store=*/false);
    auto m = run(memory.service->add_condition("A", q("万位"), q("大小"), q("大"), 8));
    // Without a store no id is assigned, and the update finds its condition by id, so the test
    // sets one. An unknown id such as 99 is still answered with true here, whereas the
    // store-backed service answers false when no row matches.
    m->id = 3;
    EXPECT_TRUE(run(memory.service->update_condition_threshold(3, 12)));
    EXPECT_EQ(m->threshold, 12);
    EXPECT_TRUE(run(memory.service->update_condition_threshold(99, 12)));

    // Setting a threshold for the same position again replaces the earlier value, so 12 remains
    // and not 10.
    w.service->set_threshold(q("万位"), 10);
    w.service->set_threshold(q("万位"), 12);
    EXPECT_EQ(*test_access(w.service).thresholds().find(q("万位")), 12);
    EXPECT_TRUE(w.world.log.contains("设置遗漏阈值: 万位 = 12", LogLevel::INFO));
}

TEST(MonitorConditions, DeletingRefusesPresetsByTheirStoredRow) {
    MonitorWorld w;
    run(w.service->initialize());
    OmissionConditionRow preset = row("A", "万位", "大小", "大");
    preset.is_preset = true;
    // The preset is stored after initialize() and is therefore not in the cache. The refusal can
    // then come only from reading its row, which is what protects presets the service has not
    // loaded.
    const qint64 preset_id = *run(w.condition_repository->add(preset));
    const ConditionPtr custom = run(w.service->add_condition("A", q("千位"), q("大小"), q("大"), 8));
    const ConditionPtr other = run(w.service->add_condition("A", q("百位"), q("大小"), q("大"), 8));

    EXPECT_FALSE(run(w.service->remove_condition(preset_id))) << "not cached, still a preset";
    EXPECT_TRUE(w.world.log.contains("内置预设不可删除: ID=" + std::to_string(preset_id), LogLevel::WARNING));
    EXPECT_TRUE(w.stored_row(preset_id));

    EXPECT_TRUE(run(w.service->remove_condition(*custom->id)));
    EXPECT_EQ(w.service->get_condition_by_key("A", q("千位"), q("大小"), q("大")), nullptr);
    EXPECT_FALSE(w.stored_row(*custom->id));
    EXPECT_FALSE(run(w.service->remove_condition(*custom->id))) << "no row has that id";

    // A delete the store refuses leaves the condition cached.
    w.exec("CREATE TRIGGER refuse BEFORE DELETE ON omission_conditions BEGIN SELECT RAISE(ABORT, 'no'); END");
    // A trigger aborts the delete, so the call fails in the store. The cached object must remain,
    // or the condition would vanish from view and come back with the next load.
    EXPECT_FALSE(run(w.service->remove_condition(*other->id)));
    EXPECT_EQ(w.service->get_condition_by_key("A", q("百位"), q("大小"), q("大")), other);
    w.exec("DROP TRIGGER refuse");

    // The preset is refused, the second condition goes now that the trigger is dropped, and 4242
    // matches no row. One refused id does not stop the rest, so the result is 1 of 3.
    EXPECT_EQ(run(w.service->batch_remove_conditions({preset_id, *other->id, 4242})), 1);
    EXPECT_TRUE(w.world.log.contains("批量删除监听条件完成: 成功1/3", LogLevel::INFO));

    MonitorWorld memory(/*with_store=*/false);
    auto p = run(memory.service->add_condition("A", q("万位"), q("大小"), q("大"), 8));
    // The id and the preset flag are set on the cached object because there is no row to carry
    // them. Deleting an id that nothing has, here 77, reports true in memory but false with a
    // store.
    p->id = 1;
    p->is_preset = true;
    EXPECT_FALSE(run(memory.service->remove_condition(1)));
    EXPECT_TRUE(run(memory.service->remove_condition(77)));
}

// ------------------------------------------------------------------ paging, counting, statistics

TEST(MonitorPaging, ThroughTheStore) {
    MonitorWorld w;
    w.world.store_draws("A", 3);
    std::vector<OmissionConditionRow> rows;
    for (int i = 0; i < 700; ++i) rows.push_back(row("A", "万位", "大小", std::to_string(i).c_str()));
    run(w.condition_repository->add_batch(rows));

    // Both arguments are out of range: page 0 is treated as the first page and a size of 800 is
    // cut to 500. The total still counts the 700 matching rows, not the ones returned.
    ConditionPage page = run(w.service->get_conditions_page({.page = 0, .page_size = 800}));
    EXPECT_EQ(page.total, 700);
    EXPECT_EQ(page.conditions.size(), 500u);
    EXPECT_EQ(page.conditions.front()->figures.last_draw_number, test::PatternWorld::make_draws("A", 3).back().numbers);
    // Pages count from 1, so page 3 of 300 skips 600 rows and returns the last 100. With filling
    // switched off, the draw number stays empty although the game has stored draws.
    page = run(w.service->get_conditions_page(
        {.page = 3, .page_size = 300, .include_total = false, .fill_missing_draw_numbers = false}));
    EXPECT_EQ(page.total, std::nullopt);
    EXPECT_EQ(page.conditions.size(), 100u);
    EXPECT_TRUE(page.conditions.front()->figures.last_draw_number.isEmpty());
    // An empty list of enabled games means that no game is enabled and matches nothing. Leaving
    // the field unset, as in the calls above, applies no such restriction.
    EXPECT_EQ(run(w.service->get_conditions_count({.enabled_game_codes = QStringList{}})), 0);
    EXPECT_EQ(run(w.service->get_conditions_page({.page = 99})).conditions.size(), 0u);
}

TEST(MonitorPaging, InMemory) {
    MonitorWorld w(/*with_store=*/false);
    // A and C share a maximum of 12 with B at 0 between them, which makes the order of equal
    // entries visible in the sorted results.
    for (const auto& [value, max] : std::vector<std::pair<const char*, int>>{{"A", 12}, {"B", 0}, {"C", 12}}) {
        auto c = run(w.service->add_condition("TRON1", q("万位"), q("大小"), q(value), 8));
        c->figures.max_omission = max;
    }
    // A condition of a second game gives the filters something to leave out, and its position and
    // value serve the searches further down.
    run(w.service->add_condition("Binance1", q("千位"), q("组选"), q("组选60"), 8));
    auto values = [](const ConditionPage& page) {
        std::vector<QString> out;
        for (const ConditionPtr& c : page.conditions) out.push_back(c->pattern_value);
        return out;
    };
    // Equal entries keep their insertion order in both directions. Descending gives A, C, B and
    // ascending gives B, A, C, so one is not simply the other reversed; reversing a sorted list
    // would swap A and C.
    EXPECT_EQ(values(run(w.service->get_conditions_page(
                  {.filter = {.game_code = QString("TRON1")}, .sort_key = "max_omission"}))),
              (std::vector<QString>{"A", "C", "B"}));
    EXPECT_EQ(values(run(w.service->get_conditions_page(
                  {.filter = {.game_code = QString("TRON1")}, .sort_key = "max_omission", .descending = false}))),
              (std::vector<QString>{"B", "A", "C"}));
    EXPECT_EQ(values(run(w.service->get_conditions_page(
                  {.filter = {.game_code = QString("TRON1")}, .sort_key = "pattern_value"}))),
              (std::vector<QString>{"C", "B", "A"}));
    EXPECT_EQ(values(run(w.service->get_conditions_page(
                  {.filter = {.game_code = QString("TRON1")}, .sort_key = "pattern_value", .descending = false}))),
              (std::vector<QString>{"A", "B", "C"}));
    // The game code is matched without regard to case: the search is in lower case while the
    // stored code begins with a capital.
    EXPECT_EQ(run(w.service->get_conditions_count({.search_text = "binance1"})), 1);
    EXPECT_EQ(run(w.service->get_conditions_count({.search_text = q("千")})), 0) << "a position matches whole";
    EXPECT_EQ(run(w.service->get_conditions_count({.search_text = q("组选6")})), 1) << "a value by its beginning";
    // In memory the total is given even when it was not asked for, while the store leaves it empty
    // in that case.
    const ConditionPage page = run(w.service->get_conditions_page({.page_size = 800, .include_total = false}));
    EXPECT_EQ(page.total, 4) << "the total is there all the same";
    // Four conditions at three to a page leave one for page 2.
    EXPECT_EQ(run(w.service->get_conditions_page({.page = 2, .page_size = 3})).conditions.size(), 1u);
}

TEST(MonitorStatistics, CountsAndTodaysAlerts) {
    MonitorWorld w;
    run(w.service->add_condition("A", q("万位"), q("大小"), q("大"), 8));
    const ConditionPtr off = run(w.service->add_condition("A", q("万位"), q("大小"), q("小"), 8));
    run(w.service->update_condition_status(*off->id, false));
    // Alerts are counted from the recorded hits, not from the conditions: the second hit belongs
    // to the condition that was just switched off and still counts.
    run(w.stats_repository->record_omission_hit("A", q("万位"), q("大小"), q("大"), 8, 8, "p"));
    run(w.stats_repository->record_omission_hit("A", q("万位"), q("大小"), q("小"), 8, 9, "p"));
    const ConditionStatistics stats = run(w.service->get_statistics());
    EXPECT_EQ(stats.total_conditions, 2);
    EXPECT_EQ(stats.active_conditions, 1);
    EXPECT_EQ(stats.inactive_conditions, 1);
    EXPECT_EQ(stats.total_alerts, 2);
    const OmissionHitStats hits = run(w.stats_repository->get_omission_hit_stats(std::nullopt, 1));
    const QString today = app_clock::now().date().toString("yyyy-MM-dd");
    // This stays 0 when none of the daily rows carries today's date, which is then also what the
    // service has to report.
    int expected_today = 0;
    for (const DailyCount& d : hits.daily)
        if (d.date == today) expected_today = d.count;
    EXPECT_EQ(stats.today_alerts, expected_today);
    // total and active carry the same values as total_conditions and active_conditions, so a
    // change to one pair has to be made in the other as well.
    EXPECT_EQ(stats.total, 2);
    EXPECT_EQ(stats.active, 1);
    EXPECT_EQ(stats.to_variant_map().size(), 7);

    MonitorWorld memory(/*with_store=*/false);
    // The repository has to be dropped before make_service, so that the new service is built
    // without it. The condition counts still work then, and both alert counts are 0.
    memory.stats_repository.reset();
    memory.make_service();
    run(memory.service->add_condition("A", q("万位"), q("大小"), q("大"), 8))->is_active = false;
    const ConditionStatistics m = run(memory.service->get_statistics());
    EXPECT_EQ(m.total_conditions, 1);
    EXPECT_EQ(m.inactive_conditions, 1);
    EXPECT_EQ(m.today_alerts + m.total_alerts, 0);
}

// 当日命中 counts the hits of the draws' day (Beijing time) in any machine
// zone: right after the draws' midnight and late in their day.
TEST(MonitorStatistics, TodaysAlertsAreThoseOfTheDrawsDayInAnyZone) {
    // The text names an instant in Beijing time, which is converted to the machine's zone. The
    // conversion depends on the zone in force when it is called, so the zone has to be switched
    // before the clock is made.
    const auto beijing = [](const char* text) { return beijing_time::parse(q(text)).toLocalTime(); };
    for (const char* zone : test::kMachineZones) {
        SCOPED_TRACE(zone);
        const test::ScopedTimeZone machine_zone(zone);
        app_clock::FakeClock clock(beijing("2025-03-06 23:50:00"));
        // A fresh world for each zone keeps the hits of one round out of the counts of the next.
        MonitorWorld w;
        const auto hit = [&](const char* at) {
            // record_omission_hit takes no time argument, so the clock is moved first to give the
            // hit its time.
            clock.set(beijing(at));
            run(w.stats_repository->record_omission_hit("A", q("万位"), q("大小"), q("大"), 8, 8, "p"));
        };
        hit("2025-03-06 23:50:00");  // the day before
        hit("2025-03-07 00:05:00");
        hit("2025-03-07 00:10:00");

        // Two hits fall on the 7th in Beijing. The one at 23:50 the evening before is only 40
        // minutes old, so it belongs to the 24-hour total but not to today.
        clock.set(beijing("2025-03-07 00:30:00"));
        ConditionStatistics stats = run(w.service->get_statistics());
        EXPECT_EQ(stats.today_alerts, 2) << "at 00:30";
        EXPECT_EQ(stats.total_alerts, 3) << "the last 24 hours";

        hit("2025-03-07 23:20:00");
        // The 24-hour window now begins at 23:30 on the 6th, so the hit at 23:50 is still inside
        // it and the total is 4, while today has 3.
        clock.set(beijing("2025-03-07 23:30:00"));
        stats = run(w.service->get_statistics());
        EXPECT_EQ(stats.today_alerts, 3) << "at 23:30";
        EXPECT_EQ(stats.total_alerts, 4);

        // Midnight itself already belongs to the new day, so the count is back to 0 at exactly
        // 00:00.
        clock.set(beijing("2025-03-08 00:00:00"));
        EXPECT_EQ(run(w.service->get_statistics()).today_alerts, 0) << "a new day of draws";
    }
}

// ------------------------------------------------------------------ presets

TEST(MonitorPresets, EveryGameGetsItsMissingPresetsInOneBatch) {
    MonitorWorld w;
    w.world.store_draws("TRON1", 4);
    // TRON1 is named twice and processed twice, but the result has one entry per game and keeps
    // the later run: 132 added the first time, then 0. That is why the log still shows two batches
    // of 132, one for each game.
    const auto result = run(w.service->ensure_preset_conditions_for_games({"TRON1", "Binance1", "TRON1"}));
    EXPECT_EQ(result.keys(), (std::vector<QString>{"TRON1", "Binance1"}));
    EXPECT_EQ(*result.find("TRON1"), 0) << "the second run finds nothing missing";
    EXPECT_EQ(*result.find("Binance1"), 132);
    EXPECT_EQ(w.world.log.count("批量添加遗漏监听条件: 132条", LogLevel::INFO), 2);
    EXPECT_TRUE(w.world.log.contains("补齐内置遗漏预设: TRON1, 新增132个条件", LogLevel::INFO));

    const auto stored = w.stored("TRON1");
    ASSERT_EQ(stored.size(), 132u);
    for (const auto& r : stored) {
        EXPECT_TRUE(r.is_preset);
        EXPECT_TRUE(r.is_active);
        EXPECT_EQ(r.threshold, std::nullopt);
        EXPECT_EQ(r.figures.last_draw_number, test::PatternWorld::make_draws("TRON1", 4).back().numbers);
    }
    // Ids follow the preset order: 万位 大小=大 first, 五星 好事成双=9 last.
    const auto first = w.service->get_condition_by_key("TRON1", q("万位"), q("大小"), q("大"));
    const auto last = w.service->get_condition_by_key("TRON1", q("五星"), q("好事成双"), q("9"));
    // The 132 presets are written as one batch with consecutive ids, so the last lies 131 above
    // the first. A change in the order in which presets are generated would show up here.
    EXPECT_EQ(*last->id - *first->id, 131);
    EXPECT_EQ(w.service->get_conditions_by_game("TRON1").size(), 132u);
}

TEST(MonitorPresets, ExistingKeysOfAnyKindOrActivityCount) {
    MonitorWorld w;
    // A history condition on a preset's key, an inactive preset, and every 五星 preset missing.
    OmissionConditionRow history = row("G", "万位", "大小", "大");
    // The type differs from that of a preset while position, pattern type and value are the same.
    // The key counts as taken, so no preset is created beside it.
    history.omission_type = "history";
    std::vector<OmissionConditionRow> rows = {history};
    for (const QString& position : PresetConditionManager::get_all_positions()) {
        if (position == q("五星")) continue;
        for (const auto& d : PresetConditionManager::generate_preset_conditions("G", position)) {
            // The history row already holds this key, so adding a preset row as well would collide
            // with it.
            if (d.position == q("万位") && d.pattern_value == q("大")) continue;
            OmissionConditionRow r = row("G", "", "", "");
            r.position = d.position;
            r.pattern_type = d.pattern_type;
            r.pattern_value = d.pattern_value;
            r.is_active = d.position != q("千位");
            rows.push_back(r);
        }
    }
    run(w.condition_repository->add_batch(rows));
    w.world.log.clear();
    // Just the 26 presets of the skipped position are missing. The 106 others, among them the
    // inactive ones and the key held by the history condition, count as present, and 106 + 26 =
    // 132.
    EXPECT_EQ(run(w.service->ensure_preset_conditions_for_game("G")), 26);
    EXPECT_EQ(w.world.log.count("生成预设条件: 五星", LogLevel::DEBUG), 3) << "found missing, filtered, built";
    EXPECT_EQ(w.stored("G").size(), 106u + 26u);
    EXPECT_EQ(run(w.service->ensure_preset_conditions_for_game("G")), 0);

    // A store that cannot be read is a failure, not an empty game.
    w.exec("ALTER TABLE omission_conditions RENAME TO elsewhere");
    // If the failed read were taken for an empty game, the service would try to create all 132
    // presets again. It reports 0 and logs an error instead, and a failure for G does not stop H
    // from being tried.
    const auto result = run(w.service->ensure_preset_conditions_for_games({"G", "H"}));
    EXPECT_EQ(*result.find("G") + *result.find("H"), 0);
    EXPECT_EQ(w.world.log.count("补齐内置遗漏预设失败: ", LogLevel::ERROR), 2);
}

// The batch creation of a game's presets, on the real store.
class PresetBatchTest : public ::testing::Test {
protected:
    MonitorWorld w;
    // Members are initialised in the order they are declared, so w has to stay above draws, whose
    // initialiser stores the draws through it.
    std::vector<LotteryData> draws = w.world.store_draws("T", 10);

    // The keys hold position, type and value but not the game, so a set is meant for one game and
    // must not be shared between games.
    static std::set<PresetKey> every_preset_of(const QString& game) {
        std::set<PresetKey> keys;
        for (const QString& position : PresetConditionManager::get_all_positions())
            for (const auto& d : PresetConditionManager::generate_preset_conditions(game, position))
                keys.insert({d.position, d.pattern_type, d.pattern_value});
        return keys;
    }
    // This calls the internal batch step directly, so a test can choose the known keys, the
    // statistics and the callback that the public methods would otherwise supply.
    int create(const QString& game, PresetBatchOptions options = {}) {
        return run(test_access(w.service)._batch_initialize_preset_conditions(game, std::move(options)));
    }
};

TEST_F(PresetBatchTest, NothingMissingReadsNoStatisticsAndWritesNoCondition) {
    // The options receive only a pointer to this set, so it has to outlive the call. With each
    // preset already in it, the batch has nothing to look up and can stop before it needs
    // statistics.
    std::set<PresetKey> existing = every_preset_of("T");
    // Any read of the stored pattern statistics would fail now.
    w.exec("ALTER TABLE pattern_data RENAME TO pattern_data_away");
    w.world.log.clear();
    EXPECT_EQ(create("T", {.existing_keys = &existing}), 0);
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_conditions"), 0);
    EXPECT_EQ(w.world.log.count("", LogLevel::ERROR), 0);
    EXPECT_EQ(w.world.log.count("", LogLevel::WARNING), 0);
}

TEST_F(PresetBatchTest, OnlyTheMissingPresetsOfTheAskedPositionsAreCreated) {
    std::set<PresetKey> existing = every_preset_of("T");
    existing.erase({q("百位"), q("单双"), q("双")});
    existing.erase({q("十位"), q("单双"), q("双")});
    // Two presets are missing, but the one in 十位 lies outside the requested positions and is left
    // alone, so a single row is created.
    EXPECT_EQ(create("T", {.positions = QStringList{q("百位")}, .existing_keys = &existing}), 1);
    // The batch adds the new key to the set it was given, so the caller can pass the same set on
    // without reading the store again.
    EXPECT_TRUE(existing.contains({q("百位"), q("单双"), q("双")})) << "the caller's set learns the new key";
    ASSERT_EQ(w.stored("T").size(), 1u);
    EXPECT_EQ(w.stored("T").front().position, q("百位"));
}

// Statistics just computed over the history: processed up to where the computation ended.
TEST_F(PresetBatchTest, ComputedStatisticsStartTheConditionsWhereTheComputationEnded) {
    PatternValueStats computed;
    computed.omission = 12;
    computed.max_omission = 9;
    computed.appear_count = 3;
    computed.omission_total = 20;
    computed.omission_count = 4;
    // The computation ends at the eighth of ten draws, and game U has no draws of its own. The
    // period and number checked below can therefore only come from these statistics, not from a
    // search for the newest draw.
    computed.latest_period = draws[7].period;
    computed.latest_draw_number = draws[7].numbers;
    PatternsByPosition stats;
    stats[q("万位")][q("大小")].insert_or_assign(q("大"), computed);
    ConditionList called_back;
    int calls = 0;
    // The callback is run once with the complete batch, not once per condition. It counts its
    // calls so that both facts can be checked.
    EXPECT_EQ(create("U", {.condition_added_callback = [&](const ConditionList& list) { called_back = list, ++calls; },
                           .pattern_stats_by_position = stats}),
              132);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(called_back.size(), 132u);
    const ConditionPtr big = called_back.front();
    EXPECT_EQ(big->get_unique_key(), q("U_万位_大小_大"));
    EXPECT_EQ(big->figures.current_omission, 12);
    // The computed maximum of 9 is below the running omission of 12, so the condition starts with
    // max(9, 12) = 12.
    EXPECT_EQ(big->figures.max_omission, 12) << "never below the omission in progress";
    EXPECT_EQ(big->figures.omission_total, 20);
    EXPECT_EQ(big->figures.last_processed_period, draws[7].period);
    EXPECT_EQ(big->figures.last_draw_number, draws[7].numbers);
    // The supplied statistics cover one value only. Conditions without figures keep an empty
    // processed period, so they are not taken for already computed.
    EXPECT_TRUE(called_back[1]->figures.last_processed_period.isEmpty()) << "no computed figures for 大小=小";
    // The callback receives the cached objects themselves, so a listener sees later updates to
    // them.
    EXPECT_EQ(w.service->get_condition_by_key("U", q("万位"), q("大小"), q("大")), big);
}

// The callback runs after the rows are stored and the conditions cached. Its exception is caught
// and logged, so the count of 132 is still returned and nothing is rolled back.
TEST_F(PresetBatchTest, AFailingCallbackIsLoggedAndTheConditionsStay) {
    EXPECT_EQ(
        create("V", {.condition_added_callback = [](const ConditionList&) { throw std::runtime_error("page gone"); }}),
        132);
    EXPECT_TRUE(w.world.log.contains("条件添加回调失败: page gone", LogLevel::ERROR));
    EXPECT_EQ(w.stored("V").size(), 132u);
    EXPECT_EQ(w.service->get_conditions_by_game("V").size(), 132u);
}

// The trigger aborts the insert, and the batch is written as a whole or not at all. The cache and
// the callback come after the write, so neither can show conditions that have no row.
TEST_F(PresetBatchTest, ARefusedBatchCachesNothingAndCallsNoCallback) {
    int calls = 0;
    w.exec("CREATE TRIGGER refuse BEFORE INSERT ON omission_conditions BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_EQ(create("W", {.condition_added_callback = [&](const ConditionList&) { ++calls; }}), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(w.service->get_conditions_by_game("W").empty());
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_conditions"), 0);
}

// An empty list of positions asks for nothing, unlike leaving the positions out, which covers all
// of them as in the tests above that create 132.
TEST_F(PresetBatchTest, NoPositionsAddNothing) {
    EXPECT_EQ(run(w.service->initialize_preset_conditions("T", QStringList{})), 0);
    EXPECT_TRUE(w.world.log.contains("初始化内置遗漏预设: T, 添加0个条件", LogLevel::INFO));
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_conditions"), 0);
}

TEST(MonitorPresets, WithoutAStoreOneByOne) {
    MonitorWorld w(/*with_store=*/false);
    EXPECT_EQ(run(w.service->ensure_preset_conditions_for_game("M")), 132);
    EXPECT_EQ(run(w.service->ensure_preset_conditions_for_game("M")), 0);
    // The batch step needs a store and adds nothing without one. In memory the presets are
    // therefore created one at a time by the public methods, which reach the same 132.
    EXPECT_EQ(run(test_access(w.service)._batch_initialize_preset_conditions("N")), 0);
    EXPECT_TRUE(w.service->get_conditions_by_game("N").empty());
    // Unlike the ensure methods, this one does not check what is already there, so it reports 26
    // additions. They replace the entries under the same keys, so the game still has 132
    // conditions and not 158.
    EXPECT_EQ(run(w.service->initialize_preset_conditions("M", QStringList{q("五星")})), 26);
    EXPECT_EQ(w.service->get_conditions_by_game("M").size(), 132u);
}

// ------------------------------------------------------------------ shut-down

TEST(MonitorShutdown, WritesPendingStatisticsAndEndsBackgroundWork) {
    MonitorWorld w;
    const ConditionPtr c = run(w.service->add_condition("A", q("万位"), q("大小"), q("大"), 8));
    // The figure changes in memory alone; the update queued next carries it and has not been
    // written yet.
    c->figures.current_omission = 17;
    test_access(w.service)._pending_updates().push_back(
        OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*c));
    // With a delay of 60 seconds the timer cannot fire during the test, so the 17 found in the
    // store afterwards must have been written by shutdown itself.
    test_access(w.service)._flush_delay_seconds() = 60;
    test_access(w.service)._schedule_flush();
    EXPECT_TRUE(test_access(w.service)._flush_handle()->isActive());

    bool quick_done = false, slow_cancelled = false;
    // The three tasks cover the ways background work can end: finishing in the time shutdown
    // allows, being cancelled because it takes too long, and failing with an exception.
    test_access(w.service)._create_background_task(
        [&]() -> async_core::Task<> {
            co_await async_core::sleep(std::chrono::milliseconds(20));
            quick_done = true;
        },
        "quick");
    test_access(w.service)._create_background_task(
        [&]() -> async_core::Task<> {
            try {
                co_await async_core::sleep(std::chrono::minutes(1));
            } catch (const async_core::TaskCancelled&) {
                slow_cancelled = true;
                // The cancellation is noted and thrown on, so the task really ends as cancelled.
                // Swallowing it would make the task look as if it had finished normally.
                throw;
            }
        },
        "slow");
    test_access(w.service)._create_background_task(
        []() -> async_core::Task<> {
            throw std::runtime_error("broken");
            // This line is never reached, but it makes the lambda a coroutine. Without it the
            // exception would be thrown from the call itself instead of ending up in the task.
            co_return;
        },
        "failing");
    // Five milliseconds let the tasks get going but are less than the 20 that the quick one needs,
    // so it is still running when shutdown begins and has to be waited for.
    test::spin_for(5);
    run(w.service->shutdown());
    EXPECT_FALSE(test_access(w.service)._flush_handle()->isActive());
    EXPECT_FALSE(test_access(w.service)._flush_scheduled());
    EXPECT_EQ(w.stored_row(*c->id)->figures.current_omission, 17);
    EXPECT_TRUE(quick_done);
    EXPECT_TRUE(slow_cancelled);
    EXPECT_TRUE(test_access(w.service)._background_tasks().empty());
    EXPECT_TRUE(w.world.log.contains("遗漏监听服务已关闭", LogLevel::INFO));
    // Once the service is shut down, new background work is refused with an empty result, so
    // nothing can start that no one would wait for or cancel.
    EXPECT_EQ(test_access(w.service)._create_background_task([]() -> async_core::Task<> { co_return; }, "late"),
              std::nullopt);
    // Shutting down again is allowed and runs through to its closing message, which is why the log
    // holds it twice.
    run(w.service->shutdown());
    EXPECT_EQ(w.world.log.count("遗漏监听服务已关闭"), 2);
}

}  // namespace
