/*
 * Empties stored draws through the hub and checks what is left in the table, the cache, the log
 * and the event list. Each test starts from two games with draws and cached lists, then clears one
 * game or all of them. Bus signals and the subscriber's calls land in one list, so the tests can
 * compare their order. The later tests add what may interfere: a deletion that fails, a save under
 * way, and the hook that resets derived statistics between the delete and the announcements.
 */
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "tests/lottery_hub/hub_fixture.h"

namespace {

using namespace hub_test;
using Events = std::vector<std::string>;
using test::run;

class HubClearTest : public HubTest {
protected:
    // Leaves 150 draws and four cached lists, two per game; the counts in the tests below rest on
    // these figures. The subscriber writes into the fixture's own event list, which puts it in
    // sequence with the signals.
    void SetUp() override {
        HubTest::SetUp();
        test::insert_draws(tdb, "TRON1", 100);
        test::insert_draws(tdb, "Binance1", 50);
        for (const char* game : {"TRON1", "Binance1"})
            for (int limit : {1, 10}) put_cached(LotteryDataHubTestAccess::latest_cache_key(game, limit, 0));
        hub_access(*hub).subscribe([this](const QString& code, const QList<LotteryData>& rows) {
            events.push_back("subscriber:" + code.toStdString() + ":" + std::to_string(rows.size()));
        });
    }
    std::int64_t total() { return tdb.scalar("SELECT COUNT(*) FROM lottery_data"); }
};

TEST_F(HubClearTest, ClearingEveryGameAnnouncesEachInCodeOrder) {
    EXPECT_EQ(run(hub->clear_lottery_data()), 150);
    EXPECT_EQ(total(), 0);
    EXPECT_EQ(cache->get_stats().size, 0);
    // TRON1 was inserted first, so Binance1 leading shows that the order comes from the codes. For
    // each game the signal precedes the subscriber, and both carry zero rows.
    EXPECT_EQ(events, (Events{"updated:Binance1:0", "subscriber:Binance1:0", "updated:TRON1:0", "subscriber:TRON1:0"}));
    EXPECT_TRUE(log.contains("开奖数据已清空: target=ALL, deleted=150, games=2", LogLevel::WARNING));
}

TEST_F(HubClearTest, BlankCodesClearEveryGame) {
    // An empty string and one of blanks are set optionals, unlike std::nullopt, yet must mean the
    // same. The first round also removes the draws of SetUp(), the second only the three inserted
    // anew.
    for (const std::optional<QString>& code : {std::optional<QString>(""), std::optional<QString>("   ")}) {
        test::insert_draws(tdb, "TRON1", 3, "20250106");
        // A key that belongs to no game's lists: removing cached lists game by game would leave it
        // behind.
        put_cached("other:key");
        log.clear();
        run(hub->clear_lottery_data(code));
        EXPECT_EQ(total(), 0);
        EXPECT_EQ(cache->get_stats().size, 0) << "the whole cache is emptied";
        EXPECT_TRUE(log.contains("target=ALL", LogLevel::WARNING));
    }
}

TEST_F(HubClearTest, ClearingAnEmptyTableAnnouncesNothing) {
    // Deletes behind the hub's back, so the cache is still filled and the clear has to empty it
    // although it finds no rows.
    run(tdb.db().execute("DELETE FROM lottery_data"));
    EXPECT_EQ(run(hub->clear_lottery_data()), 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(cache->get_stats().size, 0);
    EXPECT_TRUE(log.contains("开奖数据已清空: target=ALL, deleted=0, games=0", LogLevel::WARNING));
}

TEST_F(HubClearTest, ATrimmedTargetClearsOnlyItsDrawsAndEveryCachedListOfIt) {
    // A third list with another offset: dropping only the usual limits at offset 0 would leave it
    // stale.
    put_cached(LotteryDataHubTestAccess::latest_cache_key("TRON1", 10, 20));
    EXPECT_EQ(run(hub->clear_lottery_data("  TRON1 ")), 100);
    EXPECT_EQ(stored("TRON1"), 0);
    EXPECT_EQ(stored("Binance1"), 50);
    for (const QString& key : {LotteryDataHubTestAccess::latest_cache_key("TRON1", 1, 0),
                               LotteryDataHubTestAccess::latest_cache_key("TRON1", 10, 0),
                               LotteryDataHubTestAccess::latest_cache_key("TRON1", 10, 20)})
        EXPECT_FALSE(has_cached(key)) << key.toStdString();
    EXPECT_TRUE(has_cached(LotteryDataHubTestAccess::latest_cache_key("Binance1", 1, 0)));
    EXPECT_EQ(events, (Events{"updated:TRON1:0", "subscriber:TRON1:0"}));
    EXPECT_TRUE(log.contains("开奖数据已清空: target=TRON1, deleted=100, games=1", LogLevel::WARNING));
    // With a target named, the list of stored games is not needed and must not be read.
    EXPECT_EQ(repo->game_code_reads, 0);
}

// A named target is announced as given, even with nothing deleted, whereas clearing all announces
// only games that had draws.
TEST_F(HubClearTest, ATargetWithoutDrawsIsStillAnnounced) {
    EXPECT_EQ(run(hub->clear_lottery_data("ETH1")), 0);
    EXPECT_EQ(events, (Events{"updated:ETH1:0", "subscriber:ETH1:0"}));
    EXPECT_EQ(total(), 150);
}

TEST_F(HubClearTest, WithoutAnnouncementsNothingIsSignalled) {
    EXPECT_EQ(run(hub->clear_lottery_data(std::nullopt, false)), 150);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(cache->get_stats().size, 0);
    EXPECT_TRUE(log.contains("开奖数据已清空: target=ALL, deleted=150, games=2", LogLevel::WARNING));
}

TEST_F(HubClearTest, AFailedDeletionLeavesCacheAndListenersAlone) {
    // The trigger aborts the delete inside the database, and its text is what the caller gets as
    // the error.
    run(tdb.db().execute(
        "CREATE TRIGGER refuse BEFORE DELETE ON lottery_data BEGIN SELECT RAISE(ABORT, 'locked'); END"));
    EXPECT_EQ(test::error_of(hub->clear_lottery_data("TRON1")), "locked");
    // The four lists of SetUp(): the cache may be emptied only after the delete has succeeded.
    EXPECT_EQ(cache->get_stats().size, 4);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(log.contains("开奖数据已清空"));
}

// A clear queues on the save lock: a save that holds it ends, announced,
// before anything is counted or deleted, so no draw goes unannounced.
TEST_F(HubClearTest, ClearingWaitsForASaveInProgress) {
    slow << "Ethereum1";
    // The coroutine reaches `this` through the temporary lambda, which lives until run() returns
    // because both stand in one expression.
    run([this]() -> async_core::Task<> {
        auto sync = hub->sync_game("Ethereum1", 4);
        auto clear = hub->clear_lottery_data();
        EXPECT_EQ(co_await sync, 4);
        // 150 draws from SetUp() and the four just saved, which shows that the save ended before
        // anything was deleted.
        EXPECT_EQ(co_await clear, 154);
    }());
    EXPECT_EQ(total(), 0);
    EXPECT_EQ(events,
              (Events{"request:Ethereum1", "updated:Ethereum1:4", "completed:Ethereum1:4", "subscriber:Ethereum1:4",
                      "updated:Binance1:0", "subscriber:Binance1:0", "updated:Ethereum1:0", "subscriber:Ethereum1:0",
                      "updated:TRON1:0", "subscriber:TRON1:0"}));
}

// The statistics derived from the draws are reset for the cleared games,
// after the delete and before the announcements.
TEST_F(HubClearTest, ClearingResetsTheDerivedStatisticsBeforeAnnouncing) {
    std::vector<std::optional<QString>> resets;
    hub->reset_derived_data = [&](std::optional<QString> code) -> async_core::Task<> {
        // Notes how many draws are left when the hook runs: 50 after TRON1's 100 are gone, 0 after
        // the full clear. A reset ahead of the delete would show 150.
        events.push_back("reset:" + code.value_or("ALL").toStdString() + ":" + std::to_string(total()));
        resets.push_back(code);
        co_return;
    };
    run(hub->clear_lottery_data("TRON1"));
    run(hub->clear_lottery_data());
    EXPECT_EQ(resets, (std::vector<std::optional<QString>>{QStringLiteral("TRON1"), std::nullopt}));
    // The second clear announces Binance1 alone, since TRON1 has no draws left by then.
    EXPECT_EQ(events, (Events{"reset:TRON1:50", "updated:TRON1:0", "subscriber:TRON1:0", "reset:ALL:0",
                              "updated:Binance1:0", "subscriber:Binance1:0"}));
}

// A failed reset still leaves the draws deleted and announced; the caller learns of the failure.
TEST_F(HubClearTest, AFailedResetIsReportedAfterTheClearingIsAnnounced) {
    hub->reset_derived_data = [](std::optional<QString>) -> async_core::Task<> {
        throw std::runtime_error("statistics locked");
        // Never reached, but it makes the lambda a coroutine, so the exception travels in the task
        // and is not thrown at the call.
        co_return;
    };
    EXPECT_EQ(test::error_of(hub->clear_lottery_data("Binance1")), "statistics locked");
    EXPECT_EQ(stored("Binance1"), 0);
    EXPECT_EQ(events, (Events{"updated:Binance1:0", "subscriber:Binance1:0"}));
    EXPECT_TRUE(log.contains("重置开奖衍生统计失败: statistics locked", LogLevel::ERROR));
}

}  // namespace
