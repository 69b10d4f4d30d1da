// Reads: single rows, row limits, batches, streams and the read lock.

#include "tests/database/db_test_helpers.h"

#include "src/core/records/lottery_models.h"
#include "src/infrastructure/async_core/sync.h"

#include <gtest/gtest.h>

#include <atomic>

using async_core::AsyncEvent;
using async_core::create_task;
using test::TempDatabase;

namespace {

// The store starts without the program's tables, so each test creates what it reads. Most use
// table t from dbtest::fill_numbers, whose column n runs from 1 to the given count.
class ReadsTest : public ::testing::Test {
protected:
    TempDatabase tdb{{.init_tables = false}};
    // Members are initialised in the order of their declaration, so this reference has to stay
    // below tdb.
    AsyncDB& db = tdb.db();
};

TEST_F(ReadsTest, FetchOneGivesTheFirstRowOrNothing) {
    dbtest::fill_numbers(tdb, 3);
    // A query without a matching row gives an empty optional and not an error.
    EXPECT_FALSE(test::run(db.fetch_one("SELECT n FROM t WHERE n > 10")).has_value());
    // Three rows match, and the descending order makes n = 3 the first. The other two are not
    // reported in any way.
    std::optional<Row> row = test::run(db.fetch_one("SELECT n, n * 10 AS tens FROM t ORDER BY n DESC"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->keys(), (std::vector<std::string>{"n", "tens"}));
    EXPECT_EQ((*row)["n"], DbValue(3));
    EXPECT_EQ((*row)["tens"], DbValue(30));
}

TEST_F(ReadsTest, RowsKeepSqlitesValuesAndTheFirstOfTwoEqualNames) {
    // Eight result columns give seven keys, because the second x is dropped. The list binds by
    // position even to a named parameter: ? is parameter 1 and gets 7, :q is parameter 2 and gets
    // "8".
    std::optional<Row> row = test::run(db.fetch_one(
        "SELECT 1 AS x, 2 AS x, 1.5 AS r, 'a' AS s, NULL AS z, x'00ff' AS b, ? AS p, :q AS q_unused_name", {7, "8"}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->keys(), (std::vector<std::string>{"x", "r", "s", "z", "b", "p", "q_unused_name"}));
    EXPECT_EQ((*row)["x"], DbValue(1));
    EXPECT_EQ((*row)["r"], DbValue(1.5));
    EXPECT_EQ((*row)["s"], DbValue("a"));
    EXPECT_TRUE((*row)["z"].is_null());
    // The length is given explicitly because the blob starts with a zero byte, where a C string
    // would already end.
    EXPECT_EQ((*row)["b"], DbValue(QByteArray("\x00\xff", 2)));
    EXPECT_EQ((*row)["p"], DbValue(7));
    EXPECT_EQ((*row)["q_unused_name"], DbValue("8")) << "text stays text";
    EXPECT_THROW((void)(*row)["missing"], std::out_of_range);
}

// One run of the limit test: a table of `rows` rows is read in pieces of `batch_size` under the
// limit `max_rows`, where nullopt means no limit.
struct LimitCase {
    int rows;
    std::optional<std::int64_t> max_rows;
    int batch_size;
    std::vector<size_t> batches;  // what the stream hands out before it ends or fails
    // A failing case must set max_rows, since the expected message is built by dereferencing it.
    bool fails;
};

TEST_F(ReadsTest, RowLimitsDeliverExactlyNRowsAndFailOnTheNext) {
    const LimitCase cases[] = {
        {5, 5, 2, {2, 2, 1}, false},  // exactly N rows
        {6, 5, 2, {2, 2, 1}, true},   // N + 1: rows 1..N, then the error
        {6, 4, 2, {2, 2}, true},      // the limit on a batch boundary: no empty batch
        {0, 0, 1, {}, false},         // max 0: an empty result ends normally
        {1, 0, 1, {}, true},          // max 0: the first row fails
        {2, -1, 3, {}, true},         // negative: the first row fails
        {7, std::nullopt, 3, {3, 3, 1}, false},
        {2500, std::nullopt, 1000, {1000, 1000, 500}, false},
        {2000, 2000, 1000, {1000, 1000}, false},
    };
    for (const auto& c : cases) {
        const std::string label = "rows=" + std::to_string(c.rows) +
                                  " max=" + (c.max_rows ? std::to_string(*c.max_rows) : "none") +
                                  " batch=" + std::to_string(c.batch_size);
        // The table of the previous case has to go first, because fill_numbers creates t anew with
        // this case's row count.
        test::run(db.execute("DROP TABLE IF EXISTS t"));
        dbtest::fill_numbers(tdb, c.rows);
        const FetchOptions options{.batch_size = c.batch_size, .max_rows = c.max_rows};
        const std::string sql = "SELECT n FROM t ORDER BY n";
        const std::string limit_error =
            c.fails ? "fetch_all超过最大行数限制: max_rows=" + std::to_string(*c.max_rows) + ", sql=" + sql : "";

        // Batches read further ahead change nothing the consumer gets.
        for (int read_ahead : {1, 3}) {
            std::vector<std::vector<Row>> batches;
            FetchOptions ahead = options;
            ahead.read_ahead = read_ahead;
            // The batches collect in a vector outside the stream, so those delivered before an
            // error can still be checked after the stream has failed. For 6 rows, a limit of 5 and
            // batches of 2 they are {1, 2}, {3, 4} and {5}, and then row 6 raises the error.
            const std::string error = dbtest::error_of(dbtest::drain_into(db.fetch_many(sql, {}, ahead), batches));
            EXPECT_EQ(dbtest::sizes(batches), c.batches) << label << " read_ahead=" << read_ahead;
            EXPECT_EQ(error, limit_error) << label << " read_ahead=" << read_ahead;
            std::vector<std::int64_t> values;
            for (const auto& batch : batches)
                for (const Row& row : batch) values.push_back(row.value(0).as_int());
            // Sizes alone would not notice a lost, repeated or swapped row. Here the value at
            // index i must be i + 1 across all batches.
            for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], static_cast<std::int64_t>(i) + 1) << label;
        }

        // The capture is made anew for each case, so a line logged for an earlier one cannot
        // satisfy the check below.
        test::LogCapture log(LogLevel::ERROR);
        // fetch_all has to obey the same limit with the same message, but its caller gets either
        // all rows or the error, with no partial result.
        const std::string error = dbtest::error_of(db.fetch_all(sql, {}, options));
        EXPECT_EQ(error, limit_error) << label;
        if (c.fails) {
            EXPECT_TRUE(log.contains("查询多条记录失败: " + sql + ", 错误: " + limit_error)) << label;
        }
    }
}

// The first read queued at once behind the statement's preparation: a smaller
// first batch, then full ones, every row once and in order; a statement that
// cannot be prepared fails the stream and leaves the engine serving reads.
TEST_F(ReadsTest, AFirstBatchOfItsOwnSizeThenFullBatches) {
    dbtest::fill_numbers(tdb, 2500);
    const std::string sql = "SELECT n FROM t ORDER BY n";
    struct Case {
        std::optional<std::int64_t> max_rows;
        std::vector<size_t> batches;
        bool fails;
    };
    // Without a limit, 2500 rows split into 128 + 1000 + 1000 + 372. With a limit of 1000 the
    // second batch is cut to 872, since 128 + 872 = 1000, and row 1001 then fails the stream.
    for (const Case& c : {Case{std::nullopt, {128, 1000, 1000, 372}, false}, Case{1000, {128, 872}, true}}) {
        for (int read_ahead : {1, 4}) {
            SCOPED_TRACE(read_ahead);
            std::vector<std::vector<Row>> batches;
            const std::string error = dbtest::error_of(dbtest::drain_into(
                db.fetch_many(
                    sql, {},
                    {.batch_size = 1000, .max_rows = c.max_rows, .read_ahead = read_ahead, .first_batch = 128}),
                batches));
            EXPECT_EQ(dbtest::sizes(batches), c.batches);
            EXPECT_EQ(!error.empty(), c.fails) << error;
            // The counter runs on across batch borders, so a row repeated or skipped where the
            // small first batch meets the full ones is caught.
            std::int64_t expected = 1;
            for (const auto& batch : batches)
                for (const Row& row : batch) EXPECT_EQ(row.value(0).as_int(), expected++);
        }
    }

    // With read-ahead, further reads may already be queued when the preparation fails. The
    // consumer still gets one error and no batch.
    for (int read_ahead : {1, 4}) {
        std::vector<std::vector<Row>> batches;
        EXPECT_EQ(
            dbtest::error_of(dbtest::drain_into(
                db.fetch_many("SELECT n FROM missing", {}, {.read_ahead = read_ahead, .first_batch = 10}), batches)),
            "no such table: missing");
        EXPECT_TRUE(batches.empty());
        EXPECT_EQ(dbtest::error_of(db.fetch_all("SELECT n FROM missing")), "no such table: missing");
        EXPECT_EQ(test::run(db.fetch_all(sql, {}, {.max_rows = std::nullopt})).size(), 2500u)
            << "the engine serves the next read";
    }
}

TEST_F(ReadsTest, FetchAllStopsAtAHundredThousandRowsByDefault) {
    // One row more than the default limit, so the same table shows the failure, the largest result
    // that passes and the effect of lifting the limit.
    dbtest::fill_numbers(tdb, 100001);
    EXPECT_EQ(dbtest::error_of(db.fetch_all("SELECT n FROM t")),
              "fetch_all超过最大行数限制: max_rows=100000, sql=SELECT n FROM t");
    EXPECT_EQ(test::run(db.fetch_all("SELECT n FROM t WHERE n <= 100000")).size(), 100000u);
    EXPECT_EQ(test::run(db.fetch_all("SELECT n FROM t", {}, {.max_rows = std::nullopt})).size(), 100001u);
}

TEST_F(ReadsTest, TheRowLimitMessageShowsTheTrimmedStatementCutTo160Characters) {
    dbtest::fill_numbers(tdb, 2);
    const std::string padding(200, ' ');
    // The statement starts with a line break and four spaces, which is why the expected text
    // begins at offset 5. Its cut falls among the x's: 11 characters up to the quote and then 149
    // x's make 160. Everything up to there is ASCII, so bytes and characters agree.
    const std::string sql = "\n    SELECT n, '" + std::string(180, 'x') + "中' AS filler FROM t" + padding + "\n";
    std::string trimmed = sql.substr(5, 160);
    EXPECT_EQ(dbtest::error_of(db.fetch_all(sql, {}, {.max_rows = 1})),
              "fetch_all超过最大行数限制: max_rows=1, sql=" + trimmed);

    // Characters, not bytes: a Chinese statement is cut after 160 of its characters.
    std::string chinese_sql = "SELECT n AS ";
    for (int i = 0; i < 200; ++i) chinese_sql += "列";
    chinese_sql += " FROM t";
    test::LogCapture log(LogLevel::ERROR);
    const std::string error = dbtest::error_of(db.fetch_all(chinese_sql, {}, {.max_rows = 1}));
    std::string expected_cut = "SELECT n AS ";
    // The prefix "SELECT n AS " takes 12 of the 160 characters, which leaves 148. At three bytes
    // each in UTF-8 the expected text is 12 + 444 = 456 bytes long, so a cut by bytes would fail
    // here.
    for (int i = 0; i < 160 - 12; ++i) expected_cut += "列";
    EXPECT_EQ(error, "fetch_all超过最大行数限制: max_rows=1, sql=" + expected_cut);
    EXPECT_TRUE(log.contains("查询多条记录失败: " + chinese_sql + ", 错误: ")) << "the log line keeps the full text";
}

// A statement failing part-way through ends the stream with its error after
// the batches before it, however many batches were queued behind the failing
// one: none of those starts the statement over.
TEST_F(ReadsTest, AStatementFailingPartWayEndsTheStreamOnce) {
    dbtest::fill_numbers(tdb, 20);
    // abs() of the smallest 64-bit integer has no positive counterpart, and SQLite reports
    // "integer overflow". The value is written as a subtraction because 9223372036854775808 does
    // not fit an integer literal and would be read as a floating-point number. Ordering by rowid
    // puts the failure at the seventh row.
    const std::string sql =
        "SELECT abs(CASE WHEN n = 7 THEN -9223372036854775807 - 1 ELSE n END) FROM t ORDER BY rowid";
    for (int read_ahead : {1, 4}) {
        SCOPED_TRACE(read_ahead);
        int rows_read = 0;  // on the connection's thread, seen here after the next read on it
        auto reader = [&rows_read](const RowView& r) {
            ++rows_read;
            return r.int64(0);
        };
        std::vector<std::vector<std::int64_t>> batches;
        const std::string error = dbtest::error_of(dbtest::drain_into(
            db.fetch_many_as(sql, {}, {.batch_size = 2, .max_rows = std::nullopt, .read_ahead = read_ahead}, reader),
            batches));
        EXPECT_EQ(error, "integer overflow");
        EXPECT_EQ(batches, (std::vector<std::vector<std::int64_t>>{{1, 2}, {3, 4}, {5, 6}}));
        EXPECT_EQ(test::run(db.fetch_one("SELECT COUNT(*) FROM t"))->value(0).as_int(), 20)
            << "the engine serves the next read";
        // Rows 1 to 6 reach the reader, and row 7 fails inside SQLite before the reader is called.
        // A queued batch that started the statement over would raise this count although the
        // delivered batches looked right.
        EXPECT_EQ(rows_read, 6);
    }
}

TEST_F(ReadsTest, ABatchSizeBelowOneFailsAtTheFirstRequestOnly) {
    dbtest::fill_numbers(tdb, 3);
    for (int batch_size : {0, -5}) {
        auto stream = db.fetch_many("SELECT n FROM t", {}, {.batch_size = batch_size});  // creating it never fails
        std::vector<std::vector<Row>> batches;
        // The stream checks its batch size only when the first batch is requested, so the error
        // appears while draining and not where the stream was created.
        EXPECT_EQ(dbtest::error_of(dbtest::drain_into(std::move(stream), batches)),
                  "batch_size must be greater than 0");
        test::LogCapture log(LogLevel::ERROR);
        EXPECT_EQ(dbtest::error_of(db.fetch_all("SELECT n FROM t", {}, {.batch_size = batch_size})),
                  "batch_size must be greater than 0");
        EXPECT_TRUE(log.contains("查询多条记录失败: SELECT n FROM t, 错误: batch_size must be greater than 0"));
    }
}

TEST_F(ReadsTest, AStreamHoldsTheReadLockUntilItIsDropped) {
    dbtest::fill_numbers(tdb, 10);
    // Held by pointer so that the test can destroy the stream at a chosen moment with reset(),
    // while the other read is waiting.
    auto stream = std::make_unique<async_core::AsyncGenerator<std::vector<Row>>>(
        db.fetch_many("SELECT n FROM t ORDER BY n", {}, {.batch_size = 3}));
    std::vector<Row> first;
    // Only the first batch is requested, which leaves seven of the ten rows unread and the cursor
    // open.
    test::run([&]() -> async_core::Task<> { first = *(co_await stream->begin()); }());
    EXPECT_EQ(first.size(), 3u);

    std::optional<std::int64_t> other;
    auto reader = create_task(
        [&]() -> async_core::Task<> { other = (co_await db.fetch_one("SELECT COUNT(*) FROM t"))->value(0).as_int(); });
    // Gives the second read 50 ms in which it could finish. Without this pause the check below
    // would pass simply because the read had not yet had a chance to run.
    test::spin_for(50);
    EXPECT_FALSE(other.has_value()) << "another read waits for the open stream";
    stream.reset();  // stopping early closes the cursor and frees the lock
    ASSERT_TRUE(dbtest::settle(reader));
    EXPECT_EQ(other, 10);
}

TEST_F(ReadsTest, CancellingTheConsumerOfAStreamFreesTheReadLock) {
    dbtest::fill_numbers(tdb, 10);
    // Nothing in this test sets the event, so the consumer stays suspended with its stream open
    // until it is cancelled.
    AsyncEvent never;
    int seen = 0;
    auto consumer = create_task([&]() -> async_core::Task<> {
        auto stream = db.fetch_many("SELECT n FROM t", {}, {.batch_size = 2});
        auto it = co_await stream.begin();
        seen += static_cast<int>((*it).size());
        co_await never.wait();
    });
    // Cancelling before the first batch has arrived would test a consumer that may not hold the
    // lock yet.
    ASSERT_TRUE(test::spin_until([&] { return seen > 0; }));
    consumer.cancel();
    ASSERT_TRUE(dbtest::settle(consumer));
    EXPECT_TRUE(consumer.cancelled());
    // This read needs the same lock, so it can only complete if the cancelled consumer's stream
    // was released.
    EXPECT_EQ(test::run(db.fetch_all("SELECT n FROM t")).size(), 10u);
}

// The next batch is read while the consumer works on this one: a consumer
// cancelled at any point leaves the engine usable, and closing it waits for
// a read still running.
TEST_F(ReadsTest, CancellingAConsumerThatIsAheadOfItsReads) {
    dbtest::fill_numbers(tdb, 60000);
    // Each delay runs with both read-ahead depths. At 0 ms the consumer is cancelled right after
    // its creation, and the longer delays catch it at different points of its 120 batches (60000 /
    // 500).
    for (const auto& [ms, read_ahead] : {std::pair{0, 1}, {1, 1}, {3, 1}, {10, 1}, {0, 4}, {1, 4}, {3, 4}, {10, 4}}) {
        SCOPED_TRACE(testing::Message() << ms << " ms, read_ahead " << read_ahead);
        int seen = 0;
        auto consumer = create_task([&, read_ahead = read_ahead]() -> async_core::Task<> {
            auto stream = db.fetch_many("SELECT n FROM t ORDER BY n", {},
                                        {.batch_size = 500, .max_rows = std::nullopt, .read_ahead = read_ahead});
            auto it = co_await stream.begin();
            while (it != stream.end()) {
                seen += static_cast<int>((*it).size());
                co_await ++it;
            }
        });
        if (ms > 0) test::spin_for(ms);
        consumer.cancel();
        ASSERT_TRUE(dbtest::settle(consumer));
        // On a fast machine the consumer may have finished before the cancel, which is accepted
        // only if it saw all 60000 rows.
        EXPECT_TRUE(consumer.cancelled() || seen == 60000);
        // Run after every cancellation, so a connection left unusable is reported with the delay
        // and depth that caused it.
        EXPECT_EQ(test::run(db.fetch_one("SELECT COUNT(*) FROM t"))->value(0).as_int(), 60000);
    }
    test::run(db.close());
    EXPECT_TRUE(db.is_closed());
}

// The next batch is being read ahead when the stream is dropped: its cursor
// is finalised on the connection's thread, never here (debug builds abort on
// a statement finalised off its connection's thread), and the connection
// serves the next read.
TEST_F(ReadsTest, DroppingAStreamWhileItsNextBatchIsReadKeepsTheCursorOnItsThread) {
    dbtest::fill_numbers(tdb, 20000);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Even rounds read one batch ahead and odd rounds four. The moment of the drop varies with
        // thread timing, hence the twenty rounds.
        const int read_ahead = round % 2 ? 4 : 1;
        test::run([&]() -> async_core::Task<> {
            auto stream = db.fetch_many("SELECT n FROM t ORDER BY n", {},
                                        {.batch_size = 500, .max_rows = std::nullopt, .read_ahead = read_ahead});
            auto it = co_await stream.begin();
            EXPECT_EQ((*it).size(), 500u);
        }());  // dropped with the next batches in flight
        EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM t"), 20000);
    }
}

