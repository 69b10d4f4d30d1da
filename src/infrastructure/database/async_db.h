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
// A transaction belongs to the handle it hands its body: statements issued
// through the handle join it; statements issued through the engine queue
// behind it (do not await those from inside the body: they wait for the end of
// the very transaction that waits for them).

#include "src/infrastructure/async_core/jobs.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/database/db_value.h"
#include "src/infrastructure/database/sqlite_handle.h"

#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A named parameter set that lacks a column of the INSERT it is bound to.
class MissingParameterError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// How a read pulls its rows: `batch_size` rows per request to the connection's
// thread, and at most `max_rows` rows in all (std::nullopt: no limit).
struct FetchOptions {
    int batch_size = 1000;
    std::optional<std::int64_t> max_rows = 100000;
};

// What a statement run through `execute` or `execute_many` leaves behind.
struct ExecResult {
    std::int64_t rowcount = -1;  // rows changed (INSERT, UPDATE, DELETE, REPLACE); -1 for other statements
    std::int64_t lastrowid = 0;
    std::vector<Row> rows;  // rows the statement returned (a SELECT or PRAGMA through execute)
    const Row* first() const { return rows.empty() ? nullptr : &rows.front(); }
};

namespace db_detail {

// One SQLite connection and the thread it runs on.
class Connection {
public:
    explicit Connection(std::string thread_name) : executor_(std::move(thread_name)) {}
    async_core::SerialExecutor& executor() { return executor_; }
    SqliteDb* db() const { return db_.get(); }
    void adopt(std::unique_ptr<SqliteDb> db) { db_ = std::move(db); }

private:
    // Declared first so it is destroyed last: the thread has finished every job by then.
    std::unique_ptr<SqliteDb> db_;
    async_core::SerialExecutor executor_;
};

// The cursor of one stream. Touched only on its connection's thread.
struct StreamState {
    SqliteStatement stmt;
    DbParams params;  // bound without copying: lives as long as the statement
    std::int64_t fetched = 0;
    std::optional<std::int64_t> max_rows;
};

// What an open stream holds: its cursor, its connection and (outside a
// transaction) the read lock. Letting go closes the cursor on its thread first,
// then frees the lock.
class StreamLease {
public:
    StreamLease(async_core::AsyncMutex::Guard guard, std::shared_ptr<Connection> conn,
                std::shared_ptr<StreamState> state)
        : guard_(std::move(guard)), conn_(std::move(conn)), state_(std::move(state)) {}
    StreamLease(StreamLease&&) noexcept = default;
    StreamLease& operator=(StreamLease&&) = delete;
    ~StreamLease() { release(); }

    void release() {
        if (state_ && conn_) conn_->executor().submit([s = std::move(state_)]() mutable { s.reset(); });
        state_.reset();
        conn_.reset();
        guard_.unlock();
    }
    Connection& connection() const { return *conn_; }
    const std::shared_ptr<Connection>& connection_ptr() const { return conn_; }
    const std::shared_ptr<StreamState>& state() const { return state_; }

private:
    async_core::AsyncMutex::Guard guard_;
    std::shared_ptr<Connection> conn_;
    std::shared_ptr<StreamState> state_;
};

template <class T>
struct Batch {
    std::vector<T> rows;
    bool ended = false;       // the statement has no more rows
    bool over_limit = false;  // the next row would break max_rows
};

// Runs on the connection's thread. `spent` is the consumer's previous batch:
// clearing it here frees its values on the thread that allocated them, and its
// storage is reused.
template <class T, class Reader>
Batch<T> read_batch(StreamState& st, int batch_size, Reader& reader, std::vector<T>& spent) {
    Batch<T> out;
    out.rows = std::move(spent);
    out.rows.clear();
    out.rows.reserve(static_cast<size_t>(std::min(batch_size, 4096)));
    RowView view = st.stmt.row();
    while (static_cast<int>(out.rows.size()) < batch_size) {
        if (!st.stmt.step()) {
            out.ended = true;
            break;
        }
        ++st.fetched;
        if (st.max_rows && st.fetched > *st.max_rows) {
            out.over_limit = true;
            break;
        }
        out.rows.push_back(reader(view));
    }
    if (out.ended || out.over_limit) st.stmt.finalize();
    return out;
}

// One batch read on the stream's connection, started at once (a read ahead).
// Holds what the read needs, so a stream dropped meanwhile leaves it valid.
template <class T, class Reader>
async_core::Task<Batch<T>> read_ahead(std::shared_ptr<Connection> conn, std::shared_ptr<StreamState> state,
                                 std::shared_ptr<Reader> reader, int batch_size, std::vector<T> spent) {
    auto job = [state, reader, batch_size, spent = std::move(spent)]() mutable {
        return read_batch<T>(*state, batch_size, *reader, spent);
    };
    co_return co_await async_core::run_on(conn->executor(), std::move(job));
}

struct RowMapper {
    Row operator()(const RowView& r) const { return r.to_row(); }
};

}  // namespace db_detail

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
    // Creates the ten tables and twenty indexes (statements that change nothing when run again).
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

    // Reads on the read connection: the first row, or std::nullopt.
    async_core::Task<std::optional<Row>> fetch_one(std::string sql, DbParams parameters = {});
    // All rows; fails past options.max_rows.
    async_core::Task<std::vector<Row>> fetch_all(std::string sql, DbParams parameters = {}, FetchOptions options = {});
    // The rows in batches of options.batch_size (never an empty batch). The stream
    // holds the read lock until it ends or is dropped: while consuming it, await
    // no other read outside a transaction.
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

    bool is_closed() const { return closed_; }
    bool has_write_connection() const { return write_conn_ != nullptr; }
    bool has_read_connection() const { return read_conn_ != nullptr; }
    bool in_transaction() const { return active_tx_ != nullptr; }
    int transaction_depth() const;

    // A named set bound to the "?" placeholders of an INSERT by its column list;
    // MissingParameterError names the first column the set lacks.
    static PositionalParams _dict_to_qmark_tuple(std::string_view sql, const NamedParams& parameters);

