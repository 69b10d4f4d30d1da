// Transactions and single statements: nesting, isolation from other tasks,
// rollback on failure and on cancel, failed commits, parameter binding.

#include "tests/database/db_test_helpers.h"

#include "src/infrastructure/async_core/sync.h"

#include <gtest/gtest.h>

using async_core::AsyncEvent;
using async_core::create_task;
using test::TempDatabase;

namespace {

// Fixture that gives a test its own temporary database with one small table and a log capture.
// Tests write through the Transaction handle or straight through the engine, then judge the result
// from outside the transaction: which names are stored, how many commit or rollback messages were
// logged, and whether the engine still reports an open transaction. Coroutines are driven to their
// end by test::run, while tests about waiting or cancelling start tasks, spin until a known state
// is reached, and settle the tasks before reading the table.
class TransactionTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the log capture is already active here. The automatic
    // id grows with each insert, which lets names() return rows in the order they were written.
    void SetUp() override {
        test::run(db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL)"));
    }

    // Reads through the engine, not through a transaction handle, so it shows committed rows.
    // Sorting by id makes the vector a record of write order, and the tests compare it whole.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const Row& r : test::run(db.fetch_all("SELECT name FROM t ORDER BY id")))
            out.push_back(r["name"].as_text());
        return out;
    }

    // Writes into the transaction that tx stands for. The overload below goes through the engine
    // instead and has to wait while another task's transaction is open, so picking the wrong one
    // inside a body changes what is being tested.
    static async_core::Task<ExecResult> insert(Transaction& tx, std::string name) {
        return tx.execute("INSERT INTO t (name) VALUES (?)", {std::move(name)});
    }
    async_core::Task<ExecResult> insert(std::string name) {
        return db.execute("INSERT INTO t (name) VALUES (?)", {std::move(name)});
    }

    // Declaration order matters: db is a reference obtained from tdb, so tdb must be constructed
    // first and destroyed last.
    TempDatabase tdb{{.init_tables = false}};
    AsyncDB& db = tdb.db();
    // Captures from DEBUG up because the commit and rollback messages that the tests count are
    // logged at that level.
    test::LogCapture log{LogLevel::DEBUG};
};

TEST_F(TransactionTest, NestedScopesShareOneTransactionAndCommitOnce) {
    // Collects the depth at four moments: 1 in the outer body, 2 from the inner handle, 2 from the
    // engine at the same point, and 1 again once the inner scope has ended.
    std::vector<int> depths;
    test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> {
        depths.push_back(tx.depth());
        co_await insert(tx, "outer");
        // A second BEGIN here would fail: SQLite does not nest transactions.
        co_await tx.transaction([&](Transaction& inner) -> async_core::Task<> {
            depths.push_back(inner.depth());
            depths.push_back(db.transaction_depth());
            co_await insert(inner, "inner");
        });
        depths.push_back(tx.depth());
    }));
    EXPECT_EQ(depths, (std::vector<int>{1, 2, 2, 1}));
    EXPECT_EQ(names(), (std::vector<std::string>{"outer", "inner"}));
    // Ending the inner scope must not commit. A count of 2 would mean the outer row could become
    // permanent before the outer body had finished.
    EXPECT_EQ(log.count("数据库事务已提交", LogLevel::DEBUG), 1);
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(db.transaction_depth(), 0);
}

TEST_F(TransactionTest, AnErrorLeavingTheNestedScopeRollsBackBoth) {
    // The exception passes through both scopes unchanged, so the caller sees the inner message.
    const std::string error = dbtest::error_of(db.transaction([&](Transaction& tx) -> async_core::Task<> {
        co_await insert(tx, "outer");
        co_await tx.transaction([&](Transaction& inner) -> async_core::Task<> {
            co_await insert(inner, "inner");
            throw std::runtime_error("inner failed");
        });
    }));
    EXPECT_EQ(error, "inner failed");
    EXPECT_TRUE(names().empty());
    // One rollback for two scopes: the inner one leaves the work of undoing to the outermost
    // scope.
    EXPECT_EQ(log.count("数据库事务已回滚", LogLevel::DEBUG), 1);
    EXPECT_EQ(log.count("数据库事务已提交", LogLevel::DEBUG), 0);
}