// A read whose consumer is cancelled stops inside SQLite instead of keeping
// the read connection busy until its statement ends.
TEST_F(ReadsTest, ACancelledLongReadFreesTheReadConnection) {
    // Atomic because the reader sets it on the connection's thread while the test polls it from
    // its own.
    std::atomic<bool> first_row{false};
    auto reader = [&](const RowView& r) {
        first_row = true;
        return r.int64(0);
    };
    // The first row comes at once, the second only after counting to three hundred million.
    const std::string slow =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000000) "
        "SELECT x FROM c WHERE x = 1 OR x = 300000000";
    auto consumer = create_task([&]() -> async_core::Task<> {
        // A batch of two needs both rows, so the first row alone does not complete it. begin()
        // therefore stays suspended while SQLite is still counting, which is the state the
        // cancellation has to break.
        auto stream = db.fetch_many_as(slow, {}, {.batch_size = 2, .max_rows = std::nullopt}, reader);
        co_await stream.begin();
    });
    // The reader has been called once, so the statement is known to be running inside SQLite. An
    // earlier cancel might only remove a read that had not started.
    ASSERT_TRUE(test::spin_until([&] { return first_row.load(); }));
    consumer.cancel();
    ASSERT_TRUE(dbtest::settle(consumer));
    EXPECT_TRUE(consumer.cancelled());

    std::optional<std::int64_t> one;
    auto next =
        create_task([&]() -> async_core::Task<> { one = (co_await db.fetch_one("SELECT 1"))->value(0).as_int(); });
    // The time limit is the actual check: if the cancelled statement still held the connection,
    // this read would have to wait behind it.
    ASSERT_TRUE(dbtest::settle(next, 5000)) << "the read connection is still busy with the cancelled read";
    EXPECT_EQ(one, 1);
}

