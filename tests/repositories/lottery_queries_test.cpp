/*
 * Checks what the draw repository reads back: single draws, newest-first lists, period ranges,
 * time windows and the batched streams. Each test fills its own temporary database through
 * insert_draws or insert_raw, runs the coroutine to its end with run, and compares the periods
 * with lists from newest_first or oldest_first. Streams go through drain, which collects their
 * batches so that both content and batch sizes can be checked. In the inserted data draw n is
 * opened at minute n-1, which is the key to the expected time windows.
 */
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "tests/support/draw_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using test::batch_sizes;
using test::drain;
using test::error_of;
using test::period_of;
using test::periods;
using test::run;

// GoogleTest builds a new fixture for each test, so tests share no rows; only loops within one
// test have to clear the table.
class LotteryQueriesTest : public ::testing::Test {
protected:
    test::TempDatabase tdb;
    // Declared after the database because its engine is made from it.
    LotteryRepository repo{test::shared_engine(tdb)};

    // Periods `first`..`last` newest first (or oldest first).
    static QStringList newest_first(int first, int last) {
        // newest_first(38, 40) gives the periods of 40, 39 and 38. A first above the last gives an
        // empty list.
        QStringList out;
        for (int i = last; i >= first; --i) out << period_of(i);
        return out;
    }
    static QStringList oldest_first(int first, int last) {
        QStringList out;
        for (int i = first; i <= last; ++i) out << period_of(i);
        return out;
    }
};

TEST_F(LotteryQueriesTest, LatestDrawsAreTypedRecordsNewestFirst) {
    test::insert_draws(tdb, "TRON1", 40);
    test::insert_draws(tdb, "Binance1", 5);

    // No limit means the whole game, and the offset of 17 then has no effect: all 40 draws come
    // back, and none of Binance1's.
    const std::vector<LotteryData> all = run(repo.get_latest("TRON1", std::nullopt, 17));
    EXPECT_EQ(periods(all), newest_first(1, 40)) << "without a limit the offset is ignored";
    const LotteryData& newest = all.front();
    EXPECT_EQ(newest.game_code, "TRON1");
    EXPECT_EQ(newest.numbers, "9,3,0,3,7");
    // Draw 40 is the newest and lies 39 minutes after the first one at 00:00.
    EXPECT_EQ(newest.open_time, "2025-01-05 00:39:00");
    EXPECT_EQ(newest.id, tdb.scalar("SELECT id FROM lottery_data WHERE period = '202501050040'"));
    ASSERT_TRUE(newest.created_at.has_value());
    // 19 characters is the length of a time written like 2025-01-05 00:39:00.
    EXPECT_EQ(newest.created_at->size(), 19);

    // Skips the 20 newest, 40 down to 21, and takes the next ten, 20 down to 11.
    EXPECT_EQ(periods(run(repo.get_latest("TRON1", 10, 20))), newest_first(11, 20));
    EXPECT_EQ(periods(run(repo.get_latest("TRON1", 3, -5))), newest_first(38, 40)) << "negative offset counts as 0";
    // A limit of 0 is a real limit and gives nothing, unlike an absent one.
    EXPECT_TRUE(run(repo.get_latest("TRON1", 0)).empty());
    EXPECT_TRUE(run(repo.get_latest("ETH1", 10)).empty());
}

