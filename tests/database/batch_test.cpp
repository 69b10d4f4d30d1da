// Batches: one transaction for all rows, wholly rolled back on failure, and a
// failure report that names the row and value that broke it.

#include "tests/database/db_test_helpers.h"

#include <gtest/gtest.h>

#include <thread>

using async_core::create_task;
using test::TempDatabase;

namespace {

// Four placeholders in the order that draw() gives its values. The tests also use this text
// itself: one cuts off its first word with substr(6), and others expect it whole inside an error
// line, so a change in wording reaches them too.
const std::string kInsert = "INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)";

// Builds one row whose key is fixed by `i`: draw(3) has the period "p3". The table is unique on
// game_code and period, so different numbers never collide and the same number twice always does.
// Passing nullptr for `numbers` gives a row that breaks the NOT NULL rule and is otherwise sound.
DbParams draw(int i, DbValue numbers = "1,2,3,4,5") {
    return DbParams{"Ethereum1", "p" + std::to_string(i), std::move(numbers), "2024-01-01 00:00:00"};
}

// googletest builds a new fixture for each test, so row counts and log lines start afresh. The
// capture begins at DEBUG because the success message of a batch is logged there, while errors()
// and logged() look at ERROR lines only.
class BatchTest : public ::testing::Test {
protected:
    std::int64_t stored() { return tdb.scalar("SELECT COUNT(*) FROM lottery_data"); }
    // Comparing this whole list, not single lines, also fixes the order of the report and fails on
    // an extra error line.
    std::vector<std::string> errors() { return log.messages(LogLevel::ERROR); }
    bool logged(const std::string& text) { return log.contains(text, LogLevel::ERROR); }

    TempDatabase tdb;
    // Bound to `tdb`, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    AsyncDB& db = tdb.db();
    test::LogCapture log{LogLevel::DEBUG};
};

TEST_F(BatchTest, AllRowsGoInOneTransaction) {
    std::vector<DbParams> rows;
    for (int i = 0; i < 3; ++i) rows.push_back(draw(i));
    ExecResult result = test::run(db.execute_many(kInsert, std::move(rows)));
    EXPECT_EQ(result.rowcount, 3);
    EXPECT_EQ(stored(), 3);
    EXPECT_TRUE(log.contains("批量执行SQL成功，影响行数: 3", LogLevel::DEBUG));

    // Replacing counts each row once.
    std::vector<DbParams> again{draw(0, "9,9,9,9,9"), draw(7)};
    // substr(6) drops the word INSERT, which leaves "INSERT OR REPLACE INTO lottery_data ...".
    // draw(0) takes the place of the stored p0 and draw(7) is new, so two rows are counted but the
    // table only grows from 3 to 4.
    EXPECT_EQ(test::run(db.execute_many("INSERT OR REPLACE" + kInsert.substr(6), std::move(again))).rowcount, 2);
    EXPECT_EQ(stored(), 4);
}

TEST_F(BatchTest, AnEmptyBatchStillCommitsAndCountsNothing) {
    ExecResult result = test::run(db.execute_many(kInsert, {}));
    EXPECT_EQ(result.rowcount, 0);
    EXPECT_TRUE(log.contains("批量执行SQL成功，影响行数: 0", LogLevel::DEBUG));
    test::run(db.transaction([](Transaction&) -> async_core::Task<> { co_return; }));  // nothing left open
}

TEST_F(BatchTest, AFailingRowRollsBackTheWholeBatchAndIsNamed) {
    // Three good rows come before the broken one, so a batch that was not rolled back would leave
    // 3 rows behind. The good row after it shows that the report picks out the broken row and not
    // simply the last one.
    std::vector<DbParams> rows{draw(0), draw(1), draw(2), draw(3, nullptr), draw(4)};
    const std::string error = dbtest::error_of(db.execute_many(kInsert, std::move(rows)));
    const std::string constraint = "NOT NULL constraint failed: lottery_data.numbers";
    EXPECT_EQ(error, constraint);
    EXPECT_EQ(stored(), 0) << "nothing of a failed batch is stored";
    // Rows are counted from zero, so row=3 is the fourth row, with the period p3. The order is
    // fixed: the error of the batch, the row found by replaying, then the types and the values of
    // the first row.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "批量执行SQL失败: " + kInsert + ", 错误: " + constraint,
                            "批量执行SQL失败-定位到失败行: row=3, types=['text', 'text', 'null', 'text'], "
                            "values=('Ethereum1', 'p3', NULL, '2024-01-01 00:00:00'), error=" +
                                constraint,
                            "批量执行SQL失败-首条参数类型: ['text', 'text', 'text', 'text']",
                            "批量执行SQL失败-首条参数值: ('Ethereum1', 'p0', '1,2,3,4,5', '2024-01-01 00:00:00')",
                        }));
    // The replay leaves nothing behind and no transaction open.
    EXPECT_EQ(stored(), 0);
    // The row count alone cannot show this, because a transaction that has stored nothing may
    // still hold the write lock. BEGIN IMMEDIATE on a second connection succeeds only when that
    // lock is free.
    EXPECT_TRUE(dbtest::writable_by_another_connection(tdb.file())) << "the replay's transaction is rolled back";
    test::run(db.execute(kInsert, draw(9)));
    EXPECT_EQ(stored(), 1);
    EXPECT_FALSE(logged("未结束的事务")) << "nothing was left for the next write to end";
}

