/*
 * Runs PatternDataHub against a test database and compares three traces of each run: the rows
 * stored, the update signals sent and the lines logged. Stored draws go through a calculation,
 * whose figures must equal those PatternWorld computes from the same draws. Range calculations
 * only return figures, while the saving calls write first and announce afterwards, so a failure
 * must leave neither rows nor signals. The last tests cover cancellation and the queries that read
 * the rows back.
 */
#include "tests/pattern_hub/pattern_test_support.h"
#include "tests/support/pattern_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using pattern_test::builtin_positions;
using pattern_test::expect_same_stats;
using pattern_test::q;
using test::run;

const QString kGame = QStringLiteral("TRON1");

PositionConfigs one(const char* name, std::vector<int> positions, int star) {
    PositionConfigs c;
    c.insert_or_assign(q(name), PositionConfig{std::move(positions), star});
    return c;
}

// The newest `n` draws in their old order; the minimum keeps the start from falling before the
// first draw when `n` is larger than the history.
std::vector<LotteryData> last(const std::vector<LotteryData>& draws, size_t n) {
    return {draws.end() - static_cast<std::ptrdiff_t>(std::min(n, draws.size())), draws.end()};
}

// Every stored row of the position holds exactly the figures of `expected`.
void expect_stored(test::PatternWorld& w, const QString& game, const QString& position,
                   const PositionPatternStats& expected) {
    const std::vector<PatternRow> rows = w.stored(game, position);
    size_t values = 0;
    for (const auto& [type, vals] : expected) values += vals.size();
    // The equal count rules out surplus rows, which the loop below would not notice if they
    // repeated an expected value. A failed ASSERT leaves only this helper, not the test that
    // called it.
    ASSERT_EQ(rows.size(), values) << position.toStdString();
    for (const PatternRow& row : rows) {
        SCOPED_TRACE(position.toStdString() + "/" + row.pattern_type.toStdString() + "/" +
                     row.pattern_value.toStdString());
        const PatternValueStats* s = expected.find(row.pattern_type)->find(row.pattern_value);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(row.omission, s->omission);
        EXPECT_EQ(row.max_omission, s->max_omission);
        EXPECT_DOUBLE_EQ(row.avg_omission, s->avg_omission);
        EXPECT_EQ(row.appear_count, s->appear_count);
        // A row without a last period and a value that was never hit are taken as equal.
        EXPECT_EQ(row.last_period.value_or(QString()), s->last_period);
    }
}

class PatternDataHubTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so rows, signals and log lines do not
    // carry over between tests.
    test::PatternWorld w;
};

TEST_F(PatternDataHubTest, OnePositionIsComputedSavedAndAnnounced) {
    const auto draws = w.store_draws(kGame, 30);
    // The return value is the number of rows saved; a one-star position has ten values.
    EXPECT_EQ(run(w.hub->calculate_and_save(kGame, q("万位"), {{0}, 1})), 10);

    const auto expected = test::PatternWorld::expected(one("万位", {0}, 1), draws);
    expect_stored(w, kGame, q("万位"), *expected.find(q("万位")));
    ASSERT_EQ(w.updates.size(), 1u);
    EXPECT_EQ(w.updates[0].game_code, kGame);
    EXPECT_EQ(w.updates[0].position, q("万位"));
    EXPECT_EQ(w.updates[0].patterns.keys(), (std::vector<QString>{q("大小"), q("单双"), q("质合"), q("012路")}));
    EXPECT_TRUE(w.log.contains("形态计算完成: TRON1 万位, 保存 10 条", LogLevel::INFO));
    EXPECT_TRUE(w.log.contains("形态批量计算完成: TRON1, 位置1个, 保存 10 条", LogLevel::INFO));
    EXPECT_TRUE(w.log.contains("形态流式计算读取完成: TRON1, rows=30", LogLevel::DEBUG));

    // A second run replaces the rows instead of adding to them.
    EXPECT_EQ(run(w.hub->calculate_and_save(kGame, q("万位"), {{0}, 1})), 10);
    EXPECT_EQ(w.stored_rows(), 10);
}

