// The engine's connections and life cycle: opening, pragmas, closing, reopening.

#include "tests/database/db_test_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

using async_core::create_task;
using test::TempDatabase;

namespace {

// Beginnings of log lines, matched as prefixes because the first goes on with the mode, as in
// "SQLite journal_mode: wal". No entry begins another, so a message is taken at most once.
const char* const kConnectionLines[] = {"SQLite journal_mode:", "数据库write连接已建立", "数据库read连接已建立",
                                        "数据库读连接已关闭", "数据库写连接已关闭"};

// The engine's connection log lines, in order.
std::vector<std::string> connection_lines(const test::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& m : log.messages(LogLevel::INFO))
        for (const char* line : kConnectionLines)
            if (m.rfind(line, 0) == 0) out.push_back(m);
    return out;
}

TEST(AsyncDbLifecycle, ConstructingOpensNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("lottery.db");
    // The capture is started before the engine is built so that the constructor's own log line is
    // caught; the file itself must wait for a connection.
    test::LogCapture log;
    AsyncDB db(path);
    EXPECT_TRUE(log.contains("数据库引擎初始化: " + path.toStdString(), LogLevel::INFO));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(db.has_write_connection());
    EXPECT_FALSE(db.has_read_connection());
}

TEST(AsyncDbLifecycle, ConnectCreatesTheFileAndOpensWriteThenRead) {
    TempDatabase tdb({.connect = false, .init_tables = false});
    test::LogCapture log;
    test::run(tdb.db().connect());
    EXPECT_TRUE(QFileInfo::exists(tdb.file()));
    EXPECT_EQ(connection_lines(log),
              (std::vector<std::string>{"SQLite journal_mode: wal", "数据库write连接已建立", "数据库read连接已建立"}));

    log.clear();
    test::run(tdb.db().connect());
    EXPECT_TRUE(connection_lines(log).empty()) << "a second connect opens nothing";
}

TEST(AsyncDbLifecycle, BothConnectionsCarryThePragmas) {
    TempDatabase tdb({.init_tables = false});
    const std::pair<const char*, DbValue> pragmas[] = {
        {"busy_timeout", 10000}, {"foreign_keys", 1},          {"temp_store", 2},
        {"synchronous", 1},      {"wal_autocheckpoint", 1000}, {"journal_mode", "wal"},
    };
    for (const auto& [name, expected] : pragmas) {
        const std::string sql = std::string("PRAGMA ") + name;
        std::optional<Row> on_read = test::run(tdb.db().fetch_one(sql));  // read connection
        ExecResult on_write = test::run(tdb.db().execute(sql));           // write connection
        ASSERT_TRUE(on_read.has_value()) << name;
        ASSERT_EQ(on_write.rows.size(), 1u) << name;
        EXPECT_EQ(on_read->value(0), expected) << name << " on the read connection";
        EXPECT_EQ(on_write.rows[0].value(0), expected) << name << " on the write connection";
    }
    // The reads get the large cache, the writer a small one.
    EXPECT_EQ(test::run(tdb.db().fetch_one("PRAGMA cache_size"))->value(0), DbValue(-20000));
    // A negative cache_size is in KiB, so the writer has about 2 MB against some 20 MB for the
    // reads.
    EXPECT_EQ(test::run(tdb.db().execute("PRAGMA cache_size")).rows.at(0).value(0), DbValue(-2000));
}

// A program that runs for weeks writes new rows all the time: the writer's
// cache must not keep every page it wrote (it is never reset by another
// connection's commit, as the reader's is).
TEST(AsyncDbLifecycle, TheWriterDoesNotKeepWhatItWrote) {
    TempDatabase tdb({.init_tables = false});
    test::run(tdb.db().execute("CREATE TABLE t (id INTEGER PRIMARY KEY, body BLOB)"));
    // SQLite's counter covers the whole process, so the value before the writes is taken off
    // later.
    const sqlite3_int64 before = sqlite3_memory_used();
    constexpr int kBatches = 16, kRows = 1000, kBytes = 1000;  // 16 MB written
    for (int b = 0; b < kBatches; ++b) {
        std::vector<DbParams> rows;
        for (int r = 0; r < kRows; ++r) rows.push_back({QByteArray(kBytes, static_cast<char>('a' + r % 26))});
        test::run(tdb.db().execute_many("INSERT INTO t (body) VALUES (?)", std::move(rows)));
    }
    // The bound sits between the writer's cache of about 2 MB and the 16 * 1000 * 1000 bytes
    // written: normal overhead passes, a cache that keeps its pages does not.
    EXPECT_LT(sqlite3_memory_used() - before, 6 * 1024 * 1024) << "SQLite holds what was written";
    // Without this count, writes that never happened would pass the memory check.
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM t"), kBatches * kRows);
}