private:
    friend class Transaction;
    using ConnectionPtr = std::shared_ptr<db_detail::Connection>;

    async_core::Task<ConnectionPtr> _open_connection(std::string role);
    async_core::Task<ConnectionPtr> _ensure_write_connection();
    async_core::Task<ConnectionPtr> _ensure_read_connection();

    async_core::Task<ExecResult> _execute(std::string sql, DbParams parameters, Transaction* tx);
    async_core::Task<ExecResult> _execute_many(std::string sql, std::vector<DbParams> parameters, Transaction* tx);
    async_core::Task<> _replay_batch(std::string sql, std::shared_ptr<const std::vector<DbParams>> rows, ConnectionPtr conn);
    async_core::Task<std::optional<Row>> _fetch_one(std::string sql, DbParams parameters, Transaction* tx);
    async_core::Task<db_detail::StreamLease> _open_stream(std::string sql, DbParams parameters,
                                                     std::optional<std::int64_t> max_rows, Transaction* tx);
    template <class Reader>
    async_core::AsyncGenerator<std::vector<ReaderResult<Reader>>> _stream(std::string sql, DbParams parameters,
                                                                     FetchOptions options, Reader reader,
                                                                     Transaction* tx);
    template <class Reader>
    async_core::Task<std::vector<ReaderResult<Reader>>> _collect(std::string sql, DbParams parameters, FetchOptions options,
                                                            Reader reader, Transaction* tx);

    static std::string _row_limit_message(std::int64_t max_rows, const std::string& sql);
    static void _log_fetch_all_failure(const std::string& sql, const std::exception& error);  // in the catch block

    std::filesystem::path db_path_;
    ConnectionPtr read_conn_;
    ConnectionPtr write_conn_;
    async_core::AsyncMutex read_lock_;
    async_core::AsyncMutex write_lock_;
    Transaction* active_tx_ = nullptr;
    bool closed_ = false;
};

static_assert(FetchOptions{}.batch_size == AsyncDB::DEFAULT_FETCH_BATCH_SIZE);
static_assert(FetchOptions{}.max_rows == AsyncDB::DEFAULT_FETCH_ALL_LIMIT);

// The handle of one open transaction; valid only inside the body it was handed to.
class Transaction {
public:
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // 1 in the outermost body, one more inside each nested transaction().
    int depth() const { return depth_; }
    bool is_open() const { return open_; }

    // A nested scope: no second BEGIN, nothing committed or rolled back here;
    // an error leaving it reaches the enclosing body.
    async_core::Task<> transaction(TransactionBody body);

