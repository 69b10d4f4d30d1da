/*
 * Drives an in-memory key/value cache that combines a lifetime per entry with a
 * least-recently-used size limit. Its calls are coroutines, so test::run carries them to
 * completion before a result is judged. Time moves when a test moves the fixture's fake clock,
 * which the cache follows without being handed it. Results are judged by returned values, entry
 * counts and captured log text; the order of use cannot be read directly, so it is probed by
 * inserting a key and seeing which one is pushed out.
 */
#include "src/infrastructure/cache/cache_manager.h"
#include "src/core/utils/clock.h"
#include "tests/support/test_support.h"

#include <QVariantMap>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

const QDateTime kStart(QDate(2024, 5, 1), QTime(12, 0, 0));

// Clock and log capture are members, so they exist before a test body builds its cache; that is
// why the cache's constructor line can be checked too.
class CacheTest : public ::testing::Test {
protected:
    app_clock::FakeClock clock{kStart};
    test::LogCapture log;
    // Numbers the probe keys, so each probe is a new key; a repeated one would replace its entry
    // and evict nothing.
    int probes_ = 0;

    // Turns an empty result into nullopt, so a miss and a held empty value look alike here. The
    // stored value must be exactly an int, or any_cast throws.
    static std::optional<int> get_int(CacheManager& cache, const QString& key) {
        const std::any value = test::run(cache.get(key));
        if (!value.has_value()) return std::nullopt;
        return std::any_cast<int>(value);
    }
    static void put(CacheManager& cache, const QString& key, int value, std::optional<int> ttl = std::nullopt) {
        test::run(cache.set(key, value, ttl));
    }
    // The key the next new entry pushes out: the least recently used one. Only
    // meaningful on a full cache.
    std::string evicted_by_next_set(CacheManager& cache) {
        // Earlier lines are dropped so an old eviction cannot be taken for this one. The probe
        // stays in the cache, so calls in a row report successive victims.
        log.clear();
        put(cache, "probe" + QString::number(++probes_), 0);
        const auto lines = log.messages(LogLevel::DEBUG);
        const std::string prefix = "缓存已满，删除最旧条目: ";
        for (const auto& m : lines)
            if (m.rfind(prefix, 0) == 0) return m.substr(prefix.size());
        return "";
    }
};

}  // namespace

TEST_F(CacheTest, ConstructorLogsItsLimits) {
    CacheManager cache;
    EXPECT_TRUE(log.contains("缓存管理器初始化，最大条目数: 1000, 默认TTL: 300秒", LogLevel::INFO));
    EXPECT_EQ(cache.get_stats(), (CacheStats{0, 1000, 300}));
}

TEST_F(CacheTest, MissingKeyReturnsNothingAndLogsNothing) {
    CacheManager cache(2);
    put(cache, "a", 1);
    put(cache, "b", 2);
    log.clear();
    EXPECT_FALSE(test::run(cache.get("nope")).has_value());
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(evicted_by_next_set(cache), "a") << "a miss does not change the order";
}

TEST_F(CacheTest, StoredValueComesBackUnchanged) {
    CacheManager cache;
    const QList<QVariantMap> draws{{{"game_code", "TRON1"}, {"period", "20240501001"}, {"numbers", "4,0,5,5,2"}}};
    test::run(cache.set("latest_TRON1_5", draws, 60));
    const std::any value = test::run(cache.get("latest_TRON1_5"));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::any_cast<QList<QVariantMap>>(value), draws);
    // A second read would come back empty if the first had moved the value out of the cache.
    const std::any again = test::run(cache.get("latest_TRON1_5"));
    ASSERT_TRUE(again.has_value()) << "a read leaves the entry as it was";
    EXPECT_EQ(std::any_cast<QList<QVariantMap>>(again), draws);
    EXPECT_TRUE(log.contains("设置缓存: latest_TRON1_5, TTL: 60秒", LogLevel::DEBUG));
    EXPECT_TRUE(log.contains("缓存命中: latest_TRON1_5", LogLevel::DEBUG));
}

