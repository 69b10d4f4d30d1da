#pragma once

// The engine's machinery: a connection and its thread, the state of an open
// transaction, the cursor of a stream and what a stream holds while open.
// Everything SQLite is touched on its connection's thread only.

#include "src/infrastructure/async_core/jobs.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/database/db_value.h"
#include "src/infrastructure/database/sqlite_handle.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace db_detail {

// One SQLite connection and the thread it runs on.
class Connection {
public:
    explicit Connection(std::string thread_name) : executor_(std::move(thread_name)) {}
    // Closes the handle on the connection's own thread, then joins it.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    async_core::SerialExecutor& executor() { return executor_; }
    SqliteDb* db() const { return db_.get(); }
    void adopt(std::unique_ptr<SqliteDb> db) { db_ = std::move(db); }

private:
    std::unique_ptr<SqliteDb> db_;
    async_core::SerialExecutor executor_;
};

using ConnectionPtr = std::shared_ptr<Connection>;

// An open transaction, shared by its handles: it outlives the body, so a
// handle (or a stream) used after the body ends finds it closed.
struct TransactionState {
    TransactionState(ConnectionPtr c, async_core::TaskStatePtr o) : conn(std::move(c)), owner(std::move(o)) {}
    void check_open() const {
        if (!open) throw std::logic_error("Transaction is no longer open");
    }

    ConnectionPtr conn;
    async_core::TaskStatePtr owner;  // the task whose body runs it
    int depth = 1;
    bool open = true;
    // Set on the connection's thread once SQLite was seen to have ended the
    // transaction by itself; shared with the jobs, which must not hold the state.
    std::shared_ptr<std::atomic<bool>> ended_by_sqlite = std::make_shared<std::atomic<bool>>(false);
};

using TransactionRef = std::shared_ptr<TransactionState>;

inline constexpr const char* kRolledBackBySqlite = "transaction was rolled back by SQLite";

// Runs one statement of a transaction's body on the connection's thread.
// SQLite ends a transaction by itself after some failures (an interrupted
// write, a ROLLBACK conflict clause, FULL, IOERR, BUSY or NOMEM at some
// points); a body that goes on must not store its later statements one by one
// in autocommit, so once the transaction is gone every statement fails.
template <class F>
decltype(auto) inside_transaction(SqliteDb& db, std::atomic<bool>& ended, F&& run) {
    if (ended.load() || db.autocommit()) {
        ended = true;
        throw SqliteError(SQLITE_ABORT_ROLLBACK, kRolledBackBySqlite);
    }
    struct Watch {
        SqliteDb& db;
        std::atomic<bool>& ended;
        ~Watch() {
            if (db.is_open() && db.autocommit()) ended = true;
        }
    } watch{db, ended};
    return std::forward<F>(run)();
}

// A lock held for the task that drives it (a stream's consumer): while it is
// held, that task is recorded in `slot`, so the task's own wait for the same
// lock can be refused instead of hanging.
class OwnedGuard {
public:
    OwnedGuard() = default;
    OwnedGuard(async_core::AsyncMutex::Guard guard, async_core::TaskStatePtr* slot, async_core::TaskStatePtr owner)
        : guard_(std::move(guard)), slot_(slot) {
        if (slot_) *slot_ = std::move(owner);
    }
    OwnedGuard(OwnedGuard&& o) noexcept : guard_(std::move(o.guard_)), slot_(std::exchange(o.slot_, nullptr)) {}
    OwnedGuard& operator=(OwnedGuard&& o) noexcept {
        if (this != &o) {
            unlock();
            guard_ = std::move(o.guard_);
            slot_ = std::exchange(o.slot_, nullptr);
        }
        return *this;
    }
    ~OwnedGuard() { unlock(); }
    void unlock() {
        if (slot_) std::exchange(slot_, nullptr)->reset();
        guard_.unlock();
    }

private:
    async_core::AsyncMutex::Guard guard_;
    async_core::TaskStatePtr* slot_ = nullptr;
};

// The cursor of one stream. Created, used and destroyed on its connection's thread.
struct StreamState {
    SqliteStatement stmt;
    DbParams params;  // bound without copying: lives as long as the statement
    std::int64_t fetched = 0;
    std::optional<std::int64_t> max_rows;
};

// What an open stream holds: its cursor, its connection and (outside a
// transaction) the read lock. Letting go closes the cursor on its thread
// first, then frees the lock.
class StreamLease {
public:
    StreamLease(OwnedGuard guard, ConnectionPtr conn, std::shared_ptr<StreamState> state)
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
    const std::shared_ptr<StreamState>& state() const { return state_; }

private:
    OwnedGuard guard_;
    ConnectionPtr conn_;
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
    try {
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
    } catch (...) {
        // A batch already queued behind this one must not start the statement over.
        st.stmt.finalize();
        throw;
    }
    if (out.ended || out.over_limit) st.stmt.finalize();
    return out;
}

// The job that reads one batch. It owns its share of the cursor and the
// reader, so whichever of it and the stream lets go last does so on the
// connection's thread.
template <class T, class Reader>
auto batch_job(std::shared_ptr<StreamState> state, std::shared_ptr<Reader> reader, int batch_size,
               std::vector<T> spent) {
    return [state = std::move(state), reader = std::move(reader), batch_size, spent = std::move(spent)]() mutable {
        return read_batch<T>(*state, batch_size, *reader, spent);
    };
}

struct RowMapper {
    Row operator()(const RowView& r) const { return r.to_row(); }
};

}  // namespace db_detail