TEST_F(ReadsTest, AStreamReadsOneStateOfTheDatabase) {
    dbtest::fill_numbers(tdb, 6);
    std::vector<std::vector<Row>> batches;
    test::run([&]() -> async_core::Task<> {
        auto stream = db.fetch_many("SELECT n FROM t ORDER BY n", {}, {.batch_size = 2});
        auto it = co_await stream.begin();
        batches.push_back(*it);
        // Writes may run between two batches; the stream does not see them.
        co_await db.execute("INSERT INTO t VALUES (100)");
        co_await ++it;
        while (it != stream.end()) {
            batches.push_back(*it);
            co_await ++it;
        }
    }());
    // Were the new row visible, 100 would sort last and form a fourth batch, giving {2, 2, 2, 1}.
    EXPECT_EQ(dbtest::sizes(batches), (std::vector<size_t>{2, 2, 2}));
    // The insert did take effect while the stream was open, so the stream missed it because of its
    // snapshot and not because the write failed.
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM t"), 7);
}

TEST_F(ReadsTest, TypedReadsBuildRecordsWithoutRowMappings) {
    test::run(db.execute(
        "CREATE TABLE draws (id INTEGER PRIMARY KEY, game_code TEXT, period TEXT, numbers TEXT, open_time TEXT)"));
    std::vector<DbParams> rows;
    for (int i = 0; i < 2500; ++i) {
        // The index is padded to four digits, so i = 37 gives period 202401010037. The id is left
        // to SQLite, which numbers the rows from 1 in insertion order, and so the last one has id
        // 2500.
        rows.push_back(
            {"Ethereum1", QString("20240101%1").arg(i, 4, 10, QChar('0')), "1,2,3,4,5", "2024-01-01 00:00:00"});
    }
    test::run(db.execute_many("INSERT INTO draws (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)",
                              std::move(rows)));
    // Columns are read by position, so the indexes must follow the SELECT list below. The id is
    // column 0 there but the fifth field of the record; reordering either side without the other
    // would mix up the fields.
    auto read_draw = [](const RowView& r) {
        return LotteryData{r.qstring(1), r.qstring(2), r.qstring(3), r.qstring(4), r.int64(0), std::nullopt};
    };
    const std::string sql = "SELECT id, game_code, period, numbers, open_time FROM draws ORDER BY id";

    std::vector<std::vector<LotteryData>> batches;
    // No batch size is given, so the default applies: 2500 rows arrive as 1000, 1000 and 500.
    test::run(dbtest::drain_into(db.fetch_many_as(sql, {}, {.max_rows = std::nullopt}, read_draw), batches));
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2].size(), 500u);
    EXPECT_EQ(batches[0][0].period, QStringLiteral("202401010000"));
    EXPECT_EQ(batches[2].back().id, 2500);
    EXPECT_EQ(batches[1][0].game_code, QStringLiteral("Ethereum1"));

    std::vector<LotteryData> all = test::run(db.fetch_all_as(sql, {}, {}, read_draw));
    EXPECT_EQ(all.size(), 2500u);
    EXPECT_EQ(all[1234].numbers, QStringLiteral("1,2,3,4,5"));
    // One below the row count, so row 2500 breaks the limit. Typed reads give the same message as
    // plain ones.
    EXPECT_EQ(dbtest::error_of(db.fetch_all_as(sql, {}, {.max_rows = 2499}, read_draw)),
              "fetch_all超过最大行数限制: max_rows=2499, sql=" + sql);
}

TEST_F(ReadsTest, NamedParametersBindByNameInReads) {
    dbtest::fill_numbers(tdb, 5);
    // The parameters are listed with hi first although the statement uses :lo first. Bound by
    // position they would ask for values between 4 and 2 and find nothing; bound by name they give
    // 2, 3 and 4.
    std::vector<Row> rows = test::run(
        db.fetch_all("SELECT n FROM t WHERE n BETWEEN :lo AND :hi ORDER BY n", NamedParams{{"hi", 4}, {"lo", 2}}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.front()["n"], DbValue(2));
    test::LogCapture log(LogLevel::ERROR);
    // A plain ? has no name to look up, so named parameters cannot fill it even though a column is
    // called n.
    EXPECT_EQ(dbtest::error_of(db.fetch_one("SELECT n FROM t WHERE n = ?", NamedParams{{"n", 1}})),
              "Binding 1 has no name, but you supplied a dictionary (which has only names).");
    EXPECT_TRUE(log.contains("查询单条记录失败: SELECT n FROM t WHERE n = ?, 错误: Binding 1 has no name"));
}

}  // namespace