TEST(AsyncDbLifecycle, AReadBeforeConnectOpensTheWriteConnectionFirst) {
    TempDatabase tdb({.connect = false, .init_tables = false});
    test::LogCapture log;
    std::optional<Row> row = test::run(tdb.db().fetch_one("SELECT 1 AS one"));
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["one"], DbValue(1));
    EXPECT_TRUE(tdb.db().has_read_connection());
    EXPECT_TRUE(tdb.db().has_write_connection()) << "it switches the file to write-ahead logging";
    EXPECT_EQ(connection_lines(log),
              (std::vector<std::string>{"SQLite journal_mode: wal", "数据库write连接已建立", "数据库read连接已建立"}));
}

// A file left in rollback-journal mode: a stream opened before connect() must
// not hold it in that mode, or the first write waits out the busy time-out
// and fails with "database is locked".
TEST(AsyncDbLifecycle, AStreamOpenedFirstOnARollbackJournalFileLetsWritesThrough) {
    QTemporaryDir dir;
    const QString path = dir.filePath("old.db");
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
        const char* setup =
            "PRAGMA journal_mode = DELETE; CREATE TABLE t (n INTEGER);"
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100) INSERT INTO t SELECT x FROM "
            "c;";
        ASSERT_EQ(sqlite3_exec(raw, setup, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    AsyncDB db(path);
    std::string error;
    bool written = false;
    auto task = create_task([&]() -> async_core::Task<> {
        // 100 rows in batches of 10 leave the cursor in mid-result, with a read transaction open
        // on the file. The stream lives to the end of the coroutine, across the write.
        auto stream = db.fetch_many("SELECT n FROM t", {}, {.batch_size = 10});
        co_await stream.begin();  // the cursor is open and stays open
        try {
            co_await db.execute("INSERT INTO t VALUES (0)");
            written = true;
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    // 20 s is more than the 10 s busy time-out, so a blocked write ends with its own error and not
    // with this wait giving up.
    ASSERT_TRUE(dbtest::settle(task, 20000));
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(test::run(db.fetch_one("PRAGMA journal_mode"))->value(0), DbValue("wal"));
    test::run(db.close());
}

TEST(AsyncDbLifecycle, AJournalModeOtherThanWalIsLoggedAsAnError) {
    test::LogCapture log(LogLevel::ERROR);
    // SQLite cannot put an in-memory database into write-ahead logging and answers with the mode
    // "memory". The engine logs that and connects all the same.
    AsyncDB db(QStringLiteral(":memory:"));
    test::run(db.connect());
    EXPECT_TRUE(log.contains("SQLite未能启用WAL日志模式(memory)", LogLevel::ERROR));
    test::run(db.close());
}

// Closing does more than drop the connections: statements otherwise connect on demand, so the
// engine must remember that it was closed, or the next statement would quietly reopen it.
// connect() lifts that state.
TEST(AsyncDbLifecycle, ClosedEngineRefusesStatementsUntilReconnected) {
    TempDatabase tdb({.init_tables = false});
    AsyncDB& db = tdb.db();
    test::run(db.execute("CREATE TABLE t (n INTEGER)"));
    test::LogCapture log;
    test::run(db.close());
    EXPECT_EQ(connection_lines(log), (std::vector<std::string>{"数据库读连接已关闭", "数据库写连接已关闭"}));
    EXPECT_TRUE(db.is_closed());

    EXPECT_EQ(dbtest::error_of(db.execute("INSERT INTO t VALUES (1)")), "Database connection is closed");
    EXPECT_EQ(dbtest::error_of(db.fetch_one("SELECT n FROM t")), "Database connection is closed");
    EXPECT_EQ(dbtest::error_of(db.fetch_all("SELECT n FROM t")), "Database connection is closed");
    EXPECT_EQ(dbtest::error_of(db.execute_many("INSERT INTO t VALUES (?)", {{1}})), "Database connection is closed");
    EXPECT_TRUE(
        log.contains("执行SQL失败: INSERT INTO t VALUES (1), 错误: Database connection is closed", LogLevel::ERROR));
    EXPECT_TRUE(
        log.contains("查询单条记录失败: SELECT n FROM t, 错误: Database connection is closed", LogLevel::ERROR));
    EXPECT_TRUE(
        log.contains("查询多条记录失败: SELECT n FROM t, 错误: Database connection is closed", LogLevel::ERROR));
    EXPECT_FALSE(db.has_read_connection());
    EXPECT_FALSE(db.has_write_connection());

    log.clear();
    test::run(db.close());
    EXPECT_TRUE(connection_lines(log).empty()) << "closing a closed engine logs nothing";

    test::run(db.connect());
    test::run(db.execute("INSERT INTO t VALUES (1)"));
    // One row and not two or three: the INSERTs refused above left nothing behind to be run after
    // the reconnect.
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM t"), 1);
}

TEST(AsyncDbLifecycle, AMissingFolderFailsConnectClearlyAndCreatesNothing) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("data");
    const QString path = folder + "/lottery.db";
    AsyncDB db(path);
    // The message must carry SQLite's own text, the path and the cause, since SQLite's text alone
    // does not tell a missing folder from other failures.
    const std::string error = dbtest::error_of(db.connect());
    EXPECT_NE(error.find("unable to open database file"), std::string::npos) << error;
    EXPECT_NE(error.find(path.toStdString()), std::string::npos) << error;
    EXPECT_NE(error.find("the folder does not exist"), std::string::npos) << error;
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the engine creates no folder";
    EXPECT_FALSE(db.has_write_connection());
    // A failed connect is not a close, so the same engine can be tried again once the folder
    // exists.
    EXPECT_FALSE(db.is_closed());

    ASSERT_TRUE(QDir().mkpath(folder));
    test::run(db.connect());
    EXPECT_TRUE(db.has_write_connection());
    EXPECT_TRUE(db.has_read_connection());
    test::run(db.close());
}

TEST(AsyncDbLifecycle, AnUnwritableFolderFailsConnect) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    AsyncDB db(dir.filePath("lottery.db"));
    const std::string error = dbtest::error_of(db.connect());
    // Write permission is given back before the checks, so that the temporary folder can be
    // removed whatever they find.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_NE(error.find("the folder is not writable"), std::string::npos) << error;
    EXPECT_FALSE(db.has_write_connection());
}

TEST(AsyncDbLifecycle, CloseWaitsForAStreamPausedBetweenBatches) {
    TempDatabase tdb({.init_tables = false});
    dbtest::fill_numbers(tdb, 10);
    // Held by pointer so that the test can destroy the stream at a chosen moment. 10 rows in
    // batches of 2 leave it paused with rows to come after the first batch.
    auto stream = std::make_unique<async_core::AsyncGenerator<std::vector<Row>>>(
        tdb.db().fetch_many("SELECT n FROM t", {}, {.batch_size = 2}));
    // The closure is a temporary that lasts to the end of this statement, and run() is done with
    // the coroutine by then, so its captures stay valid throughout.
    test::run([&]() -> async_core::Task<> { co_await stream->begin(); }());

    bool closed = false;
    auto closer = create_task([&]() -> async_core::Task<> {
        co_await tdb.db().close();
        closed = true;
    });
    // Time for close() to start and reach the lock; without it the check would pass before the
    // closer had done anything.
    test::spin_for(50);
    EXPECT_FALSE(closed) << "the stream still holds the read lock";
    stream.reset();  // dropping the stream closes its cursor and frees the lock
    ASSERT_TRUE(dbtest::settle(closer));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(closer.failed());
}

TEST(AsyncDbLifecycle, RunScopedClosesEvenWhenTheBodyFails) {
    // The engine starts without connections and the body's CREATE needs one, so there is something
    // to close when the exception comes.
    TempDatabase tdb({.connect = false, .init_tables = false});
    AsyncDB& db = tdb.db();
    const std::string error = dbtest::error_of(db.run_scoped([](AsyncDB& scoped) -> async_core::Task<> {
        co_await scoped.execute("CREATE TABLE t (n INTEGER)");
        throw std::runtime_error("body failed");
    }));
    // The body's own exception comes through with its text unchanged, and the engine is already
    // closed when it arrives.
    EXPECT_EQ(error, "body failed");
    EXPECT_TRUE(db.is_closed());
    EXPECT_FALSE(db.has_write_connection());
}

}  // namespace
