/*
 * Checks what the hub's read calls return, and which are answered from the cache and which from
 * the repository. Draws are put straight into the database, so a list the hub has cached goes
 * stale without its knowing; an old or new period in the answer then shows where it came from.
 * `repo->latest_reads` backs this up with one limit and offset pair for each latest-list read that
 * reached the repository. Time moves only through the fake clock, which lets a test stand on
 * either side of the 60-second expiry.
 */
#include "tests/lottery_hub/hub_fixture.h"

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/core/utils/clock.h"

namespace {

using namespace hub_test;
using test::batch_sizes;
using test::drain;
using test::period_of;
using test::periods;
using test::run;
using Reads = std::vector<std::pair<std::optional<int>, int>>;

class HubReadsTest : public HubTest {
protected:
    app_clock::FakeClock clock{QDateTime(QDate(2025, 1, 5), QTime(9, 0))};

    // Both ends are included: `newest_first(2, 4)` gives the periods of draws 4, 3 and 2.
    static QStringList newest_first(int first, int last) {
        QStringList out;
        for (int i = last; i >= first; --i) out << period_of(i);
        return out;
    }
    // Writes past the hub, so no cached list is dropped. The minute comes from the sequence, so
    // draw 31 opens at 01:31, later than the bulk draws 1 to 30, which are a minute apart from
    // 00:00. The remainder by 60 keeps the minute valid for larger sequences.
    void add_draw(int sequence) {
        test::insert_draws(tdb, "TRON1", 1, "20250105",
                           QStringLiteral("2025-01-05 01:%1:00").arg(sequence % 60, 2, 10, QLatin1Char('0')), sequence);
    }
};

TEST_F(HubReadsTest, LatestListsAreServedFromTheCacheForSixtySeconds) {
    test::insert_draws(tdb, "TRON1", 30);
    EXPECT_EQ(periods(run(hub->get_latest("TRON1"))), newest_first(21, 30));
    EXPECT_TRUE(log.contains("从数据库获取开奖数据: TRON1, 数量: 10", LogLevel::DEBUG));
    EXPECT_TRUE(has_cached("lottery:TRON1:latest:10:offset:0"));

    add_draw(31);
    // Exactly 60 s is still inside the entry's life; the further second below ends it.
    clock.advance_ms(60'000);
    log.clear();
    const QList<LotteryData> cached = run(hub->get_latest("TRON1"));
    EXPECT_EQ(periods(cached), newest_first(21, 30)) << "still the cached list at 60 s";
    EXPECT_TRUE(log.contains("从缓存获取开奖数据: TRON1", LogLevel::DEBUG));
    EXPECT_EQ(repo->latest_reads, (Reads{{10, 0}}));

    clock.advance_ms(1'000);
    EXPECT_EQ(periods(run(hub->get_latest("TRON1"))), newest_first(22, 31)) << "expired after 60 s";
    EXPECT_EQ(repo->latest_reads.size(), 2u);
    EXPECT_EQ(periods(run(hub->get_latest("TRON1"))), newest_first(22, 31));
    EXPECT_EQ(repo->latest_reads.size(), 2u) << "written again";
}

TEST_F(HubReadsTest, OnlyListsOfALimitAtOffsetZeroAreCached) {
    test::insert_draws(tdb, "TRON1", 30);
    log.clear();
    EXPECT_EQ(periods(run(hub->get_latest("TRON1", 10, 5))), newest_first(16, 25));
    EXPECT_EQ(run(hub->get_latest("TRON1", std::nullopt)).size(), 30);
    // Without a limit the offset has no effect: all 30 draws come back, not 23.
    EXPECT_EQ(run(hub->get_latest("TRON1", std::nullopt, 7)).size(), 30);
    EXPECT_EQ(cache->get_stats().size, 0);
    EXPECT_FALSE(log.contains("缓存"));

    EXPECT_TRUE(run(hub->get_latest("ETH1")).isEmpty());
    EXPECT_TRUE(run(hub->get_latest("ETH1")).isEmpty());
    EXPECT_EQ(cache->get_stats().size, 0) << "an empty answer is never cached";
    EXPECT_EQ(repo->latest_reads.size(), 5u) << "every read went to the database";
}

TEST_F(HubReadsTest, AReadPastTheCacheRenewsItsEntry) {
    test::insert_draws(tdb, "TRON1", 5);
    EXPECT_EQ(periods(run(hub->get_latest("TRON1", 1))), QStringList{period_of(5)});
    add_draw(6);
    clock.advance_ms(30'000);
    EXPECT_EQ(periods(run(hub->get_latest("TRON1", 1, 0, false))), QStringList{period_of(6)});
    // 75 s after the first write but 45 s after the rewrite. Had the uncached read left the old
    // entry's expiry in place, this read would go to the database and make a third one.
    clock.advance_ms(45'000);
    EXPECT_EQ(periods(run(hub->get_latest("TRON1", 1))), QStringList{period_of(6)});
    EXPECT_EQ(repo->latest_reads.size(), 2u) << "the renewed entry lives 60 s from its rewrite";
}

TEST_F(HubReadsTest, TheNewestDrawSharesTheOneDrawListsCacheEntry) {
    EXPECT_EQ(run(hub->newest_draw("TRON1", LotteryDataHub::CacheUse::Use)), std::nullopt) << "no draw stored";
    test::insert_draws(tdb, "TRON1", 5);
    const std::optional<LotteryData> newest = run(hub->newest_draw("TRON1", LotteryDataHub::CacheUse::Use));
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->period, period_of(5));
    EXPECT_TRUE(has_cached("lottery:TRON1:latest:1:offset:0"));

    add_draw(6);
    EXPECT_EQ(run(hub->newest_draw("TRON1", LotteryDataHub::CacheUse::Use))->period, period_of(5)) << "cached";
    EXPECT_EQ(run(hub->newest_draw("TRON1", LotteryDataHub::CacheUse::Skip))->period, period_of(6));
    EXPECT_EQ(periods(run(hub->get_latest("TRON1", 1))), QStringList{period_of(6)}) << "the entry was renewed";
    // The three reads are the empty answer, which left no entry, the first one that found a draw,
    // and the one told to skip the cache.
    EXPECT_EQ(repo->latest_reads, (Reads{{1, 0}, {1, 0}, {1, 0}}));
}

// No reader gets the draws as they were before a save, whatever its limit.
TEST_F(HubReadsTest, AfterASaveEveryListOfTheGameIsReadAgain) {
    test::insert_draws(tdb, "TRON1", 5);
    run(hub->get_latest("TRON1", 1));
    run(hub->get_latest("TRON1", 10));
    // Well within 60 s, so the lists read next are new because of the save and not because they
    // expired.
    clock.advance_ms(10'000);
    run(hub_access(*hub).save_api_data("TRON1",
                                       {test::draw_record("TRON1", period_of(6), "1,1,1,1,1", "2025-01-05 00:05:00")}));
    EXPECT_EQ(periods(run(hub->get_latest("TRON1", 1))), QStringList{period_of(6)});
    EXPECT_EQ(periods(run(hub->get_latest("TRON1", 10))), newest_first(1, 6));
    EXPECT_EQ(repo->latest_reads.size(), 4u);
}

TEST_F(HubReadsTest, StreamsPassTheRepositoryBatchesOn) {
    test::insert_draws(tdb, "TRON1", 2500);
    EXPECT_EQ(batch_sizes(run(drain(hub->iter_latest_batches("TRON1")))), (std::vector<size_t>{1000, 1000, 500}));
    const auto calc = run(drain(hub->iter_calculation_batches("TRON1", {.limit = 1500, .batch_size = 1000})));
    EXPECT_EQ(batch_sizes(calc), (std::vector<size_t>{1000, 500}));
    // The limit picks the newest 1500 of 2500 draws, 1001 to 2500, and only then are they put in
    // ascending order.
    EXPECT_EQ(calc.front().front().period, period_of(1001)) << "oldest first";
    const auto since =
        run(drain(hub_access(*hub).iter_since_open_time_batches("TRON1", "2025-01-06 17:00:00", std::nullopt, 100)));
    // Draw n opens n - 1 minutes after midnight on 5 January. The given time is 41 hours, or 2460
    // minutes, later, which is draw 2461; it is included, leaving 40 draws.
    EXPECT_EQ(periods(since), newest_first(2461, 2500));
    EXPECT_TRUE(repo->latest_reads.empty()) << "the repository's own stream, no paging";
}

TEST_F(HubReadsTest, PlainReadsGoToTheRepository) {
    test::insert_draws(tdb, "TRON1", 10);
    EXPECT_EQ(run(hub->get_count("TRON1")), 10);

    EXPECT_FALSE(run(hub->get_by_period("TRON1", period_of(11))).has_value());
    EXPECT_EQ(run(hub->get_by_period("TRON1", period_of(3)))->open_time, "2025-01-05 00:02:00");
    // The range includes both of its end periods.
    EXPECT_EQ(periods(run(hub_access(*hub).get_range("TRON1", period_of(2), period_of(4)))), newest_first(2, 4));
    EXPECT_EQ(periods(run(hub_access(*hub).get_since_open_time("TRON1", "2025-01-05 00:08:00"))), newest_first(9, 10));
}

}  // namespace
