// Misuse of the engine fails at once with a clear error instead of reading
// freed memory or waiting forever: a transaction handle or stream used after
// its body, and a task waiting for a lock it holds itself.

#include "tests/database/db_test_helpers.h"

#include "src/infrastructure/async_core/sync.h"

#include <gtest/gtest.h>

#include <functional>

using async_core::AsyncGenerator;
using async_core::Task;

namespace {

using RowStream = AsyncGenerator<std::vector<Row>>;

// The error `t` raises, marked when it did not fail before its first suspension.
template <class T>
Task<std::string> error_at_once(Task<T> t) {
    // Has to be read before the await, because by the time the await returns the task has finished
    // in either case. A task that is ready here failed or ended without ever suspending.
    const bool at_once = t.isReady();
    std::string error = "(no error)";
    try {
        co_await std::move(t);
    } catch (const std::exception& e) {
        error = e.what();
    }
    // The suffix turns a late error into a different text, so the caller can tell a prompt refusal
    // from one that came after a wait.
    co_return at_once ? error : error + " (not at once)";
}

// Takes one batch: the first call starts the stream, and each later call moves the same iterator
// on. The iterator belongs to the caller, so a stream can be started in one place and continued in
// another. The empty string is returned only so that the task fits error_at_once().
Task<std::string> pull(RowStream& stream, std::optional<RowStream::iterator>& it) {
    if (!it) {
        it.emplace(co_await stream.begin());
    } else {
        co_await ++*it;
    }
    co_return std::string();
}

// One way to misuse the engine. `run` commits the misuse and returns the error it met, and `error`
// is the text with which that error must begin.
struct Misuse {
    const char* label;
    std::function<Task<std::string>(AsyncDB&)> run;
    std::string error;
};

// These strings must stay above kMisuses: objects in one file are initialised from top to bottom,
// and the table copies and joins them while it is built.
const std::string kClosedHandle = "Transaction is no longer open";
// Begins with a space because the name of the refused call is put in front, as in "execute()" +
// kOwnTransaction.
const std::string kOwnTransaction = " inside this task's own transaction would wait for that transaction forever";
const std::string kOwnStream = " while this task's own stream holds the read lock would wait for that stream forever";

const Misuse kMisuses[] = {
    {"a handle used after its body",
     [](AsyncDB& db) -> Task<std::string> {
         // Holds a copy of the handle beyond the body. The copy itself is still a live object, so
         // the refusal has to come from the state of the transaction.
         std::optional<Transaction> kept;
         co_await db.transaction([&](Transaction& tx) -> Task<> {
             kept = tx;
             co_return;
         });
         co_return co_await error_at_once(kept->execute("INSERT INTO t VALUES (1)"));
     },
     kClosedHandle},
    {"a handle kept by a task that outlives the body",
     [](AsyncDB& db) -> Task<std::string> {
         // Shared and captured by value, so the task that outlives the body has its own hold on
         // the place it writes to.
         auto error = std::make_shared<std::string>();
         async_core::TaskHandle late;
         co_await db.transaction([&](Transaction& tx) -> Task<> {
             late = async_core::create_task([tx, error]() -> Task<> {
                 co_await async_core::yield_now();  // the body has ended by now
                 // The captured handle is const inside a lambda that is not mutable, so a copy is
                 // made that can be used freely.
                 Transaction handle = tx;
                 *error = co_await error_at_once(handle.execute("INSERT INTO t VALUES (1)"));
             });
             co_return;
         });
         // Without this wait the text could be read before the late task has written it.
         co_await late;
         co_return *error;
     },
     kClosedHandle},
    {"a nested scope opened after the body",
     [](AsyncDB& db) -> Task<std::string> {
         std::optional<Transaction> kept;
         co_await db.transaction([&](Transaction& tx) -> Task<> {
             kept = tx;
             co_return;
         });
         // The nested body does nothing, so an error can only come from opening the scope.
         co_return co_await error_at_once(kept->transaction([](Transaction&) -> Task<> { co_return; }));
     },
     kClosedHandle},
    {"a stream of the transaction pulled on after its body",
     [](AsyncDB& db) -> Task<std::string> {
         std::optional<RowStream> stream;
         std::optional<RowStream::iterator> it;
         co_await db.transaction([&](Transaction& tx) -> Task<> {
             // With one row per batch and three rows in the table, the first pull leaves rows
             // unread and the stream is still open when the body ends. The pull after the body
             // then has to be refused.
             stream.emplace(tx.fetch_many("SELECT n FROM t", {}, {.batch_size = 1}));
             co_await pull(*stream, it);
         });
         co_return co_await error_at_once(pull(*stream, it));
     },
     kClosedHandle},
    {"a stream of the transaction first pulled after its body",
     [](AsyncDB& db) -> Task<std::string> {
         std::optional<RowStream> stream;
         std::optional<RowStream::iterator> it;
         co_await db.transaction([&](Transaction& tx) -> Task<> {
             // Creates the stream without pulling it, so its first step falls after the end of the
             // body. The case before this one covers a stream that had already started.
             stream.emplace(tx.fetch_many("SELECT n FROM t"));
             co_return;
         });
         co_return co_await error_at_once(pull(*stream, it));
     },
     kClosedHandle},
    {"execute beside the own transaction",
     [](AsyncDB& db) -> Task<std::string> {
         // Lives outside the body because the refusal is caught within it. The transaction then
         // ends normally, and the text is returned afterwards.
         std::string error;
         co_await db.transaction(
             [&](Transaction&) -> Task<> { error = co_await error_at_once(db.execute("INSERT INTO t VALUES (1)")); });
         co_return error;
     },
     "execute()" + kOwnTransaction},
    {"execute_many beside the own transaction",
     [](AsyncDB& db) -> Task<std::string> {
         std::string error;
         co_await db.transaction([&](Transaction&) -> Task<> {
             // Two valid rows, so only the open transaction can be the reason for the refusal.
             std::vector<DbParams> rows{{1}, {2}};
             error = co_await error_at_once(db.execute_many("INSERT INTO t VALUES (?)", std::move(rows)));
         });
         co_return error;
     },
     "execute_many()" + kOwnTransaction},
    {"close inside the own transaction",
     [](AsyncDB& db) -> Task<std::string> {
         std::string error;
         // Waiting here would never end: close() would wait for the transaction, and the
         // transaction for its body, which is waiting for close().
         co_await db.transaction([&](Transaction&) -> Task<> { error = co_await error_at_once(db.close()); });
         co_return error;
     },
     "close()" + kOwnTransaction},
    {"connect inside the own transaction",
     [](AsyncDB& db) -> Task<std::string> {
         std::string error;
         co_await db.transaction([&](Transaction&) -> Task<> { error = co_await error_at_once(db.connect()); });
         co_return error;
     },
     "connect()" + kOwnTransaction},
    {"fetch_one while the own stream is open",
     [](AsyncDB& db) -> Task<std::string> {
         // One row per batch keeps the stream open after the first pull, as two of the three rows
         // are still to come. The other stream cases rely on the same setting.
         RowStream stream = db.fetch_many("SELECT n FROM t", {}, {.batch_size = 1});
         std::optional<RowStream::iterator> it;
         co_await pull(stream, it);
         co_return co_await error_at_once(db.fetch_one("SELECT COUNT(*) FROM t"));
     },
     "fetch_one()" + kOwnStream},
    {"fetch_one while consuming a stream another task created",
     [](AsyncDB& db) -> Task<std::string> {
         std::optional<RowStream> stream;
         auto creator = async_core::create_task([&]() -> Task<> {
             stream.emplace(db.fetch_many("SELECT n FROM t", {}, {.batch_size = 1}));
             co_return;
         });
         // The stream exists only after the creating task has run, so it must be awaited before
         // the first pull.
         co_await creator;
         std::optional<RowStream::iterator> it;
         co_await pull(*stream, it);  // the stream works for its consumer, this task
         co_return co_await error_at_once(db.fetch_one("SELECT COUNT(*) FROM t"));
     },
     "fetch_one()" + kOwnStream},
    {"fetch_all while the own stream is open",
     [](AsyncDB& db) -> Task<std::string> {
         RowStream stream = db.fetch_many("SELECT n FROM t", {}, {.batch_size = 1});
         std::optional<RowStream::iterator> it;
         co_await pull(stream, it);
         co_return co_await error_at_once(db.fetch_all("SELECT n FROM t"));
     },
     "fetch_all()" + kOwnStream},
    {"a second stream while the own stream is open",
     [](AsyncDB& db) -> Task<std::string> {
         RowStream first = db.fetch_many("SELECT n FROM t", {}, {.batch_size = 1});
         std::optional<RowStream::iterator> first_it;
         co_await pull(first, first_it);
         // Creating the second stream is allowed. It is refused when it is first pulled, which is
         // why only the pull is wrapped in error_at_once().
         RowStream second = db.fetch_many("SELECT n FROM t");
         std::optional<RowStream::iterator> second_it;
         co_return co_await error_at_once(pull(second, second_it));
     },
     "fetch_many()" + kOwnStream},
    {"close from the consumer of an open stream",
     [](AsyncDB& db) -> Task<std::string> {
         RowStream stream = db.fetch_many("SELECT n FROM t", {}, {.batch_size = 1});
         std::optional<RowStream::iterator> it;
         co_await pull(stream, it);
         // The stream is neither finished nor dropped at this point, so its read lock is held by
         // the very task that asks to close.
         co_return co_await error_at_once(db.close());
     },
     "close()" + kOwnStream},
};

TEST(EngineMisuse, FailsAtOnceWithAClearErrorAndLeavesTheEngineUsable) {
    for (const auto& misuse : kMisuses) {
        SCOPED_TRACE(misuse.label);
        // A new database for each case, so a lock or transaction left by one misuse cannot disturb
        // the next.
        test::TempDatabase tdb({.init_tables = false});
        AsyncDB& db = tdb.db();
        dbtest::fill_numbers(tdb, 3);
        std::string error;
        // In a task of its own, watched: a wait that never ends fails the case instead of the suite.
        auto task = async_core::create_task([&]() -> Task<> { error = co_await misuse.run(db); });
        // Waits up to 5 seconds. A case that hangs ends the test here, and the trace names it.
        ASSERT_TRUE(dbtest::settle(task, 5000)) << "still waiting";
        EXPECT_FALSE(task.failed());
        // Only the start of the text is compared, so a message may go on after it. A suffix for a
        // late error would slip through this check, which is why the next line looks for it
        // separately.
        EXPECT_EQ(error.substr(0, misuse.error.size()), misuse.error) << error;
        EXPECT_EQ(error.find("(not at once)"), std::string::npos) << error;
        EXPECT_FALSE(db.in_transaction());
        // The three rows of fill_numbers() and no more: a refused insert must not be carried out
        // later either.
        EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM t"), 3) << "nothing of the refused work is stored";
        // A write after the misuse shows that no lock was left behind and that the connection
        // still works.
        test::run(db.execute("INSERT INTO t VALUES (4)"));
    }
}

TEST(EngineMisuse, TheOwnerEnteringTransactionAgainNests) {
    test::TempDatabase tdb({.init_tables = false});
    AsyncDB& db = tdb.db();
    // A count of 0 creates the table and inserts nothing.
    dbtest::fill_numbers(tdb, 0);
    test::LogCapture log(LogLevel::DEBUG);
    std::vector<int> depths;
    test::run(db.transaction([&](Transaction& tx) -> Task<> {
        co_await tx.execute("INSERT INTO t VALUES (1)");
        // Called on `db` and not on `tx`: for the task that owns the transaction this opens a
        // nested scope, whereas db.execute() in the same place is refused.
        co_await db.transaction([&](Transaction& inner) -> Task<> {
            depths.push_back(inner.depth());
            co_await inner.execute("INSERT INTO t VALUES (2)");
        });
        depths.push_back(tx.depth());
    }));
    // The inner scope records its depth first, so 2 comes before the 1 of the outer one.
    EXPECT_EQ(depths, (std::vector<int>{2, 1}));
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM t"), 2);
    // Both inserts are stored by a single commit, that of the outer transaction. The end of the
    // nested scope logs none of its own.
    EXPECT_EQ(log.count("数据库事务已提交", LogLevel::DEBUG), 1);
}

}  // namespace