// A nested scope is not a savepoint. Its row was written into the shared transaction before the
// throw, and since the outer body catches the error and returns normally, that row is committed
// with the rest.
TEST_F(TransactionTest, AnErrorCaughtBetweenTheScopesKeepsWhatSucceeded) {
    int depth_after_error = 0;
    test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> {
        co_await insert(tx, "outer");
        bool failed = false;
        try {
            co_await tx.transaction([&](Transaction& inner) -> async_core::Task<> {
                co_await insert(inner, "inner");
                throw std::runtime_error("inner failed");
            });
        } catch (const std::runtime_error&) {
            failed = true;
        }
        EXPECT_TRUE(failed);
        // The depth must drop back to 1 even when the inner scope is left by an exception;
        // otherwise the outer end would be mistaken for a nested one.
        depth_after_error = tx.depth();
    }));
    EXPECT_EQ(depth_after_error, 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(TransactionTest, OwnReadsSeeUncommittedRowsOtherTasksNeitherSeeNorWait) {
    // The -1 start values tell a query that never ran from one that counted 0 rows.
    std::int64_t own = -1;
    std::int64_t own_listed = -1;
    std::int64_t other = -1;
    test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> {
        co_await insert(tx, "pending");
        own = (co_await tx.fetch_one("SELECT COUNT(*) FROM t"))->value(0).as_int();
        own_listed = static_cast<std::int64_t>((co_await tx.fetch_all("SELECT * FROM t")).size());
        // A separate task reading through the engine, not through tx, so it must see the committed
        // state: 0 rows while the body itself counts 1. The body awaits it before returning, so a
        // reader that waited for the transaction to end would deadlock here.
        auto reader = create_task([&]() -> async_core::Task<> {
            other = (co_await db.fetch_one("SELECT COUNT(*) FROM t"))->value(0).as_int();
        });
        co_await reader;  // finishes while the transaction is still open
    }));
    EXPECT_EQ(own, 1);
    EXPECT_EQ(own_listed, 1);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"pending"});
}

TEST_F(TransactionTest, AnotherTasksWriteWaitsUntilTheTransactionEnds) {
    // Holds the owner between its two inserts, so the transaction stays open for as long as the
    // test needs.
    AsyncEvent release;
    auto owner = create_task([&]() -> async_core::Task<> {
        co_await db.transaction([&](Transaction& tx) -> async_core::Task<> {
            co_await insert(tx, "a1");
            co_await release.wait();
            co_await insert(tx, "a2");
        });
    });
    // The writer may be started only after the transaction is open; otherwise "b" could be written
    // first and the test would show nothing about waiting.
    ASSERT_TRUE(test::spin_until([&] { return db.in_transaction(); }));
    bool written = false;
    auto writer = create_task([&]() -> async_core::Task<> {
        co_await insert("b");
        written = true;
    });
    // Gives the writer time to run as far as it can, so that a false flag means it is waiting and
    // not that it had no chance to start.
    test::spin_for(50);
    EXPECT_FALSE(written) << "the write queues behind the open transaction";
    release.set();
    ASSERT_TRUE(dbtest::settle(owner));
    ASSERT_TRUE(dbtest::settle(writer));
    EXPECT_FALSE(owner.failed());
    EXPECT_FALSE(writer.failed());
    // The stored order proves the queueing: "b" comes after "a2", although it was requested before
    // "a2" was written.
    EXPECT_EQ(names(), (std::vector<std::string>{"a1", "a2", "b"}));
}

TEST_F(TransactionTest, ACancelledTransactionIsRolledBackBeforeTheNextWriteRuns) {
    // Is not set anywhere, so the cancel is the one thing that can end the owner's wait.
    AsyncEvent never;
    auto owner = create_task([&]() -> async_core::Task<> {
        co_await db.transaction([&](Transaction& tx) -> async_core::Task<> {
            co_await insert(tx, "doomed");
            co_await never.wait();
        });
    });
    ASSERT_TRUE(test::spin_until([&] { return db.in_transaction(); }));
    auto writer = create_task([&]() -> async_core::Task<> { co_await insert("after"); });
    test::spin_for(20);
    // The write has to be queued already when the cancel arrives. If it had finished earlier, the
    // order of rollback and next write would not be exercised.
    ASSERT_FALSE(writer.done());

    owner.cancel();
    ASSERT_TRUE(dbtest::settle(owner));
    ASSERT_TRUE(dbtest::settle(writer));
    EXPECT_TRUE(owner.cancelled());
    EXPECT_FALSE(writer.failed());
    // Had the write joined the dead transaction, the rollback would have taken "after" with it.
    EXPECT_EQ(names(), std::vector<std::string>{"after"});
    EXPECT_TRUE(log.contains("数据库事务已回滚", LogLevel::DEBUG));
    EXPECT_FALSE(db.in_transaction());

    // A further transaction shows that the lock and the depth were given back after the cancel.
    test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> { co_await insert(tx, "next"); }));
    EXPECT_EQ(names(), (std::vector<std::string>{"after", "next"}));
}