// Shows that unusable periods are filtered before the limit is applied, and that the rows
// themselves stay in the table.
TEST_F(LotteryQueriesTest, StoredPeriodsThatAreNotDigitsAreReportedAndSkippedByTheNewestReads) {
    test::insert_draws(tdb, "TRON1", 5);
    test::insert_draws(tdb, "Binance1", 2);
    // Rows stored before periods were checked at the door: text order puts each above every real draw.
    for (const char* period : {"True", "2025010500x1", "", "\n"})
        test::insert_raw(tdb, "TRON1", period, "1,1,1,1,1", "2025-01-05 10:00:00");
    test::insert_raw(tdb, "Binance1", "False", "1,1,1,1,1", "");
    test::LogCapture log;

    // Four rows of TRON1 and one of Binance1: the count goes over all games, while the message
    // lists them by game with one example each.
    EXPECT_EQ(run(repo.report_non_digit_periods()), 5);
    EXPECT_EQ(log.count("", LogLevel::WARNING), 1) << "one line for the whole database";
    EXPECT_TRUE(
        log.contains("数据库中有 5 条开奖记录的期号不是数字，最新开奖读取将忽略它们 (记录保留未删除): "
                     "Binance1 1 条 (如 'False'), TRON1 4 条 (如 'True')",
                     LogLevel::WARNING))
        << log.messages().front();

    // If the filter ran after the limit, a bad period on top would use up the single place and the
    // result would be empty.
    EXPECT_EQ(periods(run(repo.get_latest("TRON1", 1))), newest_first(5, 5));
    EXPECT_EQ(periods(run(repo.get_latest("TRON1", 10))), newest_first(1, 5));
    EXPECT_EQ(periods(run(repo.get_latest("TRON1"))), newest_first(1, 5));
    // The batch size of 2 spreads the five draws over several batches, so the filter has to hold
    // beyond the first one.
    EXPECT_EQ(periods(run(drain(repo.iter_latest_batches("TRON1", std::nullopt, 0, 2)))), newest_first(1, 5));
    EXPECT_EQ(periods(run(drain(repo.iter_latest_batches("TRON1", 1)))), newest_first(5, 5));
    // Five real draws and four bad ones: count does not filter.
    EXPECT_EQ(run(repo.count("TRON1")), 9) << "never deleted";

    log.clear();
    // GLOB finds a period that contains a character other than a digit. An empty period contains
    // none, so it needs its own condition.
    ASSERT_EQ(run(tdb.db().execute("DELETE FROM lottery_data WHERE period GLOB '*[^0-9]*' OR period = ''")).rowcount,
              5);
    EXPECT_EQ(run(repo.report_non_digit_periods()), 0);
    EXPECT_TRUE(log.messages().empty());
}

// Rows an older version stored before periods kept their game's form: a
// longer or shorter number, a date after tomorrow. Reported once, never
// deleted, and left out of the newest reads and of the statistics scans.
TEST_F(LotteryQueriesTest, StoredPeriodsOfAnotherFormAreReportedAndIgnored) {
    // Five regular draws give the game its form of 12 digits starting with a date; the four rows
    // added next each break it.
    test::insert_draws(tdb, "TRON1", 5);
    // The last period has the right length and fails only by its date in 2099; the others fail by
    // their length.
    for (const char* period : {"99999999999999999999999", "99999999999999999999", "999999999", "209912310001"})
        test::insert_raw(tdb, "TRON1", period, "1,1,1,1,1", "2025-01-05 10:00:00");
    // Learned without the start-up check too, whatever stands at either end.
    EXPECT_EQ(run(LotteryRepository(test::shared_engine(tdb)).period_form("TRON1")), (PeriodForm{12, true}));
    test::LogCapture log;
    // All four consist of digits, so it is the form and not the digit check that reports them.
    EXPECT_EQ(run(repo.report_non_digit_periods()), 4);
    EXPECT_TRUE(
        log.contains("数据库中有 4 条开奖记录的期号与该游戏的期号格式不符或日期超前，读取与统计将忽略它们 "
                     "(记录保留未删除): TRON1 4 条",
                     LogLevel::WARNING))
        << log.messages().front();
    // As text, the periods made of nines sort above each real draw, so without the filter one of
    // them would be returned as the newest.
    EXPECT_EQ(periods(run(repo.get_latest("TRON1", 1))), newest_first(5, 5));
    EXPECT_EQ(periods(run(repo.get_latest("TRON1"))), newest_first(1, 5));
    // The statistics scan leaves them out too, and runs oldest first.
    EXPECT_EQ(periods(run(drain(repo.iter_calculation_batches("TRON1")))), oldest_first(1, 5));
    EXPECT_EQ(run(repo.count("TRON1")), 9) << "never deleted";
}

