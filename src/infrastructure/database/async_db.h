#pragma once

// The one gateway to the application's SQLite database. Two connections to the
// same file, each working on a thread of its own: writes, explicit transactions
// and batches go to the write connection under the write lock; reads go to the
// read connection under the read lock (write-ahead log, so they neither wait
// for nor see an open transaction). Every operation is awaited on the GUI
// thread's event loop.
//
//   co_await db.execute("INSERT INTO t (a, b) VALUES (?, ?)", {1, "x"});
//   auto row = co_await db.fetch_one("SELECT COUNT(*) AS n FROM t");
//   co_await db.transaction([&](Transaction& tx) -> async_core::Task<> {
//       co_await tx.execute("DELETE FROM omission_alerts WHERE condition_id = ?", {id});
//       co_await tx.execute("DELETE FROM omission_conditions WHERE id = ?", {id});
//   });
//
// A transaction belongs to the task whose body runs it; its statements go
// through the handle the body is given. The same task calling db.transaction()
// again nests (one more depth); its db.execute, db.execute_many, connect() or
// close() would wait for its own transaction and fail at once instead. A task
// consuming a stream outside a transaction holds the read lock until the
// stream ends: its other reads and close() fail at once the same way.
//
// Once a failure shows the file damaged, the engine only reads it: every
// later write fails with SQLITE_CORRUPT ("数据库文件已损坏，不再写入") before
// it reaches the file, whoever the writer. (What was committed before still
// goes from the log into the file at close, so that no log is left beside a
// file the user is told to move or replace.)

#include "src/infrastructure/database/detail/db_connection.h"
#include "src/infrastructure/database/store_fault.h"

#include <QString>

#include <filesystem>
#include <functional>

// A named parameter set that lacks a column of the INSERT it is bound to.
class MissingParameterError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// How a read pulls its rows: `batch_size` rows per request to the connection's
// thread, and at most `max_rows` rows in all (std::nullopt: no limit). Outside
// a transaction a stream keeps `read_ahead` batches (at least one) read or
// queued ahead of its consumer: more keep the connection's thread reading
// through the consumer's turns when those are slow to come, and a
// `first_batch` smaller than the others (0: the same) gives the consumer its
// first rows sooner.
struct FetchOptions {
    int batch_size = 1000;
    std::optional<std::int64_t> max_rows = 100000;
    int read_ahead = 1;
    int first_batch = 0;
};

// What a statement run through `execute` or `execute_many` leaves behind.
struct ExecResult {
    std::int64_t rowcount = -1;  // rows changed (INSERT, UPDATE, DELETE, REPLACE); -1 for other statements
    std::int64_t lastrowid = 0;
    std::vector<Row> rows;  // rows the statement returned (a SELECT or PRAGMA through execute)
    const Row* first() const { return rows.empty() ? nullptr : &rows.front(); }
};

// What a row reader makes of one row.
template <class Reader>
using ReaderResult = std::decay_t<std::invoke_result_t<Reader&, const RowView&>>;

class Transaction;
using TransactionBody = std::function<async_core::Task<>(Transaction&)>;

class AsyncDB {
public:
    static constexpr std::int64_t DEFAULT_FETCH_ALL_LIMIT = 100000;
    static constexpr int DEFAULT_FETCH_BATCH_SIZE = 1000;
    static constexpr int DEFAULT_BUSY_TIMEOUT_MS = 10000;

    // Opens nothing: the connections open on connect() or on first use.
    explicit AsyncDB(std::filesystem::path db_path);
    explicit AsyncDB(const QString& db_path);
    ~AsyncDB();
    AsyncDB(const AsyncDB&) = delete;
    AsyncDB& operator=(const AsyncDB&) = delete;

    const std::filesystem::path& db_path() const { return db_path_; }

    // Opens the write connection, then the read one (nothing when both are open).
    // The database's folder must exist.
    async_core::Task<> connect();
    // Waits for every statement and stream, then closes both connections; every
    // later operation fails with "Database connection is closed" until connect().
    async_core::Task<> close();
    // Brings the store to the newest schema version, one step after another
    // (schema.h); nothing when it is there already.
    async_core::Task<> init_tables();
    // connect(), the body, then close() whatever the body's outcome.
    async_core::Task<> run_scoped(std::function<async_core::Task<>(AsyncDB&)> body);

    // One transaction (BEGIN IMMEDIATE) around the body, committed when it returns,
    // rolled back when it fails or is cancelled; holds the write lock throughout.
    async_core::Task<> transaction(TransactionBody body);