// Where a cancel lands decides what it means. Until the body has returned, the
// transaction is rolled back and the task ends cancelled. Once the COMMIT (or
// a ROLLBACK) is handed over, it runs to its end and the task learns its real
// outcome; the cancel stays pending for its next wait.
TEST_F(TransactionTest, ACancelLandingAtEachPointHasItsTruthfulOutcome) {
    using Status = async_core::TaskState::Status;
    using Body = std::function<async_core::Task<>(async_core::TaskHandle self)>;
    // One row per place a cancel can land. The run function receives the handle of its own task so
    // it can cancel itself at an exact point instead of relying on timing. The committed flag says
    // whether the row "x" must be stored, and error is compared only when it is not empty.
    struct CancelPoint {
        const char* label;
        Body run;
        bool committed;
        Status status;
        std::string error;
    };
    // The task is running when it cancels itself, so the call does not stop it on the spot; the
    // cancel takes effect at a later wait. The position of this call in each body therefore
    // selects the point under test.
    const auto cancel = [](async_core::TaskHandle self) { self.cancel(); };
    const CancelPoint points[] = {
        {"waiting for the lock",
         [&](async_core::TaskHandle self) -> async_core::Task<> {
             // Shared ownership, because the task holding the lock is not awaited here and may
             // still use the event after this coroutine has ended.
             auto release = std::make_shared<AsyncEvent>();
             create_task([this, release]() -> async_core::Task<> {
                 // Named first: GCC 12 destroys a capturing lambda written inside co_await twice.
                 auto hold = [release](Transaction&) -> async_core::Task<> { co_await release->wait(); };
                 co_await db.transaction(hold);
             });
             cancel(self);
             try {
                 co_await db.transaction([&](Transaction& tx) -> async_core::Task<> { co_await insert(tx, "x"); });
             } catch (...) {
                 // Lets the lock holder finish, without which its transaction would stay open and
                 // the loop's wait for a closed one would fail. The rethrow keeps the cancel
                 // visible, so the task ends as cancelled.
                 release->set();
                 throw;
             }
         },
         false, Status::Cancelled, ""},
        {"BEGIN",
         [&](async_core::TaskHandle self) -> async_core::Task<> {
             cancel(self);  // the lock is free: the first wait is the BEGIN
             co_await db.transaction([&](Transaction& tx) -> async_core::Task<> { co_await insert(tx, "x"); });
         },
         false, Status::Cancelled, ""},
        {"a statement of the body",
         [&](async_core::TaskHandle self) -> async_core::Task<> {
             co_await db.transaction([&](Transaction& tx) -> async_core::Task<> {
                 co_await insert(tx, "first");
                 cancel(self);
                 // The cancel is pending when this second insert is awaited, so the body is left
                 // here and "x" must not be stored.
                 co_await insert(tx, "x");
             });
         },
         false, Status::Cancelled, ""},
        {"a sleep of the body",
         [&](async_core::TaskHandle self) -> async_core::Task<> {
             co_await db.transaction([&](Transaction& tx) -> async_core::Task<> {
                 co_await insert(tx, "x");
                 cancel(self);
                 // Far longer than the test should take: the cancel has to cut the sleep short,
                 // not wait for it to run out.
                 co_await async_core::sleep(std::chrono::seconds(60));
             });
         },
         false, Status::Cancelled, ""},
        {"COMMIT",
         [&](async_core::TaskHandle self) -> async_core::Task<> {
             co_await db.transaction([&](Transaction& tx) -> async_core::Task<> {
                 co_await insert(tx, "x");
                 cancel(self);  // the body returns: the next wait is the COMMIT
             });
         },
         true, Status::Finished, ""},
        {"ROLLBACK",
         [&](async_core::TaskHandle self) -> async_core::Task<> {
             co_await db.transaction([&](Transaction& tx) -> async_core::Task<> {
                 co_await insert(tx, "x");
                 cancel(self);  // the body fails: the next wait is the ROLLBACK
                 // The body's own error wins over the pending cancel: the task ends as failed with
                 // this message, not as cancelled.
                 throw std::runtime_error("body failed");
             });
         },
         false, Status::Failed, "body failed"},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.label);
        test::run(db.execute("DELETE FROM t"));
        // The handle is fetched inside the new task, so it refers to that task and not to the
        // test. Capturing the loop variable by reference works because the task is settled before
        // the next round.
        auto task = create_task([&]() -> async_core::Task<> { co_await point.run(async_core::current_task_handle()); });
        ASSERT_TRUE(dbtest::settle(task));
        // Needed for the lock case, where the other task's transaction can outlast the cancelled
        // task.
        ASSERT_TRUE(test::spin_until([&] { return !db.in_transaction(); }));
        EXPECT_EQ(task.state()->status(), point.status);
        if (!point.error.empty()) {
            try {
                std::rethrow_exception(task.exception());
            } catch (const std::exception& e) {
                EXPECT_EQ(e.what(), point.error);
            }
        }
        const std::vector<std::string> stored = names();
        // Looks at "x" alone, since that is the row each point uses to show whether its
        // transaction was committed.
        EXPECT_EQ(std::count(stored.begin(), stored.end(), "x"), point.committed ? 1 : 0);
        EXPECT_EQ(db.transaction_depth(), 0);
        // Nothing is left open: the next transaction begins and commits normally.
        test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> { co_await insert(tx, "next"); }));
        // Compares the last name, not the whole list, because after the COMMIT point the table
        // holds "x" and then "next".
        EXPECT_EQ(names().back(), "next");
    }
}

