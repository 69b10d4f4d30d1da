// Faults of the store itself: a disk that fills up (at a COMMIT, or at a page
// the size limit refuses), a read-only store and a damaged file. A failed
// write leaves the connection usable, so the next write stores again once the
// fault is gone.

#include "tests/database/db_test_helpers.h"

#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "tests/support/full_disk_vfs.h"

#include <gtest/gtest.h>

using test::TempDatabase;

namespace {

QVariantMap draw_map(int i) {
    return {{QStringLiteral("game_code"), QStringLiteral("Ethereum1")},
            {QStringLiteral("period"), QString::number(20240101000 + i)},
            {QStringLiteral("numbers"), QStringLiteral("1,2,3,4,5")},
            {QStringLiteral("open_time"), QStringLiteral("2024-01-01 00:00:00")}};
}

const std::string kInsert = "INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)";

DbParams draw_params(int i) {
    const QVariantMap d = draw_map(i);
    return DbParams{d["game_code"].toString().toStdString(), d["period"].toString().toStdString(),
                    d["numbers"].toString().toStdString(), d["open_time"].toString().toStdString()};
}

async_core::Task<> write_batch(AsyncDB&, LotteryRepository& repo, int i) {
    QList<QVariantMap> draws{draw_map(i)};
    co_await repo.save_batch(std::move(draws));
}

async_core::Task<> write_statement(AsyncDB& db, LotteryRepository&, int i) {
    co_await db.execute(kInsert, draw_params(i));
}

async_core::Task<> write_transaction(AsyncDB& db, LotteryRepository&, int i) {
    auto body = [i](Transaction& tx) -> async_core::Task<> { co_await tx.execute(kInsert, draw_params(i)); };
    co_await db.transaction(body);
}

// One way of writing a draw.
struct WriteForm {
    const char* name;
    async_core::Task<> (*write)(AsyncDB&, LotteryRepository&, int);
};

const WriteForm kWriteForms[] = {
    {"a batch through the draw repository", write_batch},
    {"one statement", write_statement},
    {"a transaction", write_transaction},
};

class FullDiskTest : public ::testing::Test {
protected:
    std::int64_t stored() { return tdb.scalar("SELECT COUNT(*) FROM lottery_data"); }
    std::string integrity() { return test::run(db.fetch_one("PRAGMA integrity_check")).value().value(0).as_text(); }

    test::FullDiskVfs disk;  // before the database: its connections open on it
    TempDatabase tdb;
    AsyncDB& db = tdb.db();
    std::shared_ptr<LotteryRepository> repo =
        std::make_shared<LotteryRepository>(std::shared_ptr<AsyncDB>(&tdb.db(), [](AsyncDB*) {}));
    test::LogCapture log{LogLevel::DEBUG};
};

// The disk fills while a draw is written and is freed again: whichever way
// the failed write went, every way of writing stores again afterwards, with
// nothing of the failed write and nothing lost from before.
TEST_F(FullDiskTest, AWriteThatFailsOnAFullDiskLeavesTheConnectionUsable) {
    int next = 0;
    test::run(repo->save_batch({draw_map(next++)}));
    for (const WriteForm& failing : kWriteForms) {
        SCOPED_TRACE(failing.name);
        const std::int64_t before = stored();
        disk.set_full(true);
        EXPECT_EQ(dbtest::error_of(failing.write(db, *repo, next++)), "database or disk is full");
        disk.set_full(false);
        EXPECT_EQ(stored(), before) << "nothing of the failed write is stored";
        for (const WriteForm& after : kWriteForms) {
            SCOPED_TRACE(after.name);
            EXPECT_EQ(dbtest::error_of(after.write(db, *repo, next++)), "");
        }
        EXPECT_EQ(stored(), before + std::ssize(kWriteForms));
    }
    EXPECT_GT(disk.refused_writes(), 0);
    EXPECT_FALSE(log.contains("cannot start a transaction within a transaction"));
    EXPECT_EQ(integrity(), "ok");
}

// The same draw is offered again by the next poll: once there is room it is stored.
TEST_F(FullDiskTest, TheDrawOfTheFailedSaveIsStoredByTheNextSave) {
    disk.set_full(true);
    EXPECT_THROW(test::run(repo->save_batch({draw_map(1), draw_map(2)})), SqliteError);
    EXPECT_THROW(test::run(repo->save_batch({draw_map(1), draw_map(2), draw_map(3)})), SqliteError);
    disk.set_full(false);
    EXPECT_EQ(test::run(repo->save_batch({draw_map(1), draw_map(2), draw_map(3), draw_map(4)})), 4);
    EXPECT_EQ(stored(), 4);
}

// SQLite's own size limit refuses a new page in the middle of a statement:
// the batch is undone and the writes go on once the limit is raised.
TEST_F(FullDiskTest, APageRefusedByTheSizeLimitLeavesTheConnectionUsable) {
    test::run(repo->save_batch({draw_map(0)}));
    const std::int64_t pages = tdb.scalar("PRAGMA page_count");
    test::run(db.execute("PRAGMA max_page_count = " + std::to_string(pages)));
    QList<QVariantMap> many;
    for (int i = 1; i <= 2000; ++i) many << draw_map(i);
    EXPECT_EQ(dbtest::error_of(repo->save_batch(many)), "database or disk is full");
    EXPECT_EQ(stored(), 1);
    test::run(db.execute("PRAGMA max_page_count = 1073741823"));
    EXPECT_EQ(test::run(repo->save_batch(many)), 2000);
    EXPECT_EQ(stored(), 2001);
    EXPECT_EQ(integrity(), "ok");
}

}  // namespace