    // One statement on the write connection, committed at once. A named set for a
    // statement with "?" and no ":" is bound by the INSERT's column list.
    async_core::Task<ExecResult> execute(std::string sql, DbParams parameters = {});
    // One statement per parameter set, all in one transaction; on failure nothing
    // is stored and the log names the row and value that broke it.
    async_core::Task<ExecResult> execute_many(std::string sql, std::vector<DbParams> parameters);
    // The same with the parameter sets made by `make_rows` on the connection's
    // thread, so a large batch costs the event loop nothing to prepare.
    // `make_rows` must only read what it owns.
    using RowMaker = std::function<std::vector<DbParams>()>;
    async_core::Task<ExecResult> execute_many_built(std::string sql, RowMaker make_rows);

    // Reads on the read connection: the first row, or std::nullopt.
    async_core::Task<std::optional<Row>> fetch_one(std::string sql, DbParams parameters = {});
    // All rows; fails past options.max_rows.
    async_core::Task<std::vector<Row>> fetch_all(std::string sql, DbParams parameters = {}, FetchOptions options = {});
    // The rows in batches of options.batch_size (never an empty batch). The stream
    // holds the read lock until it ends or is dropped.
    async_core::AsyncGenerator<std::vector<Row>> fetch_many(std::string sql, DbParams parameters = {},
                                                            FetchOptions options = {});

    // Typed reads: `reader(const RowView&)` makes a value of each row without a
    // mapping per row. The reader runs on the connection's thread: it must only
    // read the row and build its value.
    template <class Reader>
    async_core::AsyncGenerator<std::vector<ReaderResult<Reader>>> fetch_many_as(std::string sql, DbParams parameters,
                                                                                FetchOptions options, Reader reader);
    template <class Reader>
    async_core::Task<std::vector<ReaderResult<Reader>>> fetch_all_as(std::string sql, DbParams parameters,
                                                                     FetchOptions options, Reader reader);

    // Told of each failure that is the store's own (a full disk, a read-only or
    // damaged file ...), `write` when the operation meant to change the store,
    // and, after a failed write, of the first write that succeeds again; after
    // a full disk, of the first that succeeds once the disk has room again (a
    // small write that fits while it is still full ends nothing).
    // Called on the event loop by the operation concerned.
    struct FaultWatch {
        std::function<void(const StoreFault&, bool write)> failed;
        std::function<void()> writes_again;
    };
    void watch_faults(FaultWatch watch) { fault_watch_ = std::move(watch); }

    bool is_closed() const { return closed_; }
    bool has_write_connection() const { return write_conn_ != nullptr; }
    bool has_read_connection() const { return read_conn_ != nullptr; }
    bool in_transaction() const { return active_tx_ != nullptr; }
    int transaction_depth() const { return active_tx_ ? active_tx_->depth : 0; }

    // A named set bound to the "?" placeholders of an INSERT by its column list;
    // MissingParameterError names the first column the set lacks.
    static PositionalParams _dict_to_qmark_tuple(std::string_view sql, const NamedParams& parameters);

private:
    friend class Transaction;
    using ConnectionPtr = db_detail::ConnectionPtr;
    using TransactionRef = db_detail::TransactionRef;
    enum class StreamUse { Consumer, Collect };

    async_core::Task<ConnectionPtr> _open_connection(std::string role);
    async_core::Task<ConnectionPtr> _ensure_write_connection();
    async_core::Task<ConnectionPtr> _ensure_read_connection();
    async_core::Task<> _open_write_connection_first();

    // Misuse by the task that holds a lock it would wait for.
    bool _owns_transaction() const;
    bool _owns_read_stream() const;
    void _refuse_own_waits(const char* operation, bool write, bool read) const;