TEST_F(TransactionTest, AFailedBodyLeavesNoTransactionOpen) {
    const std::string error = dbtest::error_of(db.transaction([&](Transaction& tx) -> async_core::Task<> {
        co_await insert(tx, "lost");
        throw std::runtime_error("body failed");
    }));
    EXPECT_EQ(error, "body failed");
    // A second connection can write only if the first holds no write lock, so this checks the
    // database file itself and not the engine's own bookkeeping.
    EXPECT_TRUE(dbtest::writable_by_another_connection(tdb.file())) << "rolled back when the body failed";
    // A plain write straight after the failure. It must be stored on its own, without first having
    // to clear away an old transaction.
    test::run(insert("single"));
    EXPECT_FALSE(log.contains("未结束的事务")) << "nothing was left for the next write to end";
    test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> { co_await insert(tx, "next"); }));
    EXPECT_EQ(names(), (std::vector<std::string>{"single", "next"}));
}

TEST_F(TransactionTest, AFailedCommitIsRolledBack) {
    test::run(db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)"));
    test::run(
        db.execute("CREATE TABLE child (id INTEGER PRIMARY KEY, "
                   "parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
    // A deferred foreign key is checked at COMMIT, which then fails and leaves the transaction open.
    const std::string error = dbtest::error_of(db.transaction([&](Transaction& tx) -> async_core::Task<> {
        // The parent table is empty, so 42 refers to nothing. The insert itself succeeds and the
        // body returns normally, which leaves the COMMIT as the first step that can fail. SQLite
        // reports this only with foreign key enforcement switched on for the connection.
        co_await tx.execute("INSERT INTO child (parent_id) VALUES (42)");
        co_await insert(tx, "with the orphan");
    }));
    EXPECT_EQ(error, "FOREIGN KEY constraint failed");
    EXPECT_EQ(log.count("数据库事务已提交", LogLevel::DEBUG), 0);
    EXPECT_FALSE(db.in_transaction());

    // Would fail at its BEGIN if the transaction left open by the failed COMMIT had not been
    // rolled back.
    test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> { co_await insert(tx, "next"); }));
    EXPECT_EQ(names(), std::vector<std::string>{"next"});
    // The orphan must be gone as well as the row in t, since both belonged to the failed
    // transaction.
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM child"), 0);
}