// Period 11 was never inserted and gives an empty optional, not an error. Ranges include both ends
// and come newest first; swapped bounds give an empty list.
TEST_F(LotteryQueriesTest, SingleDrawAndPeriodRanges) {
    test::insert_draws(tdb, "TRON1", 10);
    EXPECT_FALSE(run(repo.get_by_period("TRON1", period_of(11))).has_value());
    const std::optional<LotteryData> draw = run(repo.get_by_period("TRON1", period_of(4)));
    ASSERT_TRUE(draw.has_value());
    EXPECT_EQ(draw->open_time, "2025-01-05 00:03:00");
    EXPECT_TRUE(draw->id.has_value());

    EXPECT_EQ(periods(run(repo.get_range("TRON1", period_of(1), period_of(3)))), newest_first(1, 3));
    EXPECT_TRUE(run(repo.get_range("TRON1", period_of(3), period_of(1))).empty());

    // 00:07 is the time of draw 8, so the result begins with the bound itself and holds 8, 9 and
    // 10.
    const auto since = run(repo.get_since_open_time("TRON1", "2025-01-05 00:07:00"));
    EXPECT_EQ(periods(since), newest_first(8, 10)) << "the draw at the bound is included";
}

// The error belongs to the first request and not to the call that creates the stream, so all three
// kinds can be created here before one of them is drained.
TEST_F(LotteryQueriesTest, StreamsRefuseABatchSizeBelowOneAtTheFirstRequest) {
    test::insert_draws(tdb, "TRON1", 3);
    for (int size : {0, -1}) {
        // NONE1 has no draws, which shows that the size is checked whether or not there is
        // anything to read.
        for (const QString game : {"TRON1", "NONE1"}) {
            // Creating a stream runs nothing.
            DrawBatchStream latest = repo.iter_latest_batches(game, std::nullopt, 0, size);
            DrawBatchStream since = repo.iter_since_open_time_batches(game, "", std::nullopt, size);
            DrawBatchStream calc = repo.iter_calculation_batches(game, {.batch_size = size});
            // drain takes the stream over, so each one is moved in and used once.
            for (DrawBatchStream* s : {&latest, &since, &calc})
                EXPECT_EQ(error_of(drain(std::move(*s))), "batch_size must be greater than 0") << size;
        }
    }
}

TEST_F(LotteryQueriesTest, LatestBatchesAreFullExceptTheLastAndNeverEmpty) {
    struct Case {
        int stored;
        std::vector<size_t> sizes;
    };
    // 2000 is the edge case: two full batches with no empty third one. An empty table gives no
    // batch at all.
    for (const Case& c : {Case{2500, {1000, 1000, 500}}, Case{2000, {1000, 1000}}, Case{0, {}}}) {
        // The cases share one database and insert the same periods again, so the table is emptied
        // first.
        run(tdb.db().execute("DELETE FROM lottery_data"));
        test::insert_draws(tdb, "TRON1", c.stored);
        const auto batches = run(drain(repo.iter_latest_batches("TRON1")));
        EXPECT_EQ(batch_sizes(batches), c.sizes) << c.stored;
        if (c.stored > 0) {
            EXPECT_EQ(periods(batches), newest_first(1, c.stored));
        }
    }
}

TEST_F(LotteryQueriesTest, LatestBatchesHonourLimitAndOffset) {
    test::insert_draws(tdb, "TRON1", 30);
    // Skips 30 and 29, then takes five: 28 down to 24.
    EXPECT_EQ(periods(run(drain(repo.iter_latest_batches("TRON1", 5, 2)))), newest_first(24, 28));
    EXPECT_TRUE(run(drain(repo.iter_latest_batches("TRON1", 0))).empty());
    // The negative offset counts as 0, so the 25 newest draws, 30 down to 6, come in batches of
    // ten, ten and five.
    const auto batches = run(drain(repo.iter_latest_batches("TRON1", 25, -3, 10)));
    EXPECT_EQ(batch_sizes(batches), (std::vector<size_t>{10, 10, 5}));
    EXPECT_EQ(periods(batches), newest_first(6, 30));
}