    // The engine's operations, inside this transaction (on the write connection,
    // seeing its uncommitted changes, committed or rolled back with it).
    async_core::Task<ExecResult> execute(std::string sql, DbParams parameters = {});
    async_core::Task<ExecResult> execute_many(std::string sql, std::vector<DbParams> parameters);
    async_core::Task<std::optional<Row>> fetch_one(std::string sql, DbParams parameters = {});
    async_core::Task<std::vector<Row>> fetch_all(std::string sql, DbParams parameters = {}, FetchOptions options = {});
    async_core::AsyncGenerator<std::vector<Row>> fetch_many(std::string sql, DbParams parameters = {},
                                                       FetchOptions options = {});
    template <class Reader>
    async_core::AsyncGenerator<std::vector<ReaderResult<Reader>>> fetch_many_as(std::string sql, DbParams parameters,
                                                                           FetchOptions options, Reader reader) {
        return db_._stream(std::move(sql), std::move(parameters), options, std::move(reader), this);
    }
    template <class Reader>
    async_core::Task<std::vector<ReaderResult<Reader>>> fetch_all_as(std::string sql, DbParams parameters,
                                                                FetchOptions options, Reader reader) {
        return db_._collect(std::move(sql), std::move(parameters), options, std::move(reader), this);
    }

private:
    friend class AsyncDB;
    Transaction(AsyncDB& db, std::shared_ptr<db_detail::Connection> conn) : db_(db), conn_(std::move(conn)) {}
    // A handle kept past its body would bypass the write lock.
    void check_open() const;

    AsyncDB& db_;
    std::shared_ptr<db_detail::Connection> conn_;
    int depth_ = 1;
    bool open_ = true;
};

// ------------------------------------------------------------------ templates

template <class Reader>
async_core::AsyncGenerator<std::vector<ReaderResult<Reader>>> AsyncDB::fetch_many_as(std::string sql, DbParams parameters,
                                                                                FetchOptions options, Reader reader) {
    return _stream(std::move(sql), std::move(parameters), options, std::move(reader), nullptr);
}

template <class Reader>
async_core::Task<std::vector<ReaderResult<Reader>>> AsyncDB::fetch_all_as(std::string sql, DbParams parameters,
                                                                     FetchOptions options, Reader reader) {
    return _collect(std::move(sql), std::move(parameters), options, std::move(reader), nullptr);
}

template <class Reader>
async_core::AsyncGenerator<std::vector<ReaderResult<Reader>>> AsyncDB::_stream(std::string sql, DbParams parameters,
                                                                          FetchOptions options, Reader reader,
                                                                          Transaction* tx) {
    using T = ReaderResult<Reader>;
    if (options.batch_size <= 0) throw std::invalid_argument("batch_size must be greater than 0");
    // Closes the cursor and frees the lock whichever way the stream ends (end,
    // error, cancel, or the consumer dropping it).
    db_detail::StreamLease lease = co_await _open_stream(sql, std::move(parameters), options.max_rows, tx);
    auto shared_reader = std::make_shared<Reader>(std::move(reader));
    const int batch_size = options.batch_size;
    // Outside a transaction the next batch is read while the consumer works on
    // this one: the statement reads one snapshot, so the timing changes nothing
    // it returns. Inside one, a batch is read when asked for (the body may
    // change rows in between).
    std::optional<async_core::Task<db_detail::Batch<T>>> ahead;
    std::vector<T> spent;
    while (true) {
        db_detail::Batch<T> batch;
        if (ahead) {
            batch = co_await async_core::cancellable(std::move(*ahead));
            ahead.reset();
        } else {
            if (tx) tx->check_open();
            // Named first: GCC 12 destroys a closure temporary inside a co_await expression twice.
            auto job = [state = lease.state(), shared_reader, batch_size, spent = std::move(spent)]() mutable {
                return db_detail::read_batch<T>(*state, batch_size, *shared_reader, spent);
            };
            batch = co_await async_core::run_on(lease.connection().executor(), std::move(job));
        }
        const bool over_limit = batch.over_limit;
        const bool done = batch.ended || batch.rows.empty();
        if (!tx && !done && !over_limit) {
            // Started outside the consumer's task: its one cancellable wait stays
            // its own; this read is awaited through cancellable() above.
            async_core::CurrentTaskScope outside(nullptr);
            ahead.emplace(db_detail::read_ahead<T>(lease.connection_ptr(), lease.state(), shared_reader, batch_size,
                                                   std::move(spent)));
        }
        if (!batch.rows.empty()) co_yield batch.rows;
        if (over_limit) throw std::runtime_error(_row_limit_message(*options.max_rows, sql));
        if (done) co_return;
        spent = std::move(batch.rows);  // what the consumer left of it goes back with the next request
    }
}

template <class Reader>
async_core::Task<std::vector<ReaderResult<Reader>>> AsyncDB::_collect(std::string sql, DbParams parameters,
                                                                 FetchOptions options, Reader reader, Transaction* tx) {
    std::vector<ReaderResult<Reader>> out;
    try {
        auto stream = _stream(sql, std::move(parameters), options, std::move(reader), tx);
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            auto& batch = *it;
            if (out.empty())
                out = std::move(batch);
            else
                out.insert(out.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            co_await ++it;
        }
    } catch (const std::exception& e) {
        _log_fetch_all_failure(sql, e);
        throw;
    }
    co_return out;
}