// SQLite ends a transaction by itself after some failures. A body that catches
// the failure and goes on must not have its later statements stored one by one,
// nor its transaction reported as committed.
TEST_F(TransactionTest, ATransactionSqliteRolledBackFailsWhateverTheBodyCatches) {
    // The setup statements run outside the transaction, before it starts. The ending statement
    // then makes SQLite drop the whole transaction, not just the failing statement.
    struct Ending {
        const char* label;
        std::vector<std::string> setup;
        std::string ending_statement;
    };
    // The first ending clashes with id 1, which the body has just inserted, and its conflict
    // clause turns the clash into a rollback. The second reaches the same state through a trigger
    // that refuses every insert into its table.
    const Ending endings[] = {
        {"a ROLLBACK conflict clause", {}, "INSERT OR ROLLBACK INTO t (id, name) VALUES (1, 'clash')"},
        {"a trigger raising ROLLBACK",
         {"CREATE TABLE refused (n INTEGER)",
          "CREATE TRIGGER refuse BEFORE INSERT ON refused BEGIN SELECT RAISE(ROLLBACK, 'refused'); END"},
         "INSERT INTO refused VALUES (1)"},
    };
    // Expected three times per round: from the later write, from the later read, and from the
    // transaction as a whole.
    const std::string rolled_back = "transaction was rolled back by SQLite";
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.label);
        test::run(db.execute("DELETE FROM t"));
        for (const auto& statement : ending.setup) test::run(db.execute(statement));
        std::string ending_error;
        std::string later_write_error;
        std::string later_read_error;
        const std::string error = dbtest::error_of(db.transaction([&](Transaction& tx) -> async_core::Task<> {
            co_await tx.execute("INSERT INTO t (id, name) VALUES (1, 'first')");
            try {
                co_await tx.execute(ending.ending_statement);
            } catch (const std::exception& e) {
                ending_error = e.what();
            }
            // With SQLite's transaction gone, this insert would run in autocommit mode and be
            // stored alone, so it has to be refused.
            try {
                co_await insert(tx, "after");
            } catch (const std::exception& e) {
                later_write_error = e.what();
            }
            // Reads are refused too, or the body could go on with data from outside the
            // transaction it believes it is in.
            try {
                co_await tx.fetch_all("SELECT name FROM t");
            } catch (const std::exception& e) {
                later_read_error = e.what();
            }
        }));
        // Checks only that there was an error, because the two endings fail with different
        // messages.
        EXPECT_FALSE(ending_error.empty());
        EXPECT_EQ(later_write_error, rolled_back);
        EXPECT_EQ(later_read_error, rolled_back);
        // The body caught every failure and returned normally, yet the caller must still get an
        // error instead of a reported commit.
        EXPECT_EQ(error, rolled_back);
        EXPECT_TRUE(names().empty()) << "nothing of the body is stored";
        EXPECT_FALSE(db.in_transaction());
        test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> { co_await insert(tx, "next"); }));
        EXPECT_EQ(names(), std::vector<std::string>{"next"});
    }
}

// A cancel that interrupts a long write inside the body rolls the whole
// transaction back in SQLite. Wherever the cancel lands, the body's later
// write is stored only together with its first one, and the transaction
// reports what happened.
TEST_F(TransactionTest, AnInterruptedWriteLeavesNoLaterStatementStoredAlone) {
    test::run(db.execute("CREATE TABLE big (n INTEGER)"));
    // The landing point of the cancel depends on timing, so the scenario is repeated and the
    // checks below hold for any outcome.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        test::run(db.execute("DELETE FROM t"));
        bool long_write_handed_over = false;
        auto task = create_task([&]() -> async_core::Task<> {
            co_await db.transaction([&](Transaction& tx) -> async_core::Task<> {
                co_await insert(tx, "first");
                try {
                    // Set before the statement is awaited, so the cancel may arrive before the
                    // write starts, while it runs or after it. The test accepts each of these.
                    long_write_handed_over = true;
                    // Generates the numbers 1 to 50000000, which keeps the statement busy long
                    // enough for a cancel to catch it midway.
                    co_await tx.execute(
                        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50000000) "
                        "INSERT INTO big SELECT x FROM c");
                } catch (const async_core::TaskCancelled&) {
                    // The body goes on after the cancel of its long write.
                }
                // If the transaction is already gone, this write is refused. The error is
                // swallowed here so that the outcome has to come from the transaction itself.
                try {
                    co_await insert(tx, "later");
                } catch (const std::exception&) {
                }
            });
        });
        ASSERT_TRUE(test::spin_until([&] { return long_write_handed_over; }));
        task.cancel();
        // A generous limit, because a cancel that misses the long write may leave it running to
        // its end.
        ASSERT_TRUE(dbtest::settle(task, 60000));
        ASSERT_TRUE(test::spin_until([&] { return !db.in_transaction(); }));
        const std::vector<std::string> stored = names();
        const bool first = std::count(stored.begin(), stored.end(), "first") == 1;
        const bool later = std::count(stored.begin(), stored.end(), "later") == 1;
        // Both present or both absent is right; "later" without "first" would mean it was stored
        // outside the rolled-back transaction.
        EXPECT_EQ(first, later) << "the body's statements are stored together or not at all";
        // Ties the report to the data: the task may end as finished exactly when the rows are
        // stored.
        EXPECT_EQ(task.state()->status() == async_core::TaskState::Status::Finished, first);
        // A round that did commit leaves its numbers in this table, so it is emptied before the
        // next one.
        test::run(db.execute("DELETE FROM big"));
    }
}