// nullopt takes the whole history, while leaving the argument out means 100. The 26 rows are ten
// digits for each of two types and six group classes.
TEST_F(PatternDataHubTest, LimitTakesTheNewestDrawsOldestFirst) {
    const auto draws = w.store_draws(kGame, 500);
    const PositionConfig config{{0, 1, 2, 3, 4}, 5};
    EXPECT_EQ(run(w.hub->calculate_and_save(kGame, q("五星"), config, std::nullopt)), 26);
    expect_stored(w, kGame, q("五星"),
                  *test::PatternWorld::expected(one("五星", {0, 1, 2, 3, 4}, 5), draws).find(q("五星")));

    // The default limit of 100 replaces the rows written over the whole history.
    EXPECT_EQ(run(w.hub->calculate_and_save(kGame, q("五星"), config)), 26);
    // The newest 100 have to be calculated oldest first. Read in descending order, the same draws
    // would give other current streaks and last periods.
    const auto newest = test::PatternWorld::expected(one("五星", {0, 1, 2, 3, 4}, 5), last(draws, 100));
    expect_stored(w, kGame, q("五星"), *newest.find(q("五星")));
    EXPECT_EQ(w.stored_rows(), 26);
    EXPECT_TRUE(w.log.contains("形态流式计算读取完成: TRON1, rows=100", LogLevel::DEBUG));
}