// Rows made on the connection's thread are written, and a failure among them
// reported, as given rows are.
TEST_F(BatchTest, RowsMadeOnTheConnectionsThreadAreWrittenAndReportedAlike) {
    std::thread::id made_on;
    // Wraps fixed rows in a maker that notes the thread it runs on. The inner lambda is not
    // mutable, so it returns a copy of its rows and a further call would give the same ones.
    auto made = [&made_on](std::vector<DbParams> rows) -> AsyncDB::RowMaker {
        return [&made_on, rows = std::move(rows)] {
            made_on = std::this_thread::get_id();
            return rows;
        };
    };
    EXPECT_EQ(test::run(db.execute_many_built(kInsert, made({draw(0), draw(1), draw(2)}))).rowcount, 3);
    EXPECT_EQ(stored(), 3);
    // A thread id that was never set also differs from this one. The count of 3 above is what
    // shows that the maker really ran.
    EXPECT_NE(made_on, std::this_thread::get_id());

    const std::string constraint = "NOT NULL constraint failed: lottery_data.numbers";
    // The row number in the report counts within this batch: draw(6) is row 1, whatever was stored
    // before. The 3 rows of the first batch must survive the rollback.
    EXPECT_EQ(dbtest::error_of(db.execute_many_built(kInsert, made({draw(5), draw(6, nullptr)}))), constraint);
    EXPECT_EQ(stored(), 3);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "批量执行SQL失败: " + kInsert + ", 错误: " + constraint,
                            "批量执行SQL失败-定位到失败行: row=1, types=['text', 'text', 'null', 'text'], "
                            "values=('Ethereum1', 'p6', NULL, '2024-01-01 00:00:00'), error=" +
                                constraint,
                            "批量执行SQL失败-首条参数类型: ['text', 'text', 'text', 'text']",
                            "批量执行SQL失败-首条参数值: ('Ethereum1', 'p5', '1,2,3,4,5', '2024-01-01 00:00:00')",
                        }));
}

TEST_F(BatchTest, ARowOfTheWrongLengthIsReportedBeforeItsReplay) {
    // The second row has three values for four placeholders, so it fails while binding and not on
    // a rule of the table.
    std::vector<DbParams> rows{draw(0), DbParams{"Ethereum1", "p1", "1,2,3,4,5"}};
    const std::string error = dbtest::error_of(db.execute_many(kInsert, std::move(rows)));
    EXPECT_EQ(error, "Incorrect number of bindings supplied. The current statement uses 4, and there are 3 supplied.");
    const auto lines = errors();
    // Must stop the test here if lines are missing, since the checks below index into the list.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "批量执行SQL失败-参数数量不匹配: row=1, expected=4, actual=3, types=['text', 'text', 'text'], "
              "values=('Ethereum1', 'p1', '1,2,3,4,5')");
    // rfind with position 0 can only match at the very start, so this is a test for a prefix. The
    // row is thus named twice, first by the length check and then by the replay.
    EXPECT_EQ(lines[2].rfind("批量执行SQL失败-定位到失败行: row=1, ", 0), 0u) << lines[2];
    EXPECT_EQ(stored(), 0);
}