    async_core::Task<ExecResult> _execute(std::string sql, DbParams parameters, TransactionRef tx);
    // `make_rows`, when set, makes the rows on the connection's thread instead of `parameters`.
    async_core::Task<ExecResult> _execute_many(std::string sql, std::vector<DbParams> parameters, TransactionRef tx,
                                               RowMaker make_rows = {});
    async_core::Task<> _replay_batch(std::string sql, std::shared_ptr<const std::vector<DbParams>> rows,
                                     ConnectionPtr conn);
    async_core::Task<std::optional<Row>> _fetch_one(std::string sql, DbParams parameters, TransactionRef tx);
    // With `prepared` (outside a transaction), the statement's preparation is
    // handed to the connection's thread and its outcome left there, so that
    // the first read can be queued behind it before it is awaited.
    async_core::Task<db_detail::StreamLease> _open_stream(
        std::string sql, DbParams parameters, std::optional<std::int64_t> max_rows, TransactionRef tx, StreamUse use,
        std::optional<async_core::JobFuture<void>>* prepared = nullptr);
    template <class Reader>
    async_core::AsyncGenerator<std::vector<ReaderResult<Reader>>> _stream(std::string sql, DbParams parameters,
                                                                          FetchOptions options, Reader reader,
                                                                          TransactionRef tx, StreamUse use);
    template <class Reader>
    async_core::Task<std::vector<ReaderResult<Reader>>> _collect(std::string sql, DbParams parameters,
                                                                 FetchOptions options, Reader reader,
                                                                 TransactionRef tx);

    // A failed operation; `write` when it meant to change the store.
    void _note_failure(const std::exception& error, bool write);
    // Once a failure shows the file damaged, the store is only read: every
    // write (a statement, a batch, a transaction and its commit) is refused
    // before it reaches the file.
    void _stop_writing_damaged_store();
    void _refuse_writes_if_damaged() const;
    void _note_write_done();

    static std::string _row_limit_message(std::int64_t max_rows, const std::string& sql);
    static void _log_fetch_all_failure(const std::string& sql, const std::exception& error);  // in the catch block

    std::filesystem::path db_path_;
    ConnectionPtr read_conn_;
    ConnectionPtr write_conn_;
    async_core::AsyncMutex read_lock_;
    async_core::AsyncMutex write_lock_;
    TransactionRef active_tx_;
    async_core::TaskStatePtr read_stream_owner_;  // the task consuming the stream that holds read_lock_
    bool closed_ = false;
    FaultWatch fault_watch_;
    // The fault a write failed for, none having succeeded since (for a full disk: with room again).
    std::optional<StoreFault::Kind> write_fault_;
    bool damaged_ = false;  // a failure showed the file damaged: nothing more is written to it
};

static_assert(FetchOptions{}.batch_size == AsyncDB::DEFAULT_FETCH_BATCH_SIZE);
static_assert(FetchOptions{}.max_rows == AsyncDB::DEFAULT_FETCH_ALL_LIMIT);

// A handle on one open transaction; copies refer to the same transaction.
// Used after its outermost body has ended, every operation fails with
// "Transaction is no longer open".
class Transaction {
public:
    // 1 in the outermost body, one more inside each nested transaction().
    int depth() const { return state_->depth; }
    bool is_open() const { return state_->open; }

    // A nested scope: no second BEGIN, nothing committed or rolled back here;
    // an error leaving it reaches the enclosing body.
    async_core::Task<> transaction(TransactionBody body);

    // The engine's operations, inside this transaction (on the write connection,
    // seeing its uncommitted changes, committed or rolled back with it).
    async_core::Task<ExecResult> execute(std::string sql, DbParams parameters = {});
    async_core::Task<ExecResult> execute_many(std::string sql, std::vector<DbParams> parameters);
    async_core::Task<ExecResult> execute_many_built(std::string sql, AsyncDB::RowMaker make_rows);
    async_core::Task<std::optional<Row>> fetch_one(std::string sql, DbParams parameters = {});
    async_core::Task<std::vector<Row>> fetch_all(std::string sql, DbParams parameters = {}, FetchOptions options = {});
    async_core::AsyncGenerator<std::vector<Row>> fetch_many(std::string sql, DbParams parameters = {},
                                                            FetchOptions options = {});
    template <class Reader>
    async_core::AsyncGenerator<std::vector<ReaderResult<Reader>>> fetch_many_as(std::string sql, DbParams parameters,
                                                                                FetchOptions options, Reader reader) {
        return db_->_stream(std::move(sql), std::move(parameters), options, std::move(reader), state_,
                            AsyncDB::StreamUse::Consumer);
    }
    template <class Reader>
    async_core::Task<std::vector<ReaderResult<Reader>>> fetch_all_as(std::string sql, DbParams parameters,
                                                                     FetchOptions options, Reader reader) {
        return db_->_collect(std::move(sql), std::move(parameters), options, std::move(reader), state_);
    }

private:
    friend class AsyncDB;
    Transaction(AsyncDB* db, db_detail::TransactionRef state) : db_(db), state_(std::move(state)) {}

    AsyncDB* db_;
    db_detail::TransactionRef state_;
};

#include "src/infrastructure/database/detail/async_db_streams.h"