TEST_F(PatternDataHubTest, StartTimeAndLimitSelectTheWindow) {
    const auto draws = w.store_draws(kGame, 500);
    const auto configs = builtin_positions();
    const QString from = draws[400].open_time;
    struct Case {
        std::optional<int> limit;
        size_t first, count;
    };
    // The start time is inclusive, so draws 400 to 499 qualify. A limit of 30 then keeps the
    // newest of them, from 470 on, and a limit of 1000 does not reach back before the start.
    for (const Case& c : {Case{std::nullopt, 400, 100}, Case{30, 470, 30}, Case{1000, 400, 100}}) {
        SCOPED_TRACE(c.limit.value_or(-1));
        const std::vector<LotteryData> window(draws.begin() + static_cast<std::ptrdiff_t>(c.first),
                                              draws.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
        expect_same_stats(run(w.hub->calculate_bulk(kGame, configs, {.limit = c.limit, .start_time = from})),
                          test::PatternWorld::expected(configs, window));
    }
    EXPECT_EQ(w.stored_rows(), 0) << "a range calculation stores nothing";
    EXPECT_TRUE(w.updates.empty());
}

TEST_F(PatternDataHubTest, BulkSaveOfTheBuiltInPositionsWrites132RowsPerGame) {
    const auto tron = w.store_draws(kGame, 300, 1);
    const auto eth = w.store_draws(q("ETH1"), 200, 2);
    const auto configs = builtin_positions();

    // Each signal arrives after the save and before the closing log line.
    std::vector<bool> saved_before_signal, logged_before_signal;
    QObject::connect(&signalBus(), &SignalBus::pattern_data_updated, &w.receiver,
                     [&](const QString&, const QString&, const PositionPatternStats&) {
                         // Counts the rows at the moment the signal arrives, so a signal sent
                         // ahead of the save would record false. The closing log line is looked
                         // for in the same way and must not be there yet.
                         saved_before_signal.push_back(w.stored_rows("game_code = 'TRON1'") == 132);
                         logged_before_signal.push_back(w.log.contains("形态批量计算完成: TRON1"));
                     });
    const auto result = run(w.hub->calculate_and_save_bulk(kGame, configs, {.emit_signals = true}));
    expect_same_stats(result, test::PatternWorld::expected(configs, tron));
    EXPECT_EQ(w.stored_rows("game_code = 'TRON1'"), 132);
    std::vector<QString> announced;
    for (const auto& u : w.updates) announced.push_back(u.position);
    EXPECT_EQ(announced, configs.keys());
    // Thirteen entries, one signal for each position, and all of them after the full save of 132
    // rows.
    EXPECT_EQ(saved_before_signal, std::vector<bool>(13, true));
    EXPECT_EQ(logged_before_signal, std::vector<bool>(13, false));
    EXPECT_EQ(w.log.count("批量保存形态数据: 132条", LogLevel::INFO), 1) << "one save for every position";
    EXPECT_TRUE(w.log.contains("形态批量计算完成: TRON1, 位置13个, 保存 132 条", LogLevel::INFO));

    // Without signals: the other game's rows are written, nothing is announced.
    w.updates.clear();
    const auto eth_result = run(w.hub->calculate_and_save_bulk(q("ETH1"), configs));
    expect_same_stats(eth_result, test::PatternWorld::expected(configs, eth));
    EXPECT_TRUE(w.updates.empty());
    EXPECT_EQ(w.stored_rows("game_code = 'ETH1'"), 132);
    // The second game adds its own 132 rows and leaves those of the first in place.
    EXPECT_EQ(w.stored_rows(), 264);
    for (const auto& [position, patterns] : eth_result) expect_stored(w, q("ETH1"), position, patterns);
}

TEST_F(PatternDataHubTest, BatchesOfTwoThousandGiveTheOneBatchResult) {
    // In batches of two thousand this is 2000, 2000 and 500, so streaks must run on across two
    // borders.
    const auto draws = w.store_draws(kGame, 4500);
    const auto configs = builtin_positions();
    expect_same_stats(run(w.hub->calculate_bulk(kGame, configs)), test::PatternWorld::expected(configs, draws));
    EXPECT_TRUE(w.log.contains("形态流式计算读取完成: TRON1, rows=4500", LogLevel::DEBUG));
}

TEST_F(PatternDataHubTest, PositionsThatAreNotAcceptedTakeNoPart) {
    w.store_draws(kGame, 20);
    PositionConfigs configs = one("万位", {0}, 1);
    configs.insert_or_assign(q("零星"), {{1}, 0});
    configs.insert_or_assign(q("后二"), {{3, 4}, 2});
    const auto result = run(w.hub->calculate_and_save_bulk(kGame, configs, {.emit_signals = true}));
    EXPECT_EQ(result.keys(), (std::vector<QString>{q("万位"), q("后二")}));
    // Ten rows for the one-star position and twelve for the two-star one; the configuration with
    // star 0 adds none and is left out of the logged count too.
    EXPECT_EQ(w.stored_rows(), 22);
    EXPECT_EQ(w.stored_rows("position = '零星'"), 0);
    EXPECT_EQ(w.updates.size(), 2u);
    EXPECT_TRUE(w.log.contains("形态批量计算完成: TRON1, 位置2个, 保存 22 条", LogLevel::INFO));
}

TEST_F(PatternDataHubTest, NothingToComputeSavesAndAnnouncesNothing) {
    w.store_draws(kGame, 50);
    struct Case {
        const char* game;
        std::optional<int> limit;
        std::optional<QString> start_time;
    };
    // Four ways to select no draws: a game without any, a limit of zero, a negative limit, and a
    // start after the newest draw. Zero and negative limits select nothing; only nullopt lifts the
    // limit.
    for (const Case& c : {Case{"ETH1", 100, {}}, Case{"TRON1", 0, {}}, Case{"TRON1", -5, {}},
                          Case{"TRON1", 100, q("2030-01-01 00:00:00")}}) {
        // The -99 merely labels a missing limit in the trace and does not reach the hub.
        SCOPED_TRACE(std::string(c.game) + " " + std::to_string(c.limit.value_or(-99)));
        w.log.clear();
        EXPECT_EQ(run(w.hub->calculate_and_save(q(c.game), q("万位"), {{0}, 1}, c.limit, c.start_time)), 0);
        EXPECT_TRUE(w.log.contains("没有开奖数据: " + std::string(c.game), LogLevel::WARNING));
        EXPECT_TRUE(w.log.contains("没有形态数据可保存: " + std::string(c.game) + " 万位", LogLevel::WARNING));
    }
    EXPECT_EQ(w.stored_rows(), 0);
    EXPECT_TRUE(w.updates.empty());

    w.log.clear();
    // The range calculation words its warning differently and writes None where no start time was
    // given.
    EXPECT_TRUE(run(w.hub->calculate_bulk(q("ETH1"), builtin_positions())).empty());
    EXPECT_TRUE(w.log.contains("没有开奖数据可用于范围计算: ETH1, start_time=None", LogLevel::WARNING));
    EXPECT_TRUE(run(w.hub->calculate_bulk(q("ETH1"), builtin_positions(), {.start_time = q("2025-01-01")})).empty());
    EXPECT_TRUE(w.log.contains("没有开奖数据可用于范围计算: ETH1, start_time=2025-01-01", LogLevel::WARNING));

    // No configuration: nothing is read and nothing logged.
    w.log.clear();
    EXPECT_TRUE(run(w.hub->calculate_and_save_bulk(kGame, {})).empty());
    EXPECT_TRUE(w.log.messages().empty());
}

TEST_F(PatternDataHubTest, AFailedSaveIsNotAnnounced) {
    w.store_draws(kGame, 40);
    // Only the pattern rows are refused; the draws can still be read, so the run gets as far as
    // the save.
    w.refuse_pattern_writes();

    // The single-position call catches the error, logs it and returns 0. The bulk call below lets
    // the same error reach its caller, so the two must be checked differently.
    EXPECT_EQ(run(w.hub->calculate_and_save(kGame, q("万位"), {{0}, 1})), 0);
    EXPECT_TRUE(w.updates.empty());
    EXPECT_TRUE(w.log.contains("形态批量保存失败: TRON1, 位置1个, 错误: ", LogLevel::ERROR));
    EXPECT_TRUE(w.log.contains("形态计算失败: ", LogLevel::ERROR));
    EXPECT_FALSE(w.log.contains("形态计算完成"));
    EXPECT_FALSE(w.log.contains("形态批量计算完成"));

    const std::string error =
        test::error_of(w.hub->calculate_and_save_bulk(kGame, builtin_positions(), {.emit_signals = true}));
    EXPECT_NE(error.find("disk refused the pattern row"), std::string::npos) << error;
    EXPECT_TRUE(w.updates.empty());
    EXPECT_EQ(w.stored_rows(), 0);
}

TEST_F(PatternDataHubTest, ADrawHubIsRequired) {
    auto hub = std::make_shared<PatternDataHub>(w.pattern_repository, nullptr, w.coordinator, nullptr, false);
    // The same text reaches the log through the single-position call and the caller through the
    // two bulk calls.
    const std::string message = "lottery_hub.iter_calculation_batches is required for bulk pattern calculation";
    EXPECT_EQ(run(hub->calculate_and_save(kGame, q("万位"), {{0}, 1})), 0);
    EXPECT_TRUE(w.log.contains("形态计算失败: " + message, LogLevel::ERROR));
    EXPECT_EQ(test::error_of(hub->calculate_bulk(kGame, builtin_positions())), message);
    EXPECT_EQ(test::error_of(hub->calculate_and_save_bulk(kGame, builtin_positions())), message);
    EXPECT_TRUE(w.updates.empty());
}

// A draw store whose calculation scan fails after handing over `batches` batches.
class FailingScanRepository : public LotteryRepository {
public:
    FailingScanRepository(std::shared_ptr<AsyncDB> db, int batches)
        : LotteryRepository(std::move(db)), batches_(batches) {}
    // Both kinds of scan are overridden, so the failure strikes whichever one the draw hub reads
    // from.
    DrawBatchStream iter_calculation_batches(QString game_code, CalculationScan scan) override {
        return fail_after(LotteryRepository::iter_calculation_batches(std::move(game_code), std::move(scan)), batches_);
    }
    DrawTextStream iter_calculation_texts(QString game_code, CalculationScan scan) override {
        return fail_after(LotteryRepository::iter_calculation_texts(std::move(game_code), std::move(scan)), batches_);
    }

private:
    template <class Batch>
    static async_core::AsyncGenerator<Batch> fail_after(async_core::AsyncGenerator<Batch> inner, int batches) {
        // A static coroutine with its arguments by value: generator and count live in its own
        // frame, so it does not depend on the repository object.
        int given = 0;
        auto it = co_await inner.begin();
        while (it != inner.end()) {
            // Checked after a batch has been read and before it is passed on. With 0 the consumer
            // receives nothing; with 3 the fourth batch triggers the error. A scan with no more
            // than `batches` batches ends normally.
            if (given == batches) throw std::runtime_error("draw read failed");
            co_yield std::move(*it);
            ++given;
            // Runs only when the consumer asks for more, so the next read starts after the
            // previous batch has been taken.
            co_await ++it;
        }
    }
    int batches_;
};

TEST_F(PatternDataHubTest, ADrawReadFailingWhileABatchIsCalculatedStoresAndAnnouncesNothing) {
    // Five batches of the calculation's size: the read fails before the first,
    // or while the step of the first or third batch is computing on the pool.
    w.store_draws(kGame, 5 * PatternDataHub::DEFAULT_CALCULATION_BATCH_SIZE);
    for (int batches : {0, 1, 3}) {
        SCOPED_TRACE(batches);
        // Cleared in each round, so the message found below belongs to this round. Rows and
        // signals are not cleared, since none may appear in any round.
        w.log.clear();
        auto failing = std::make_shared<FailingScanRepository>(w.db, batches);
        auto draws = std::make_shared<LotteryDataHub>(failing, w.cache, nullptr);
        // Takes its draws from the failing store but shares the pattern repository and the
        // coordinator with the fixture, so anything it saved would show in `stored_rows`.
        auto hub = std::make_shared<PatternDataHub>(w.pattern_repository, draws, w.coordinator, nullptr, false);
        EXPECT_EQ(run(hub->calculate_and_save(kGame, q("五星"), {{0, 1, 2, 3, 4}, 5}, std::nullopt)), 0);
        EXPECT_TRUE(w.log.contains("形态计算失败: draw read failed", LogLevel::ERROR));
        EXPECT_EQ(w.stored_rows(), 0);
        EXPECT_TRUE(w.updates.empty());
        EXPECT_EQ(test::error_of(hub->calculate_and_save_bulk(kGame, builtin_positions(), {.emit_signals = true})),
                  "draw read failed");
        EXPECT_EQ(w.stored_rows(), 0);
        EXPECT_TRUE(w.events.empty());
    }
    // The engine's read lock was given back each time.
    EXPECT_EQ(run(w.hub->calculate_and_save(kGame, q("五星"), {{0, 1, 2, 3, 4}, 5}, std::nullopt)), 26);
}

TEST_F(PatternDataHubTest, TwoRunsOfOneGameBothComplete) {
    const auto draws = w.store_draws(kGame, 300);
    auto first = w.hub->calculate_and_save(kGame, q("后三"), {{2, 3, 4}, 3}, 300);
    auto second = w.hub->calculate_and_save(kGame, q("后三"), {{2, 3, 4}, 3}, 50);
    EXPECT_EQ(run(std::move(first)), 8);
    EXPECT_EQ(run(std::move(second)), 8);
    EXPECT_EQ(w.updates.size(), 2u);
    // Both runs write the same eight values, so the rows are replaced and do not become sixteen.
    // Which of the two windows they end up describing is not checked.
    EXPECT_EQ(w.stored_rows(), 8);
}

TEST_F(PatternDataHubTest, CancellingTheCallerEndsTheRunWithoutAFailure) {
    w.store_draws(kGame, 9000);
    auto hub = w.hub;
    // Cancelled at different points of the run: before the first read, between batches, while a step computes.
    // Whatever the point, the run ends cancelled or complete, never failed.
    for (int ms : {0, 1, 2, 4, 8, 16, 32, 64}) {
        SCOPED_TRACE(ms);
        w.log.clear();
        async_core::TaskHandle task = async_core::create_task(
            [hub]() -> async_core::Task<int> {
                PositionConfig five{{0, 1, 2, 3, 4}, 5};
                co_return co_await hub->calculate_and_save(kGame, q("五星"), std::move(five), std::nullopt);
            },
            QStringLiteral("calc"));
        // At 0 the task is cancelled straight after it was created, with no waiting in between.
        if (ms > 0) test::spin_for(ms);
        task.cancel();
        ASSERT_TRUE(test::spin_until([&] { return task.done(); }));
        // How far a run gets in the given time varies, so cancelled and complete are both
        // accepted. Cancellation must not be reported as an error, and a cancelled run must not
        // log that it completed.
        EXPECT_FALSE(task.failed());
        EXPECT_FALSE(w.log.contains("形态计算失败"));
        if (task.cancelled()) {
            EXPECT_FALSE(w.log.contains("形态计算完成"));
        }
    }
    // Steps still running when their run was cancelled finish on their own.
    test::spin_for(100);
    // Without a signal from any of the eight runs, none may have left rows behind either.
    if (w.updates.empty()) {
        EXPECT_EQ(w.stored_rows(), 0);
    }
    // The hub keeps working afterwards.
    EXPECT_EQ(run(w.hub->calculate_and_save(kGame, q("五星"), {{0, 1, 2, 3, 4}, 5})), 26);
}

// ---- queries -------------------------------------------------------------------

TEST_F(PatternDataHubTest, PatternsComeBackAsRecordsInTextOrder) {
    w.store_draws(kGame, 120);
    run(w.hub->calculate_and_save(kGame, q("五星"), {{0, 1, 2, 3, 4}, 5}));

    const std::vector<PatternData> all = run(w.hub->get_patterns(kGame, q("五星")));
    ASSERT_EQ(all.size(), 26u);
    std::vector<QString> types;
    // Only neighbours of the same type are merged, so a type whose rows were scattered would
    // appear twice in the list and fail the comparison.
    for (const PatternData& p : all)
        if (types.empty() || types.back() != p.pattern_type) types.push_back(p.pattern_type);
    EXPECT_EQ(types, (std::vector<QString>{q("一帆风顺"), q("好事成双"), q("组选")}));
    // A null type means no filter, the same as leaving the argument out.
    EXPECT_EQ(run(w.hub->get_patterns(kGame, q("五星"), QString())), all);

    const std::vector<PatternData> group = run(w.hub->get_patterns(kGame, q("五星"), q("组选")));
    std::vector<QString> values;
    for (const PatternData& p : group) values.push_back(p.pattern_value);
    // Text order compares character by character, which puts 120 before 20 and 5 after 30.
    EXPECT_EQ(values,
              (std::vector<QString>{q("组选10"), q("组选120"), q("组选20"), q("组选30"), q("组选5"), q("组选60")}));
    const std::vector<PatternRow> rows = w.stored(kGame, q("五星"));
    // `stored` is expected to return its rows in the same order as the hub, so both lists can be
    // compared by index.
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].game_code, kGame);
        EXPECT_EQ(all[i].id, rows[i].id);
        EXPECT_EQ(all[i].omission, rows[i].omission);
        EXPECT_EQ(all[i].avg_omission, rows[i].avg_omission);
        EXPECT_EQ(all[i].last_period, rows[i].last_period);
        EXPECT_EQ(all[i].to_dict().size(), 10u);
    }

    EXPECT_TRUE(run(w.hub->get_patterns(kGame, q("万位"))).empty());
    EXPECT_TRUE(run(w.hub->get_patterns(q("ETH1"), q("五星"))).empty());
}