TEST_F(BatchTest, AFailureOfTheWholeBatchOnlyNamesNoRow) {
    // Each row alone is fine; together they break the unique key.
    std::vector<DbParams> rows{draw(0), draw(0)};
    // The second row meets the first one under the same key. In the replay each row is undone
    // before the next one is tried, so neither of them fails and there is no row to name.
    EXPECT_EQ(dbtest::error_of(db.execute_many(kInsert, std::move(rows))),
              "UNIQUE constraint failed: lottery_data.game_code, lottery_data.period");
    EXPECT_FALSE(logged("定位到失败行"));
    // The first row is still described, as a help when no single row is at fault.
    EXPECT_TRUE(logged("批量执行SQL失败-首条参数类型: "));
    EXPECT_EQ(stored(), 0);
}

TEST_F(BatchTest, MappingRowsBindByColumnListAndAMissingColumnStopsBeforeAnyStatement) {
    const std::string sql = "INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)";
    // Lists the keys in the reverse order of the columns. Binding by the mapping's own order would
    // put "t" into game_code, which the read-back below would show.
    auto mapping = [](int i) {
        return NamedParams{
            {"open_time", "t"}, {"numbers", "1,2,3,4,5"}, {"period", "p" + std::to_string(i)}, {"game_code", "G"}};
    };
    test::run(db.execute_many(sql, {mapping(0), mapping(1)}));
    std::optional<Row> row = test::run(db.fetch_one("SELECT game_code, period FROM lottery_data ORDER BY id"));
    EXPECT_EQ((*row)["game_code"], DbValue("G"));
    EXPECT_EQ((*row)["period"], DbValue("p0"));

    NamedParams broken{{"game_code", "G"}, {"period", "p9"}, {"open_time", "t"}};
    // Drops the lines of the batch that succeeded, so the checks below see only the failing one.
    log.clear();
    // mapping(2) is bound, `broken` lacks numbers and ends the binding, and mapping(3) is not
    // reached. The 2 rows counted afterwards are those of the first batch.
    EXPECT_EQ(dbtest::error_of(db.execute_many(sql, {mapping(2), broken, mapping(3)})),
              "SQL参数缺失，无法绑定列: numbers");
    EXPECT_EQ(stored(), 2) << "a row that cannot be bound stops the batch before it runs";
    // Only the row bound before the failure is replayed, and it runs cleanly.
    EXPECT_FALSE(logged("定位到失败行"));
    EXPECT_TRUE(logged("批量执行SQL失败-首条参数类型: ['text', 'text', 'text', 'text']"));
    // The values appear in the order of the columns, with G first, which shows that the report
    // prints the bound row and not the mapping it came from.
    EXPECT_TRUE(logged("批量执行SQL失败-首条参数值: ('G', 'p2', '1,2,3,4,5', 't')"));
}

TEST_F(BatchTest, NamedPlaceholdersHaveNoLengthCheck) {
    const std::string sql = "INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES (:g, :p, :n, :t)";
    auto row = [](const std::string& period, DbValue numbers) {
        return NamedParams{{"g", "G"}, {"p", period}, {"n", std::move(numbers)}, {"t", "t"}};
    };
    EXPECT_EQ(dbtest::error_of(db.execute_many(sql, {row("a", "1"), row("b", nullptr)})),
              "NOT NULL constraint failed: lottery_data.numbers");
    EXPECT_FALSE(logged("参数数量不匹配"));
    // With named placeholders the values are printed with their names, while the types stay a
    // plain list in the same order.
    EXPECT_TRUE(
        logged("批量执行SQL失败-定位到失败行: row=1, types=['text', 'text', 'null', 'text'], "
               "values={'g': 'G', 'p': 'b', 'n': NULL, 't': 't'}, error="));
    EXPECT_TRUE(logged("批量执行SQL失败-首条参数值: {'g': 'G', 'p': 'a', 'n': '1', 't': 't'}"));
}