TEST_F(TransactionTest, AFailingStatementIsLoggedAndRollsTheTransactionBack) {
    const std::string error = dbtest::error_of(db.transaction([&](Transaction& tx) -> async_core::Task<> {
        co_await insert(tx, "lost");
        // Fails because the table does not exist. The body does not catch the error, so the
        // earlier insert has to be undone with it.
        co_await tx.execute("INSERT INTO missing VALUES (1)");
    }));
    EXPECT_EQ(error, "no such table: missing");
    EXPECT_TRUE(
        log.contains("执行SQL失败: INSERT INTO missing VALUES (1), 错误: no such table: missing", LogLevel::ERROR));
    EXPECT_TRUE(log.contains("数据库事务已回滚", LogLevel::DEBUG));
    EXPECT_TRUE(names().empty());
}

TEST_F(TransactionTest, OnAClosedEngineNothingStartsAndTheLockStaysFree) {
    test::run(db.close());
    // The empty body cannot fail by itself, so the error must come from the attempt to start.
    EXPECT_EQ(dbtest::error_of(db.transaction([&](Transaction&) -> async_core::Task<> { co_return; })),
              "Database connection is closed");
    EXPECT_FALSE(db.in_transaction());
    test::run(db.connect());
    // If the failed start had kept the lock, this transaction would never get its turn. Table t is
    // still there because the data lives in a file that outlasts the connection.
    test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> { co_await insert(tx, "reopened"); }));
    EXPECT_EQ(names(), std::vector<std::string>{"reopened"});
}

TEST_F(TransactionTest, WhoeverHoldsTheHandleWritesIntoTheTransaction) {
    std::string error;
    test::run(db.transaction([&](Transaction& tx) -> async_core::Task<> {
        // Ownership goes with the handle, not with the task that opened the transaction.
        auto late = create_task([&tx, &error]() -> async_core::Task<> {
            // Delays the write so that "inside" is stored first, as the order expected at the end
            // requires.
            co_await async_core::sleep(std::chrono::milliseconds(1));
            try {
                co_await tx.execute("INSERT INTO t (name) VALUES ('late')");
            } catch (const std::logic_error& e) {
                error = e.what();
            }
        });
        co_await tx.transaction([&](Transaction& inner) -> async_core::Task<> {
            co_await insert(inner, "inside");
            // Awaited while the inner scope is open, so the outer handle is used from another task
            // at depth 2.
            co_await late;
        });
    }));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(names(), (std::vector<std::string>{"inside", "late"}));
}

// ------------------------------------------------------------------ single statements

struct BindCase {
    // Names the case in failure messages.
    const char* label;
    std::string sql;
    DbParams params;
    std::string error;  // "" = succeeds
    // Expected a, b and c of the single stored row, with nullptr standing for NULL. Unused when an
    // error is expected.
    std::vector<DbValue> stored;
};