TEST_F(CacheTest, ExpiryAtTheBoundaryForEachLifetime) {
    struct Case {
        std::optional<int> ttl;
        qint64 read_after_ms;
        bool live;
    };
    const Case cases[] = {
        // exactly at the expiry instant an entry still lives
        {10, 10'000, true},
        {10, 10'001, false},
        // default_ttl
        {std::nullopt, 300'000, true},
        {std::nullopt, 300'001, false},
        // ttl 0 lives only at the instant of storing; a negative one not even then
        {0, 0, true},
        {0, 1, false},
        {-1, 0, false},
        // the wall clock set back lengthens the life
        {10, -60'000, true},
    };
    for (const auto& c : cases) {
        // The previous case left the clock elsewhere, up to 300,001 ms later, so each case returns
        // to the start before it stores.
        clock.set(kStart);
        CacheManager cache;
        put(cache, "k", 42, c.ttl);
        clock.advance_ms(c.read_after_ms);
        log.clear();
        const auto got = get_int(cache, "k");
        const std::string label = "ttl " + (c.ttl ? std::to_string(*c.ttl) : "default") + ", read after " +
                                  std::to_string(c.read_after_ms) + " ms";
        EXPECT_EQ(got.has_value(), c.live) << label;
        EXPECT_EQ(cache.get_stats().size, c.live ? 1 : 0) << label << ": an expired entry is removed on read";
        EXPECT_EQ(log.contains("缓存已过期: k", LogLevel::DEBUG), !c.live) << label;
    }
}

TEST_F(CacheTest, DefaultLifetimeIsShownInTheLogLine) {
    CacheManager cache;
    put(cache, "k", 1);
    EXPECT_TRUE(log.contains("设置缓存: k, TTL: 300秒", LogLevel::DEBUG));
}

TEST_F(CacheTest, ReadingMakesMostRecentButDoesNotExtendLife) {
    CacheManager cache(3);
    put(cache, "a", 1, 10);
    put(cache, "b", 2, 100);
    put(cache, "c", 3, 100);
    clock.advance_ms(5'000);
    EXPECT_EQ(get_int(cache, "a"), 1);
    // The read turned the order a, b, c into b, c, a, so b goes first although a was stored
    // earlier.
    EXPECT_EQ(evicted_by_next_set(cache), "b");

    // 5,000 + 5,001 = 10,001 ms, one past a's limit. The probe evicted b, so a can only be missing
    // because it expired.
    clock.advance_ms(5'001);
    EXPECT_EQ(get_int(cache, "a"), std::nullopt) << "the read five seconds in did not restart the ten seconds";
}

TEST_F(CacheTest, FullCacheEvictsExactlyTheLeastRecentlyUsedEvenIfLive) {
    CacheManager cache;  // 1000 entries by default
    put(cache, "oldest", 0, 3600);
    // 999 keys plus "oldest" make exactly 1000, so the cache is full but nothing has been evicted
    // yet.
    for (int i = 1; i < 1000; ++i) put(cache, "k" + QString::number(i), i, 1);
    clock.advance_ms(2'000);  // everything but "oldest" has expired
    log.clear();

    put(cache, "new", 7);

    EXPECT_TRUE(log.contains("缓存已满，删除最旧条目: oldest", LogLevel::DEBUG));
    // One insert makes room for one entry; the 999 expired ones are not swept.
    EXPECT_EQ(log.count("缓存已满"), 1);
    EXPECT_EQ(cache.get_stats().size, 1000);
    EXPECT_EQ(get_int(cache, "oldest"), std::nullopt);
    EXPECT_EQ(get_int(cache, "new"), 7);
}

TEST_F(CacheTest, ReplacingAHeldKeyInAFullCacheEvictsNothing) {
    CacheManager cache(2);
    put(cache, "a", 1, 10);
    put(cache, "b", 2);
    clock.advance_ms(9'000);
    log.clear();

    put(cache, "a", 10, 10);

    EXPECT_FALSE(log.contains("缓存已满"));
    EXPECT_EQ(get_int(cache, "b"), 2);
    // Now 18,000 ms: past the old expiry at 10,000, short of the new one at 9,000 + 10,000 =
    // 19,000.
    clock.advance_ms(9'000);
    EXPECT_EQ(get_int(cache, "a"), 10) << "the new value got a new lifetime";
    // The reads above touched b and then a, which leaves b least recent.
    EXPECT_EQ(evicted_by_next_set(cache), "b");
}

TEST_F(CacheTest, RemoveReportsWhetherAnEntryWasHeld) {
    CacheManager cache;
    put(cache, "expired", 1, 1);
    clock.advance_ms(5'000);
    log.clear();

    // Four seconds past its expiry the entry is still held, and remove reports holding, not life.
    EXPECT_TRUE(test::run(cache.remove("expired")));
    EXPECT_TRUE(log.contains("删除缓存: expired", LogLevel::DEBUG));
    log.clear();
    EXPECT_FALSE(test::run(cache.remove("expired")));
    EXPECT_FALSE(test::run(cache.remove("never")));
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(CacheTest, RemovePrefixDropsOneFamilyOfKeysOnly) {
    CacheManager cache;
    put(cache, "lottery:TRON1:latest:1:offset:0", 1);
    put(cache, "lottery:TRON1:latest:10:offset:20", 2, 1);  // expired below, still removed
    // The colon that ends the prefix keeps this key out: "lottery:TRON1" alone would match TRON10
    // as well.
    put(cache, "lottery:TRON10:latest:1:offset:0", 3);
    put(cache, "other:TRON1:", 4);
    clock.advance_ms(2'000);
    log.clear();

    EXPECT_EQ(test::run(cache.remove_prefix("lottery:TRON1:")), 2);
    EXPECT_TRUE(log.contains("删除缓存: lottery:TRON1:latest:1:offset:0", LogLevel::DEBUG));
    EXPECT_EQ(cache.get_stats().size, 2);
    EXPECT_EQ(get_int(cache, "lottery:TRON10:latest:1:offset:0"), 3);
    EXPECT_EQ(get_int(cache, "other:TRON1:"), 4);
    EXPECT_EQ(test::run(cache.remove_prefix("lottery:TRON1:")), 0);
}

TEST_F(CacheTest, ClearCountsExpiredEntriesToo) {
    CacheManager cache;
    test::run(cache.clear());
    EXPECT_TRUE(log.contains("清空缓存，删除0条", LogLevel::INFO));

    put(cache, "a", 1, 1);
    put(cache, "b", 2);
    clock.advance_ms(2'000);
    EXPECT_EQ(cache.get_stats().size, 2) << "stats count expired entries not yet removed";
    test::run(cache.clear());
    EXPECT_TRUE(log.contains("清空缓存，删除2条", LogLevel::INFO));
    EXPECT_EQ(cache.get_stats().size, 0);
}

TEST_F(CacheTest, ClearExpiredRemovesOnlyExpiredAndKeepsTheOrder) {
    CacheManager cache(4);
    put(cache, "a", 1, 10);
    put(cache, "gone1", 2, 1);
    put(cache, "b", 3, 2);  // expires exactly at the reading below: stays
    put(cache, "gone2", 4, 1);
    clock.advance_ms(2'000);

    log.clear();
    test::run(cache.clear_expired());
    EXPECT_TRUE(log.contains("清除过期缓存: 2条", LogLevel::INFO));
    EXPECT_EQ(cache.get_stats().size, 2);

    // a and b remain out of a limit of four; c and d fill it up, which the eviction probe needs.
    put(cache, "c", 5);
    put(cache, "d", 6);
    EXPECT_EQ(evicted_by_next_set(cache), "a");
    EXPECT_EQ(evicted_by_next_set(cache), "b");

    log.clear();
    test::run(cache.clear_expired());
    EXPECT_TRUE(log.messages().empty()) << "nothing expired: nothing logged";
    EXPECT_EQ(cache.get_stats().size, 4);
}

TEST_F(CacheTest, ExistsHasTheEffectsOfGet) {
    CacheManager cache(3);
    put(cache, "live", 1, 100);
    put(cache, "old", 2, 1);
    put(cache, "other", 3, 100);
    clock.advance_ms(2'000);

    EXPECT_FALSE(test::run(cache.exists("old")));
    EXPECT_EQ(cache.get_stats().size, 2) << "the expired entry was removed";
    EXPECT_TRUE(test::run(cache.exists("live")));
    // Two entries are left after the expired one went; this one reaches the limit of three, so
    // that the next must evict.
    put(cache, "fill", 4);
    EXPECT_EQ(evicted_by_next_set(cache), "other") << "exists made 'live' the most recently used";
}

TEST_F(CacheTest, EmptyValueIsHeldButCountsAsAbsent) {
    CacheManager cache(2);
    test::run(cache.set("none", std::any{}));
    put(cache, "x", 1);
    log.clear();

    EXPECT_FALSE(test::run(cache.get("none")).has_value());
    // The hit line is what tells a held empty value from a missing key, since get returns an empty
    // any for both.
    EXPECT_TRUE(log.contains("缓存命中: none", LogLevel::DEBUG));
    EXPECT_FALSE(test::run(cache.exists("none")));
    EXPECT_EQ(cache.get_stats().size, 2);
    EXPECT_EQ(evicted_by_next_set(cache), "x") << "the hit moved 'none' to the most recently used end";
}

TEST_F(CacheTest, SizeBelowOneFailsTheSetAndStoresNothing) {
    // A limit of 0 is accepted here; the error appears at the first set, as std::length_error.
    CacheManager cache(0);
    // Awaited inside a coroutine: test::run cannot carry an error out of a task.
    auto set_fails = [](CacheManager& c) -> async_core::Task<bool> {
        try {
            co_await c.set("k", 1);
        } catch (const std::length_error&) {
            co_return true;
        }
        co_return false;
    };
    EXPECT_TRUE(test::run(set_fails(cache)));
    EXPECT_EQ(cache.get_stats().size, 0);
}

TEST_F(CacheTest, FractionalLifetimesCountAndHugeOnesDoNotOverflow) {
    CacheManager cache(10, 0.5);
    EXPECT_TRUE(log.contains("缓存管理器初始化，最大条目数: 10, 默认TTL: 0.5秒", LogLevel::INFO));
    test::run(cache.set("half", 1));
    // 1e300 seconds is far beyond what a 64-bit millisecond count can hold (about 9.2e18), so a
    // plain conversion could not give the expiry.
    test::run(cache.set("forever", 2, 1e300));
    clock.advance_ms(500);
    EXPECT_EQ(get_int(cache, "half"), 1);
    clock.advance_ms(1);
    EXPECT_EQ(get_int(cache, "half"), std::nullopt) << "half a second means half a second, not 0";
    // A hundred years of 365 days, about 3.15e12 ms; the LL keeps the product out of 32-bit int,
    // where it would overflow.
    clock.advance_ms(86'400'000LL * 365 * 100);
    EXPECT_EQ(get_int(cache, "forever"), 2);
}