TEST_F(BatchTest, InsideATransactionTheCallerDecides) {
    // Rows before the failing one stay in the caller's transaction; the caller
    // catches the error and commits them.
    std::string inner_error;
    // The error is caught inside the body, so the body ends normally and the transaction commits.
    // An error that leaves the body rolls everything back, as the second half of this test shows.
    test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> {
        std::vector<DbParams> rows{draw(0), draw(1), draw(2, nullptr)};
        try {
            co_await tx.execute_many(kInsert, std::move(rows));
        } catch (const SqliteError& e) {
            inner_error = e.what();
        }
    }));
    EXPECT_EQ(inner_error, "NOT NULL constraint failed: lottery_data.numbers");
    EXPECT_EQ(stored(), 2);
    // Replaying row 0 inside that transaction met its own earlier insert.
    EXPECT_TRUE(logged("批量执行SQL失败-定位到失败行: row=0, "));
    EXPECT_FALSE(log.contains("批量执行SQL成功", LogLevel::DEBUG));

    // And a batch inside a transaction that then fails is rolled back with it.
    EXPECT_EQ(dbtest::error_of(db.transaction([&](Transaction& tx) -> async_core::Task<> {
                  // These periods differ from the p0 and p1 already stored, so the batch itself
                  // succeeds and only the later throw can undo it.
                  std::vector<DbParams> rows{draw(5), draw(6)};
                  co_await tx.execute_many(kInsert, std::move(rows));
                  throw std::runtime_error("later failure");
              })),
              "later failure");
    // Still the two rows that the first transaction committed.
    EXPECT_EQ(stored(), 2);
}

TEST_F(BatchTest, NoOtherWriteLandsInsideTheReplay) {
    std::vector<DbParams> rows;
    // 300 good rows before the broken one make the replay long, which gives the waiting writers
    // time to slip in if nothing keeps them out.
    for (int i = 0; i < 300; ++i) rows.push_back(draw(i));
    rows.push_back(draw(300, nullptr));
    auto batch = create_task([&]() -> async_core::Task<> {
        try {
            co_await db.execute_many(kInsert, std::move(rows));
        } catch (const SqliteError&) {
            // expected: the last row breaks the batch
        }
    });
    std::vector<async_core::TaskHandle> writers;
    for (int i = 0; i < 20; ++i) {
        // `i` is captured by value because the loop has moved on when a waiting task runs. Periods
        // from p1000 up cannot collide with p0 to p300, so each of the 20 writes must succeed.
        writers.push_back(
            create_task([&, i]() -> async_core::Task<> { co_await db.execute(kInsert, draw(1000 + i)); }));
    }
    ASSERT_TRUE(dbtest::settle(batch));
    for (const auto& w : writers) ASSERT_TRUE(dbtest::settle(w));
    // A write run between a replayed row's SAVEPOINT and its ROLLBACK TO would be undone.
    EXPECT_EQ(stored(), 20);
    // Shows that the replay went through all the good rows up to the last one, index 300, while
    // the writers were waiting.
    EXPECT_TRUE(logged("定位到失败行: row=300"));
}

}  // namespace

namespace {

TEST_F(BatchTest, AWriteHandedOverIsReportedDoneAndOnlyWaitingWritesAreCancelled) {
    // A long batch whose caller is cancelled once its job is handed over: the job
    // runs to its end and the caller learns that it did.
    std::vector<DbParams> long_rows;
    // The batch must be long enough to be still running when the two writes below are started and
    // cancelled.
    for (int i = 0; i < 5000; ++i) long_rows.push_back(draw(i));
    auto first = create_task([&]() -> async_core::Task<> { co_await db.execute_many(kInsert, std::move(long_rows)); });
    first.cancel();
    // These wait for the write lock that the batch holds until its end; cancelled while they wait, they write nothing.
    std::vector<DbParams> short_rows{draw(100000), draw(100001)};
    auto batch = create_task([&]() -> async_core::Task<> { co_await db.execute_many(kInsert, std::move(short_rows)); });
    auto single = create_task([&]() -> async_core::Task<> { co_await db.execute(kInsert, draw(100002)); });
    batch.cancel();
    single.cancel();
    // Waits up to 30 seconds, as the 5000 rows must all be written before this task is done.
    ASSERT_TRUE(dbtest::settle(first, 30000));
    ASSERT_TRUE(dbtest::settle(batch));
    ASSERT_TRUE(dbtest::settle(single));
    // The cancel came too late to stop the job, so the caller sees a normal end. Reporting a
    // cancel here would tell it that nothing was written although 5000 rows were.
    EXPECT_FALSE(first.cancelled());
    EXPECT_FALSE(first.failed());
    EXPECT_TRUE(batch.cancelled());
    EXPECT_TRUE(single.cancelled());
    // Exactly the first batch: one row more would mean that a cancelled write still ran, and fewer
    // that the first batch was cut short.
    EXPECT_EQ(stored(), 5000);
    EXPECT_FALSE(logged("批量执行SQL失败")) << "a cancel is no failure";
}

}  // namespace
