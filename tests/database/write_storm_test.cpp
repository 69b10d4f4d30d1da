// Many writers on the write lock, cancelled at random points (fixed seeds),
// by others or by themselves (also right before their commit):
// afterwards the lock is free, no transaction is open, every writer's work is
// stored whole or not at all, and a writer is reported cancelled only when
// nothing of its work was stored.

#include "tests/database/db_test_helpers.h"

#include "src/infrastructure/async_core/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using async_core::Task;
using async_core::TaskHandle;
using Status = async_core::TaskState::Status;

namespace {

constexpr int kWriters = 200;
constexpr int kRowsPerWriter = 3;

enum class Kind { Transaction, Batch, Single };

// One writer: stores kRowsPerWriter rows tagged with its number, in one piece.
// `cancel_at` (0 .. kRowsPerWriter; negative: never) makes it cancel itself before that
// row, or (at kRowsPerWriter) right before its commit.
Task<> write(AsyncDB& db, int writer, Kind kind, int pause_ms, int cancel_at) {
    const std::string insert = "INSERT INTO w (writer, k) VALUES (?, ?)";
    const TaskHandle self = async_core::current_task_handle();
    switch (kind) {
        case Kind::Transaction:
            co_await db.transaction([&](Transaction& tx) -> Task<> {
                for (int k = 0; k < kRowsPerWriter; ++k) {
                    if (cancel_at == k) self.cancel();
                    DbParams row{writer, k};
                    co_await tx.execute(insert, std::move(row));
                    if (pause_ms > 0) co_await async_core::sleep(std::chrono::milliseconds(pause_ms));
                }
                if (cancel_at == kRowsPerWriter) self.cancel();
            });
            break;
        case Kind::Batch: {
            std::vector<DbParams> rows;
            for (int k = 0; k < kRowsPerWriter; ++k) rows.push_back({writer, k});
            if (cancel_at >= 0) self.cancel();
            co_await db.execute_many(insert, std::move(rows));
            break;
        }
        case Kind::Single: {
            DbParams params{writer};
            if (cancel_at >= 0) self.cancel();
            co_await db.execute("INSERT INTO w (writer, k) SELECT ?, value FROM generate_k", std::move(params));
            break;
        }
    }
}

TEST(WriteStorm, RandomCancelsLeaveEveryWriteWholeOrAbsentAndTruthfullyReported) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        test::TempDatabase tdb({.init_tables = false});
        AsyncDB& db = tdb.db();
        test::run(db.execute("CREATE TABLE w (writer INTEGER, k INTEGER)"));
        test::run(db.execute("CREATE TABLE generate_k (value INTEGER)"));
        test::run(db.execute("INSERT INTO generate_k VALUES (0), (1), (2)"));

        std::mt19937 rng(seed);
        std::vector<TaskHandle> writers;
        // Writers start a few at a time and cancels hit the newest ones, so they
        // land while writers wait for the lock, begin, write, pause and commit.
        test::run([&]() -> Task<> {
            for (int i = 0; i < kWriters; ++i) {
                const auto kind = static_cast<Kind>(rng() % 3);
                const int pause_ms = static_cast<int>(rng() % 3);
                const int cancel_at = static_cast<int>(rng() % (2 * (kRowsPerWriter + 1))) - (kRowsPerWriter + 1);
                writers.push_back(async_core::create_task(
                    [&db, i, kind, pause_ms, cancel_at] { return write(db, i, kind, pause_ms, cancel_at); }));
                for (unsigned turns = rng() % 4; turns > 0; --turns) co_await async_core::yield_now();
                if (rng() % 2) writers[writers.size() - 1 - rng() % std::min<size_t>(writers.size(), 4)].cancel();
            }
        }());
        test::run(async_core::when_all_settled(writers));

        EXPECT_FALSE(db.in_transaction());
        std::map<std::int64_t, std::int64_t> stored;
        for (const Row& r : test::run(db.fetch_all("SELECT writer, COUNT(*) AS n FROM w GROUP BY writer")))
            stored[r["writer"].as_int()] = r["n"].as_int();
        int cancelled = 0;
        int finished = 0;
        for (int i = 0; i < kWriters; ++i) {
            const Status status = writers[static_cast<size_t>(i)].state()->status();
            const std::int64_t rows = stored.count(i) ? stored[i] : 0;
            EXPECT_TRUE(rows == 0 || rows == kRowsPerWriter) << "writer " << i << " stored half its work";
            if (status == Status::Cancelled) {
                ++cancelled;
                EXPECT_EQ(rows, 0) << "writer " << i << " is reported cancelled but its work was committed";
            } else {
                ++finished;
                EXPECT_EQ(status, Status::Finished) << "writer " << i;
                EXPECT_EQ(rows, kRowsPerWriter) << "writer " << i << " is reported done but stored nothing";
            }
        }
        EXPECT_GT(cancelled, 0);
        EXPECT_GT(finished, 0);
        // The lock is free and the connection is outside any transaction: the next one begins normally.
        test::run(db.transaction([&](Transaction& tx) -> Task<> { co_await tx.execute("DELETE FROM w"); }));
        EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM w"), 0);
    }
}

}  // namespace