TEST(ExecuteBinding, NamedSetsAreBoundByColumnListOrByName) {
    // In the first case the column list is (b, a), so the first placeholder takes "x" and the
    // second takes 1, although the mapping names a first; read back as a, b, c the row is 1, "x",
    // NULL. The ':' case shows that even a colon inside the literal '12:00' selects name binding,
    // which then fails on the nameless '?'. In the CURRENT_TIMESTAMP case the list has three
    // columns but the statement two placeholders, so three values are one too many.
    const BindCase cases[] = {
        {"by the INSERT's column list",
         "INSERT INTO u (b, a) VALUES (?, ?)",
         NamedParams{{"a", 1}, {"b", "x"}},
         "",
         {1, "x", nullptr}},
        {"by name", "INSERT INTO u (a, b) VALUES (:a, :b)", NamedParams{{"b", 2}, {"a", 1}}, "", {1, 2, nullptr}},
        {"positional", "INSERT INTO u (a, b) VALUES (?, ?)", DbParams{1, 2}, "", {1, 2, nullptr}},
        {"a ':' anywhere sends the mapping to name binding",
         "INSERT INTO u (a, b) VALUES (?, '12:00')",
         NamedParams{{"a", 1}},
         "Binding 1 has no name, but you supplied a dictionary (which has only names).",
         {}},
        {"a missing column binds nothing",
         "INSERT INTO u (a, b) VALUES (?, ?)",
         NamedParams{{"a", 1}},
         "SQL参数缺失，无法绑定列: b",
         {}},
        {"a named value missing",
         "INSERT INTO u (a, b) VALUES (:a, :b)",
         NamedParams{{"a", 1}},
         "You did not supply a value for binding parameter :b.",
         {}},
        {"a column filled by SQL takes no placeholder",
         "INSERT INTO u (a, b, c) VALUES (?, ?, CURRENT_TIMESTAMP)",
         NamedParams{{"a", 1}, {"b", 2}, {"c", 3}},
         "Incorrect number of bindings supplied. The current statement uses 2, and there are 3 supplied.",
         {}},
        {"one statement at a time",
         "INSERT INTO u (a) VALUES (1); DELETE FROM u",
         DbParams{},
         "You can only execute one statement at a time.",
         {}},
    };
    for (const auto& c : cases) {
        // A new database for each case, so a row stored by one cannot hide or fake the result of
        // another.
        TempDatabase tdb({.init_tables = false});
        test::run(tdb.db().execute("CREATE TABLE u (a, b, c)"));
        test::LogCapture log(LogLevel::ERROR);
        // A successful statement is expected to give an empty error text, so one comparison covers
        // both kinds of case.
        EXPECT_EQ(dbtest::error_of(tdb.db().execute(c.sql, c.params)), c.error) << c.label;
        std::vector<Row> rows = test::run(tdb.db().fetch_all("SELECT a, b, c FROM u"));
        if (c.error.empty()) {
            ASSERT_EQ(rows.size(), 1u) << c.label;
            EXPECT_EQ(rows[0].values(), c.stored) << c.label;
        } else {
            // A refused statement must leave nothing behind. For the two-statement case this also
            // shows that the first INSERT was not run before the refusal.
            EXPECT_TRUE(rows.empty()) << c.label;
            EXPECT_TRUE(log.contains("执行SQL失败: " + c.sql + ", 错误: " + c.error, LogLevel::ERROR)) << c.label;
        }
    }
}

TEST(ExecuteResult, CarriesRowcountLastRowIdAndRows) {
    TempDatabase tdb({.init_tables = false});
    AsyncDB& db = tdb.db();
    test::run(db.execute("CREATE TABLE u (id INTEGER PRIMARY KEY, a)"));
    ExecResult first = test::run(db.execute("INSERT INTO u (a) VALUES (?)", {10}));
    EXPECT_EQ(first.rowcount, 1);
    EXPECT_EQ(first.lastrowid, 1);
    // Every column takes its default here: id becomes 2 and a stays NULL.
    EXPECT_EQ(test::run(db.execute("INSERT INTO u DEFAULT VALUES")).lastrowid, 2);
    // Counts both rows, including the one whose a was NULL, because the UPDATE has no WHERE
    // clause.
    EXPECT_EQ(test::run(db.execute("UPDATE u SET a = 5")).rowcount, 2);
    ExecResult select = test::run(db.execute("SELECT id, a FROM u ORDER BY id"));
    // A SELECT changes nothing and reports -1 instead of a count; the number of rows read comes
    // from rows.size().
    EXPECT_EQ(select.rowcount, -1);
    ASSERT_EQ(select.rows.size(), 2u);
    EXPECT_EQ(select.rows[1]["id"], DbValue(2));
    // Two rows exist, so a count of 1 shows that the bound id really limited the DELETE.
    EXPECT_EQ(test::run(db.execute("DELETE FROM u WHERE id = ?", {1})).rowcount, 1);
}

}  // namespace