// The rows are saved directly with chosen figures, without any draws. The default threshold is 10
// and inclusive: 9 stays out and 10 is in, with the largest first. A threshold of 3 likewise takes
// in the value that stands at 3.
TEST_F(PatternDataHubTest, HighOmissionStartsAtTheThreshold) {
    std::vector<PatternRow> rows;
    for (auto [value, omission] : {std::pair{"大", 9}, {"小", 10}, {"单", 15}, {"双", 3}}) {
        PatternRow r;
        r.game_code = kGame;
        r.position = q("万位");
        r.pattern_type = q("形态");
        r.pattern_value = q(value);
        r.omission = omission;
        rows.push_back(r);
    }
    run(w.pattern_repository->save_batch(rows));

    std::vector<int> omissions;
    // A missing omission would show up as -1 in the list and fail the comparison instead of
    // passing unseen.
    for (const PatternData& p : run(w.hub->get_high_omission(kGame, q("万位"))))
        omissions.push_back(static_cast<int>(p.omission.value_or(-1)));
    EXPECT_EQ(omissions, (std::vector<int>{15, 10}));
    EXPECT_EQ(run(w.hub->get_high_omission(kGame, q("万位"), 3)).size(), 4u);
    EXPECT_TRUE(run(w.hub->get_high_omission(kGame, q("万位"), 16)).empty());
}

TEST_F(PatternDataHubTest, AFailedReadReachesTheCaller) {
    // With the table gone both queries must raise the database error, which names the table. An
    // empty list would look the same as a position without rows.
    run(w.tdb.db().execute("DROP TABLE pattern_data"));
    EXPECT_NE(test::error_of(w.hub->get_patterns(kGame, q("万位"))).find("pattern_data"), std::string::npos);
    EXPECT_NE(test::error_of(w.hub->get_high_omission(kGame, q("万位"))).find("pattern_data"), std::string::npos);
}

}  // namespace