TEST_F(LotteryQueriesTest, TimeWindowBoundsAreInclusive) {
    test::insert_draws(tdb, "TRON1", 10);  // 00:00 .. 00:09
    struct Case {
        const char* start;
        std::optional<QString> end;
        QStringList expected;
    };
    // Draw 3 opens at 00:02 and draw 6 at 00:05, so both bounds belong to the window. A missing
    // end and an empty one both leave it open.
    const Case cases[] = {
        {"2025-01-05 00:02:00", QString("2025-01-05 00:05:00"), newest_first(3, 6)},
        {"2025-01-05 00:02:00", std::nullopt, newest_first(3, 10)},
        {"2025-01-05 00:02:00", QString(""), newest_first(3, 10)},
        {"", std::nullopt, newest_first(1, 10)},
        {"2025-01-06 00:00:00", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // With a batch size of 3, the eight draws from 3 to 10 need three batches, so the bounds
        // are tested across batch borders.
        const auto batches = run(drain(repo.iter_since_open_time_batches("TRON1", c.start, c.end, 3)));
        EXPECT_EQ(periods(batches), c.expected) << c.start;
        for (const auto& b : batches) EXPECT_FALSE(b.empty());
    }
}

// Draw times out of step with the periods: small and large windows alike
// hold exactly the draws drawn within them, in period order.
TEST_F(LotteryQueriesTest, CalculationWindowsFollowTheDrawTimesWhateverThePeriods) {
    test::insert_draws(tdb, "TRON1", 10);  // 00:00 .. 00:09
    // Moves draw 1 to 00:08:30 and, below, draw 9 to 00:00:30, so that the time order no longer
    // follows the period order.
    run(tdb.db().execute("UPDATE lottery_data SET open_time = '2025-01-05 00:08:30' WHERE period = ?",
                         {test::period_of(1)}));
    run(tdb.db().execute("UPDATE lottery_data SET open_time = '2025-01-05 00:00:30' WHERE period = ?",
                         {test::period_of(9)}));
    struct Case {
        const char* name;
        CalculationScan scan;
        QStringList expected;
    };
    // From 00:07 on there are draw 8, the moved draw 1 and draw 10, while draw 9 has left the
    // window. In the last case the end at 00:08 shuts out draw 1 at 00:08:30 and draw 10 at 00:09,
    // and draw 9 now belongs to it.
    const Case cases[] = {
        {"small window",
         {.start_time = "2025-01-05 00:07:00"},
         {test::period_of(1), test::period_of(8), test::period_of(10)}},
        {"large window", {.start_time = "2025-01-05 00:00:20"}, oldest_first(1, 10)},
        {"large window without the first",
         {.start_time = "2025-01-05 00:00:20", .end_time = "2025-01-05 00:08:00"},
         oldest_first(2, 8) << test::period_of(9)},
    };
    for (const Case& c : cases) {
        QStringList got = periods(run(drain(repo.iter_calculation_batches("TRON1", c.scan))));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Runs each scan three ways, plain, newest first and lean, and expects the same selection from all
// of them.
TEST_F(LotteryQueriesTest, CalculationScanRunsInPeriodOrderWithinItsBounds) {
    test::insert_draws(tdb, "TRON1", 10);  // periods 0001..0010 at 00:00 .. 00:09
    test::insert_draws(tdb, "Binance1", 4);
    struct Case {
        const char* name;
        CalculationScan scan;
        QStringList expected;
    };
    // A limit picks the newest draws but they still come oldest first: 3 of 10 gives 8, 9, 10. The
    // limit applies within the window, so five from 00:01 on gives 6 to 10. The period not stored
    // is period 7 with a further digit, which as text sorts after 7 and before 8, so the scan
    // starts at 8.
    const Case cases[] = {
        {"everything", {}, oldest_first(1, 10)},
        {"newest three", {.limit = 3}, oldest_first(8, 10)},
        {"limit zero", {.limit = 0}, {}},
        {"negative limit", {.limit = -4}, {}},
        {"start after every draw", {.start_time = "2025-01-05 01:00:00"}, {}},
        {"inclusive window",
         {.start_time = "2025-01-05 00:02:00", .end_time = "2025-01-05 00:05:00"},
         oldest_first(3, 6)},
        {"limit beyond a small window",
         {.limit = 3, .start_time = "2025-01-05 00:01:00", .end_time = "2025-01-05 00:02:00"},
         oldest_first(2, 3)},
        {"empty bounds are no bounds", {.start_time = "", .end_time = ""}, oldest_first(1, 10)},
        {"small batches", {.limit = 7, .batch_size = 2}, oldest_first(4, 10)},
        {"from a period on", {.from_period = test::period_of(7)}, oldest_first(7, 10)},
        {"a window of most draws", {.start_time = "2025-01-05 00:01:00"}, oldest_first(2, 10)},
        {"most draws, newest five", {.limit = 5, .start_time = "2025-01-05 00:01:00"}, oldest_first(6, 10)},
        {"from a period not stored", {.from_period = test::period_of(7) + "5"}, oldest_first(8, 10)},
    };
    for (const Case& c : cases) {
        const auto batches = run(drain(repo.iter_calculation_batches("TRON1", c.scan)));
        EXPECT_EQ(periods(batches), c.expected) << c.name;
        for (const auto& b : batches) {
            EXPECT_FALSE(b.empty()) << c.name;
            // Batches may be smaller than asked for but never larger.
            EXPECT_LE(static_cast<int>(b.size()), c.scan.batch_size) << c.name;
        }
        // Asked newest first, the same draws come in reverse order.
        CalculationScan backwards = c.scan;
        // Only the direction changes, not the choice: a limit of 3 gives 10, 9, 8 and not 3, 2, 1.
        backwards.newest_first = true;
        QStringList reversed = c.expected;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(periods(run(drain(repo.iter_calculation_batches("TRON1", backwards)))), reversed) << c.name;
        // The lean scan selects the same draws in the same batches, with their periods and numbers only.
        CalculationScan lean = c.scan;
        lean.period_and_numbers_only = true;
        const auto lean_batches = run(drain(repo.iter_calculation_batches("TRON1", lean)));
        // An ASSERT, because the loops below index both results with the same positions.
        ASSERT_EQ(batch_sizes(lean_batches), batch_sizes(batches)) << c.name;
        for (size_t i = 0; i < batches.size(); ++i) {
            for (size_t k = 0; k < batches[i].size(); ++k) {
                const LotteryData& full = batches[i][k];
                // Compares whole records, so the four fields that the lean scan does not read have
                // to be empty or unset.
                EXPECT_EQ(lean_batches[i][k],
                          (LotteryData{QString(), full.period, full.numbers, QString(), std::nullopt, std::nullopt}))
                    << c.name;
            }
        }
    }
}

TEST_F(LotteryQueriesTest, LongCalculationScanComesInFullBatches) {
    test::insert_draws(tdb, "TRON1", 2500);
    // The limit drops the 100 oldest draws, so the scan starts at 101 and its last batch holds the
    // remaining 400.
    const auto batches = run(drain(repo.iter_calculation_batches("TRON1", {.limit = 2400})));
    EXPECT_EQ(batch_sizes(batches), (std::vector<size_t>{1000, 1000, 400}));
    EXPECT_EQ(periods(batches), oldest_first(101, 2500));
}

// A consumer that stops early drops its stream; the read lock it held is free again.
TEST_F(LotteryQueriesTest, DroppingAStreamEarlyReleasesTheReadLock) {
    test::insert_draws(tdb, "TRON1", 2500);
    // The repository is passed as an argument because a coroutine keeps its parameters in its
    // frame, whereas captures stay in the lambda object.
    const int count = run([](LotteryRepository& r) -> async_core::Task<int> {
        {
            // The inner block ends the stream and its iterator after one batch of 1000, with 1500
            // draws still unread.
            auto stream = r.iter_latest_batches("TRON1");
            auto it = co_await stream.begin();
            EXPECT_EQ((*it).size(), 1000u);
        }
        // Runs after the block has closed, so it shows that the repository still answers once the
        // unfinished stream is gone.
        co_return co_await r.get_count("TRON1");
    }(repo));
    EXPECT_EQ(count, 2500);
}

}  // namespace
