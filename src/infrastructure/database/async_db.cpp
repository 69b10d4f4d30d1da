#include "src/infrastructure/database/async_db.h"

#include "src/core/logger_manager.h"
#include "src/infrastructure/database/schema.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const Logger kLog = get_logger("src.infrastructure.database.async_db");

constexpr const char* kClosedMessage = "Database connection is closed";

using async_core::OnCancel;
using async_core::run_on;

// Called by SQLite every few hundred virtual-machine steps on the connection's
// thread: a read whose awaiter was cancelled stops here instead of running to
// its end and keeping the connection busy.
int stop_withdrawn_job(void*) { return async_core::current_job_withdrawn() ? 1 : 0; }

// What every write meets once the store is known to be damaged.
SqliteError damaged_store_refusal() { return SqliteError(SQLITE_CORRUPT, "数据库文件已损坏，不再写入"); }

// ------------------------------------------------------------------ binding by column list

const QRegularExpression& insert_pattern() {
    static const QRegularExpression re(
        QStringLiteral(R"(\binsert\s+(?:or\s+replace\s+)?into\s+\w+\s*\((.*?)\)\s*values\b)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption |
            QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// The column list of an INSERT [OR REPLACE] INTO table (...) VALUES, if the statement has one.
std::optional<std::vector<std::string>> insert_columns(std::string_view sql) {
    QRegularExpressionMatch m =
        insert_pattern().match(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size())));
    if (!m.hasMatch()) return std::nullopt;
    auto is_quote = [](QChar c) { return c == u'`' || c == u'"' || c == u'[' || c == u']'; };
    std::vector<std::string> columns;
    for (QString piece : m.captured(1).split(u',')) {
        piece = piece.trimmed();
        if (piece.isEmpty()) continue;
        qsizetype begin = 0;
        qsizetype end = piece.size();
        while (begin < end && is_quote(piece[begin])) ++begin;
        while (end > begin && is_quote(piece[end - 1])) --end;
        columns.push_back(piece.mid(begin, end - begin).toStdString());
    }
    return columns;
}

PositionalParams bind_by_columns(const std::optional<std::vector<std::string>>& columns, const NamedParams& named) {
    PositionalParams out;
    if (!columns) {
        out.reserve(named.size());
        for (const auto& [name, value] : named) out.push_back(value);
        return out;
    }
    out.reserve(columns->size());
    for (const std::string& column : *columns) {
        const DbValue* v = named.find(column);
        if (!v) throw MissingParameterError("SQL参数缺失，无法绑定列: " + column);
        out.push_back(*v);
    }
    return out;
}

// A named set goes by the INSERT's column list when the statement has "?" and no ":".
bool binds_by_columns(const std::string& sql) {
    return sql.find('?') != std::string::npos && sql.find(':') == std::string::npos;
}

// ------------------------------------------------------------------ work on a connection's thread

void commit_or_rollback(SqliteDb& db) {
    std::exception_ptr commit_error;
    try {
        db.commit();
    } catch (const SqliteError&) {
        commit_error = std::current_exception();
    }
    if (!commit_error) return;
    // A failed COMMIT (a deferred foreign key, a busy database) can leave the
    // transaction open; nothing later may run inside it.
    db.rollback();
    std::rethrow_exception(commit_error);
}

// A write that starts a transaction of its own first ends one a failure left
// open on the connection (SQLite keeps a transaction open after some failed
// COMMITs and RELEASEs): inside it every later write would fail, or be
// committed together with the half-done one.
void end_leftover_transaction(SqliteDb& db) {
    if (db.autocommit()) return;
    kLog.error("数据库写连接上有未结束的事务，已回滚");
    db.rollback();
}

ExecResult run_statement(SqliteDb& db, const std::string& sql, const DbParams& params, bool commit) {
    if (commit) end_leftover_transaction(db);
    ExecResult result;
    {
        SqliteStatement st(db.get(), sql);
        st.bind(params);
        while (st.step()) result.rows.push_back(st.row().to_row());
        if (is_dml_statement(sql)) result.rowcount = sqlite3_changes64(db.get());
    }
    result.lastrowid = sqlite3_last_insert_rowid(db.get());
    if (commit) db.commit();
    return result;
}

ExecResult run_batch(SqliteDb& db, const std::string& sql, const std::vector<DbParams>& rows, bool own_transaction) {
    const bool dml = is_dml_statement(sql);
    ExecResult result;
    result.rowcount = dml ? 0 : -1;
    if (own_transaction) {
        end_leftover_transaction(db);
        db.exec("BEGIN IMMEDIATE");
    }
    try {
        SqliteStatement st(db.get(), sql);
        for (const DbParams& row : rows) {
            st.bind(row);
            while (st.step()) {
            }
            if (dml) result.rowcount += sqlite3_changes64(db.get());
            st.reset();
        }
    } catch (const std::exception&) {
        // Nothing of a failed batch is kept; a failing rollback reports its own error instead.
        if (own_transaction) db.rollback();
        throw;
    }
    result.lastrowid = sqlite3_last_insert_rowid(db.get());
    if (own_transaction) commit_or_rollback(db);
    return result;
}

struct ReportLine {
    std::string text;
    std::exception_ptr error;  // logged with its traceback when set
};

// Replays the rows one by one under a savepoint that is always rolled back,
// to name the first row that fails and, in it, the first value SQLite refuses.
// Without a connection only the row lengths are checked. Outside a
// transaction the replay runs in one of its own that is rolled back, never
// committed: releasing an outermost savepoint is a COMMIT, which on a full
// disk fails and leaves the transaction open.
std::vector<ReportLine> replay_rows(SqliteDb* db, const std::string& sql, const std::vector<DbParams>& rows) {
    std::vector<ReportLine> lines;
    struct OwnTransaction {
        SqliteDb* db = nullptr;
        ~OwnTransaction() {
            if (!db) return;
            try {
                db->rollback();
            } catch (const SqliteError& e) {
                kLog.error(std::string("批量执行SQL失败-回放事务回滚失败: ") + e.what());
            }
        }
    } own;
    try {
        if (db && db->autocommit()) {
            db->exec("BEGIN");
            own.db = db;
        }
        const auto expected = static_cast<size_t>(std::count(sql.begin(), sql.end(), '?'));
        for (size_t i = 0; i < rows.size(); ++i) {
            const PositionalParams values = rows[i].values();
            const std::string kinds = DbParams(values).kind_names();
            const std::string row_text = rows[i].repr();
            if (expected != 0 && values.size() != expected) {
                lines.push_back({"批量执行SQL失败-参数数量不匹配: row=" + std::to_string(i) + ", expected=" +
                                     std::to_string(expected) + ", actual=" + std::to_string(values.size()) +
                                     ", types=" + kinds + ", values=" + row_text,
                                 nullptr});
            }
            if (!db) break;

            std::exception_ptr row_error;
            std::string row_error_text;
            try {
                db->exec("SAVEPOINT ws_debug");
                SqliteStatement st(db->get(), sql);
                st.bind_positional(values);
                while (st.step()) {
                }
            } catch (const std::exception& e) {
                row_error = std::current_exception();
                row_error_text = e.what();
            }
            if (row_error) {
                try {
                    lines.push_back({"批量执行SQL失败-定位到失败行: row=" + std::to_string(i) + ", types=" + kinds +
                                         ", values=" + row_text + ", error=" + row_error_text,
                                     row_error});
                    SqliteStatement probe(db->get(), "SELECT ?");
                    for (size_t col = 0; col < values.size(); ++col) {
                        try {
                            probe.reset();
                            probe.bind_positional({values[col]});
                            while (probe.step()) {
                            }
                        } catch (const SqliteError& e) {
                            lines.push_back({"批量执行SQL失败-定位到失败列: row=" + std::to_string(i) +
                                                 ", col=" + std::to_string(col) + ", type=" + values[col].kind_name() +
                                                 ", value=" + values[col].repr() + ", error=" + e.what(),
                                             std::current_exception()});
                            break;
                        }
                    }
                } catch (const std::exception&) {
                    // The probe could not be set up: the row is named, the savepoint still closes below.
                }
            }
            try {
                db->exec("ROLLBACK TO ws_debug");
                db->exec("RELEASE ws_debug");
            } catch (const SqliteError&) {
                // No savepoint to close (its SAVEPOINT failed): the row's report above says why.
            }
            if (row_error) break;
        }
    } catch (const std::exception&) {
        // The replay only explains the failure; its own trouble ends it quietly.
    }
    return lines;
}

void log_report_line(const ReportLine& line) {
    if (!line.error) {
        kLog.error(line.text);
        return;
    }
    try {
        std::rethrow_exception(line.error);
    } catch (const std::exception&) {
        kLog.error(line.text, true);
    }
}

}  // namespace

// ------------------------------------------------------------------ life cycle

AsyncDB::AsyncDB(std::filesystem::path db_path) : db_path_(std::move(db_path)) {
    kLog.info("数据库引擎初始化: " + db_path_.string());
}

AsyncDB::AsyncDB(const QString& db_path) : AsyncDB(std::filesystem::path(db_path.toStdString())) {}

AsyncDB::~AsyncDB() = default;

db_detail::Connection::~Connection() {
    if (!db_) return;
    // std::function needs a copyable job: the handle goes through a shared pointer.
    auto handle = std::make_shared<std::unique_ptr<SqliteDb>>(std::move(db_));
    executor_.submit([handle] { handle->reset(); });
}

async_core::Task<AsyncDB::ConnectionPtr> AsyncDB::_open_connection(std::string role) {
    const bool write = role == "write";
    auto conn = std::make_shared<db_detail::Connection>(write ? "db-write" : "db-read");
    struct Opened {
        std::unique_ptr<SqliteDb> db;
        std::string journal_mode;
        bool newer = false;  // of a version this program does not know
    };
    // Jobs with captures are named before the co_await: GCC 12 destroys a closure
    // temporary inside a co_await expression twice.
    auto open_job = [path = db_path_.string(), write] {
        Opened o;
        o.db = SqliteDb::open(path, DEFAULT_BUSY_TIMEOUT_MS);
        o.db->exec(("PRAGMA busy_timeout = " + std::to_string(DEFAULT_BUSY_TIMEOUT_MS)).c_str());
        o.db->exec("PRAGMA foreign_keys = ON");
        o.db->exec("PRAGMA temp_store = MEMORY");
        o.db->exec("PRAGMA synchronous = NORMAL");
        // The writer's cache is never reset by another connection's commit, so
        // it keeps every page it wrote until it is full: on a program that runs
        // for weeks that is every new row. Writes append and update a few pages
        // at a time; the large cache serves the reads.
        o.db->exec(write ? "PRAGMA cache_size = -2000" : "PRAGMA cache_size = -20000");
        o.db->exec("PRAGMA wal_autocheckpoint = 1000");
        if (write) {
            // A store of a newer version is refused untouched (climb_schema):
            // switching its journal would already rewrite its header.
            SqliteStatement version(o.db->get(), "PRAGMA user_version");
            o.newer = version.step() && version.row().int64(0) > newest_schema_version();
        }
        if (write && !o.newer) {
            SqliteStatement st(o.db->get(), "PRAGMA journal_mode = WAL");
            o.journal_mode = st.step() ? std::string(st.row().text(0)) : "unknown";
        }
        o.db->commit();
        sqlite3_progress_handler(o.db->get(), 1000, &stop_withdrawn_job, nullptr);
        return o;
    };
    // Run to its end: an opened handle is adopted here, never dropped on this thread.
    Opened opened = co_await run_on(conn->executor(), std::move(open_job), OnCancel::RunToEnd);
    if (write && !opened.newer) {
        kLog.info("SQLite journal_mode: " + opened.journal_mode);
        if (opened.journal_mode != "wal")
            kLog.error("SQLite未能启用WAL日志模式(" + opened.journal_mode + ")，读取会阻塞写入: " + db_path_.string());
    }
    conn->adopt(std::move(opened.db));
    kLog.info("数据库" + role + "连接已建立");
    co_return conn;
}

async_core::Task<AsyncDB::ConnectionPtr> AsyncDB::_ensure_write_connection() {
    if (closed_) throw std::runtime_error(kClosedMessage);
    if (!write_conn_) write_conn_ = co_await _open_connection("write");
    co_return write_conn_;
}

async_core::Task<AsyncDB::ConnectionPtr> AsyncDB::_ensure_read_connection() {
    if (closed_) throw std::runtime_error(kClosedMessage);
    if (!read_conn_) read_conn_ = co_await _open_connection("read");
    co_return read_conn_;
}

async_core::Task<> AsyncDB::_open_write_connection_first() {
    // The write connection switches the file to write-ahead logging. A read
    // opened on a file still in rollback-journal mode would block every write.
    if (write_conn_ || closed_) co_return;
    auto guard = co_await write_lock_.lock();
    if (!write_conn_ && !closed_) co_await _ensure_write_connection();
}

// ------------------------------------------------------------------ misuse

bool AsyncDB::_owns_transaction() const { return active_tx_ && active_tx_->owner.get() == async_core::current_task(); }

bool AsyncDB::_owns_read_stream() const {
    return read_stream_owner_ && read_stream_owner_.get() == async_core::current_task();
}

void AsyncDB::_refuse_own_waits(const char* operation, bool write, bool read) const {
    if (write && _owns_transaction()) {
        throw std::logic_error(std::string(operation) +
                               " inside this task's own transaction would wait for that transaction forever; "
                               "use the transaction's handle");
    }
    if (read && _owns_read_stream()) {
        throw std::logic_error(std::string(operation) +
                               " while this task's own stream holds the read lock would wait for that stream "
                               "forever; finish or drop the stream first");
    }
}

// ------------------------------------------------------------------ connect and close

async_core::Task<> AsyncDB::connect() {
    _refuse_own_waits("connect()", true, true);
    {
        auto guard = co_await write_lock_.lock();
        closed_ = false;
        co_await _ensure_write_connection();
    }
    auto guard = co_await read_lock_.lock();
    co_await _ensure_read_connection();
}

async_core::Task<> AsyncDB::close() {
    _refuse_own_waits("close()", true, true);
    auto write_guard = co_await write_lock_.lock();
    auto read_guard = co_await read_lock_.lock();
    closed_ = true;
    // Moved out: both members are empty from here on, whatever the closing does.
    const std::pair<ConnectionPtr, std::string> connections[] = {{std::move(read_conn_), "数据库读连接已关闭"},
                                                                 {std::move(write_conn_), "数据库写连接已关闭"}};
    std::exception_ptr error;  // the first failure
    for (const auto& closing : connections) {
        if (!closing.first) continue;
        try {
            auto close_job = [db = closing.first->db()] { db->close(); };
            co_await run_on(closing.first->executor(), std::move(close_job), OnCancel::RunToEnd);
            kLog.info(closing.second);
        } catch (const std::exception&) {
            if (!error) error = std::current_exception();
        }
    }
    read_guard.unlock();
    write_guard.unlock();
    if (error) std::rethrow_exception(error);
}

async_core::Task<> AsyncDB::run_scoped(std::function<async_core::Task<>(AsyncDB&)> body) {
    co_await connect();
    std::exception_ptr error;
    try {
        co_await body(*this);
    } catch (...) {
        error = std::current_exception();  // rethrown once the connections are closed
    }
    co_await close();
    if (error) std::rethrow_exception(error);
}

async_core::Task<> AsyncDB::init_tables() {
    co_await climb_schema(*this);
    kLog.info("数据库表初始化完成");
}

// ------------------------------------------------------------------ transactions

async_core::Task<> AsyncDB::transaction(TransactionBody body) {
    if (_owns_transaction()) {
        // The owner entering again: a nested scope of its open transaction.
        Transaction nested(this, active_tx_);
        co_await nested.transaction(std::move(body));
        co_return;
    }
    auto guard = co_await write_lock_.lock();
    ConnectionPtr conn = co_await _ensure_write_connection();
    auto state = std::make_shared<db_detail::TransactionState>(conn, async_core::current_task_ptr());
    active_tx_ = state;
    // Declared after the guard, so ownership ends before the lock is freed.
    struct OwnershipEnd {
        AsyncDB* db;
        TransactionRef state;
        ~OwnershipEnd() {
            state->open = false;
            if (db->active_tx_ == state) db->active_tx_.reset();
        }
    } ownership_end{this, state};

    Transaction tx(this, state);
    SqliteDb* db = conn->db();
    std::exception_ptr error;
    try {
        _refuse_writes_if_damaged();
        auto begin = [db] {
            end_leftover_transaction(*db);
            db->exec("BEGIN IMMEDIATE");
        };
        try {
            co_await run_on(conn->executor(), std::move(begin));
        } catch (const std::exception& e) {
            _note_failure(e, true);  // the body's own statements report theirs
            throw;
        }
        co_await body(tx);
    } catch (...) {
        // A failure and a cancellation alike: the transaction is undone below,
        // before the lock goes, and the same error is raised again.
        error = std::current_exception();
    }
    state->open = false;

    // The commit and the rollback run to their end whatever happens to the
    // task: their outcome is the transaction's, and a cancel that lands on
    // them is raised at the caller's next wait.
    if (!error) {
        std::exception_ptr commit_error;
        try {
            // Damage found while the body ran: what it wrote before is not committed either.
            auto commit = [db, ended = state->ended_by_sqlite, damaged = damaged_] {
                if (damaged) {
                    db->rollback();
                    throw damaged_store_refusal();
                }
                if (ended->load() || db->autocommit()) {
                    db->rollback();  // a transaction the body began again is not committed either
                    throw SqliteError(SQLITE_ABORT_ROLLBACK, db_detail::kRolledBackBySqlite);
                }
                commit_or_rollback(*db);
            };
            co_await run_on(conn->executor(), std::move(commit), OnCancel::RunToEnd);
        } catch (const std::exception& e) {
            commit_error = std::current_exception();
            _note_failure(e, true);
        }
        if (commit_error) {
            kLog.debug("数据库事务已回滚");
            std::rethrow_exception(commit_error);
        }
        kLog.debug("数据库事务已提交");
        _note_write_done();
        co_return;
    }

    try {
        auto rollback = [db] { db->rollback(); };
        co_await run_on(conn->executor(), std::move(rollback), OnCancel::RunToEnd);
        kLog.debug("数据库事务已回滚");
    } catch (const std::exception&) {
        error = std::current_exception();  // the rollback's own failure is the one reported
    }
    std::rethrow_exception(error);
}

async_core::Task<> Transaction::transaction(TransactionBody body) {
    state_->check_open();
    db_detail::TransactionRef state = state_;  // the body may outlive this handle
    ++state->depth;
    try {
        co_await body(*this);
    } catch (...) {
        --state->depth;
        throw;
    }
    --state->depth;
}

async_core::Task<ExecResult> Transaction::execute(std::string sql, DbParams parameters) {
    return db_->_execute(std::move(sql), std::move(parameters), state_);
}

async_core::Task<ExecResult> Transaction::execute_many(std::string sql, std::vector<DbParams> parameters) {
    return db_->_execute_many(std::move(sql), std::move(parameters), state_);
}

async_core::Task<ExecResult> Transaction::execute_many_built(std::string sql, AsyncDB::RowMaker make_rows) {
    return db_->_execute_many(std::move(sql), {}, state_, std::move(make_rows));
}

async_core::Task<std::optional<Row>> Transaction::fetch_one(std::string sql, DbParams parameters) {
    return db_->_fetch_one(std::move(sql), std::move(parameters), state_);
}

async_core::Task<std::vector<Row>> Transaction::fetch_all(std::string sql, DbParams parameters, FetchOptions options) {
    return db_->_collect(std::move(sql), std::move(parameters), options, db_detail::RowMapper{}, state_);
}

async_core::AsyncGenerator<std::vector<Row>> Transaction::fetch_many(std::string sql, DbParams parameters,
                                                                     FetchOptions options) {
    return db_->_stream(std::move(sql), std::move(parameters), options, db_detail::RowMapper{}, state_,
                        AsyncDB::StreamUse::Consumer);
}

// ------------------------------------------------------------------ statements

PositionalParams AsyncDB::_dict_to_qmark_tuple(std::string_view sql, const NamedParams& parameters) {
    return bind_by_columns(insert_columns(sql), parameters);
}

async_core::Task<ExecResult> AsyncDB::execute(std::string sql, DbParams parameters) {
    return _execute(std::move(sql), std::move(parameters), nullptr);
}

async_core::Task<ExecResult> AsyncDB::_execute(std::string sql, DbParams parameters, TransactionRef tx) {
    try {
        if (!tx) _refuse_own_waits("execute()", true, false);
        DbParams bound = parameters.is_named() && binds_by_columns(sql)
                             ? DbParams(_dict_to_qmark_tuple(sql, *parameters.named()))
                             : std::move(parameters);
        if (tx) {
            tx->check_open();
            _refuse_writes_if_damaged();
            SqliteDb* db = tx->conn->db();
            auto job = [db, ended = tx->ended_by_sqlite, sql, bound = std::move(bound)] {
                return db_detail::inside_transaction(*db, *ended,
                                                     [&] { return run_statement(*db, sql, bound, false); });
            };
            co_return co_await run_on(tx->conn->executor(), std::move(job));
        }
        auto guard = co_await write_lock_.lock();
        _refuse_writes_if_damaged();
        ConnectionPtr conn = co_await _ensure_write_connection();
        SqliteDb* db = conn->db();
        auto job = [db, sql, bound = std::move(bound)] { return run_statement(*db, sql, bound, true); };
        // Once handed over, a write runs and commits even if its caller is cancelled,
        // and the caller learns that it did.
        ExecResult result = co_await run_on(conn->executor(), std::move(job), OnCancel::RunToEnd);
        _note_write_done();
        co_return result;
    } catch (const std::exception& e) {
        _note_failure(e, true);
        kLog.error("执行SQL失败: " + sql + ", 错误: " + e.what(), true);
        throw;
    }
}

async_core::Task<ExecResult> AsyncDB::execute_many(std::string sql, std::vector<DbParams> parameters) {
    return _execute_many(std::move(sql), std::move(parameters), nullptr);
}

async_core::Task<ExecResult> AsyncDB::execute_many_built(std::string sql, RowMaker make_rows) {
    return _execute_many(std::move(sql), {}, nullptr, std::move(make_rows));
}

async_core::Task<ExecResult> AsyncDB::_execute_many(std::string sql, std::vector<DbParams> parameters,
                                                    TransactionRef tx, RowMaker make_rows) {
    if (!tx) {
        // Refused before anything else: the failure report below would wait for the lock too.
        try {
            _refuse_own_waits("execute_many()", true, false);
        } catch (const std::exception& e) {
            kLog.error("批量执行SQL失败: " + sql + ", 错误: " + e.what(), true);
            throw;
        }
    }
    if (damaged_) {
        // Refused whole: there is no failing row to name.
        const SqliteError refused = damaged_store_refusal();
        kLog.error("批量执行SQL失败: " + sql + ", 错误: " + refused.what());
        throw refused;
    }
    std::optional<DbParams> first_row;
    if (!parameters.empty()) first_row = parameters.front();
    const bool by_columns = binds_by_columns(sql);
    auto rows = std::make_shared<std::vector<DbParams>>();
    async_core::AsyncMutex::Guard guard;
    std::exception_ptr error;
    try {
        // Every row before any lock; after a failure here the report replays the rows done so far.
        rows->reserve(parameters.size());
        std::optional<std::optional<std::vector<std::string>>> columns;
        for (DbParams& row : parameters) {
            if (by_columns && row.is_named()) {
                if (!columns) columns = insert_columns(sql);
                rows->push_back(DbParams(bind_by_columns(*columns, *row.named())));
            } else {
                rows->push_back(std::move(row));
            }
        }
        // Made rows are written into `rows` on the connection's thread, read
        // here only after the job has ended.
        ExecResult result;
        if (tx) {
            tx->check_open();
            SqliteDb* db = tx->conn->db();
            auto job = [db, ended = tx->ended_by_sqlite, sql, rows, make = std::move(make_rows)] {
                return db_detail::inside_transaction(*db, *ended, [&] {
                    if (make) *rows = make();
                    return run_batch(*db, sql, *rows, false);
                });
            };
            result = co_await run_on(tx->conn->executor(), std::move(job), OnCancel::RunToEnd);
        } else {
            guard = co_await write_lock_.lock();
            _refuse_writes_if_damaged();
            ConnectionPtr conn = co_await _ensure_write_connection();
            SqliteDb* db = conn->db();
            auto job = [db, sql, rows, make = std::move(make_rows)] {
                if (make) *rows = make();
                return run_batch(*db, sql, *rows, true);
            };
            result = co_await run_on(conn->executor(), std::move(job), OnCancel::RunToEnd);
            _note_write_done();
        }
        kLog.debug("批量执行SQL成功，影响行数: " + std::to_string(result.rowcount));
        co_return result;
    } catch (const std::exception& e) {
        error = std::current_exception();
        _note_failure(e, true);
        kLog.error("批量执行SQL失败: " + sql + ", 错误: " + e.what(), true);
    }

    // The replay holds the write lock (ours, or the transaction's), so no other
    // statement lands inside its savepoints.
    if (!tx && write_conn_ && !guard.owns_lock()) guard = co_await write_lock_.lock();
    // A transaction SQLite has ended takes no replay: its savepoints would run in autocommit.
    ConnectionPtr conn = tx ? (tx->open && !tx->ended_by_sqlite->load() ? tx->conn : nullptr) : write_conn_;
    co_await _replay_batch(sql, rows, conn);
    guard.unlock();
    if (!first_row && !rows->empty()) first_row = rows->front();

    if (first_row) {
        try {
            DbParams again = by_columns && first_row->is_named()
                                 ? DbParams(_dict_to_qmark_tuple(sql, *first_row->named()))
                                 : *first_row;
            kLog.error("批量执行SQL失败-首条参数类型: " + again.kind_names());
            kLog.error("批量执行SQL失败-首条参数值: " + again.repr());
        } catch (const std::exception&) {
            kLog.error("批量执行SQL失败-无法输出首条参数信息", true);
        }
    }
    std::rethrow_exception(error);
}

async_core::Task<> AsyncDB::_replay_batch(std::string sql, std::shared_ptr<const std::vector<DbParams>> rows,
                                          ConnectionPtr conn) {
    std::vector<ReportLine> lines;
    if (conn && conn->db() && conn->db()->is_open()) {
        SqliteDb* db = conn->db();
        auto job = [db, sql, rows] { return replay_rows(db, sql, *rows); };
        // Never stopped half-way: its savepoint must be closed again.
        lines = co_await run_on(conn->executor(), std::move(job), OnCancel::RunToEnd);
    } else {
        lines = replay_rows(nullptr, sql, *rows);
    }
    for (const ReportLine& line : lines) log_report_line(line);
}

// ------------------------------------------------------------------ reads

async_core::Task<std::optional<Row>> AsyncDB::fetch_one(std::string sql, DbParams parameters) {
    return _fetch_one(std::move(sql), std::move(parameters), nullptr);
}

async_core::Task<std::optional<Row>> AsyncDB::_fetch_one(std::string sql, DbParams parameters, TransactionRef tx) {
    try {
        async_core::AsyncMutex::Guard guard;
        ConnectionPtr conn;
        if (tx) {
            tx->check_open();
            conn = tx->conn;
        } else {
            _refuse_own_waits("fetch_one()", false, true);
            co_await _open_write_connection_first();
            guard = co_await read_lock_.lock();
            conn = co_await _ensure_read_connection();
        }
        SqliteDb* db = conn->db();
        auto ended = tx ? tx->ended_by_sqlite : nullptr;
        auto job = [db, ended, sql, params = std::move(parameters)]() -> std::optional<Row> {
            auto read = [&]() -> std::optional<Row> {
                SqliteStatement st(db->get(), sql);
                st.bind(params);
                if (!st.step()) return std::nullopt;
                return st.row().to_row();
            };
            return ended ? db_detail::inside_transaction(*db, *ended, read) : read();
        };
        co_return co_await run_on(conn->executor(), std::move(job));
    } catch (const std::exception& e) {
        _note_failure(e, false);
        kLog.error("查询单条记录失败: " + sql + ", 错误: " + e.what(), true);
        throw;
    }
}

async_core::Task<std::vector<Row>> AsyncDB::fetch_all(std::string sql, DbParams parameters, FetchOptions options) {
    return _collect(std::move(sql), std::move(parameters), options, db_detail::RowMapper{}, nullptr);
}

async_core::AsyncGenerator<std::vector<Row>> AsyncDB::fetch_many(std::string sql, DbParams parameters,
                                                                 FetchOptions options) {
    return _stream(std::move(sql), std::move(parameters), options, db_detail::RowMapper{}, nullptr,
                   StreamUse::Consumer);
}

async_core::Task<db_detail::StreamLease> AsyncDB::_open_stream(std::string sql, DbParams parameters,
                                                               std::optional<std::int64_t> max_rows, TransactionRef tx,
                                                               StreamUse use,
                                                               std::optional<async_core::JobFuture<void>>* prepared) {
    db_detail::OwnedGuard guard;
    ConnectionPtr conn;
    if (tx) {
        tx->check_open();
        conn = tx->conn;
    } else {
        _refuse_own_waits(use == StreamUse::Consumer ? "fetch_many()" : "fetch_all()", false, true);
        co_await _open_write_connection_first();
        auto lock = co_await read_lock_.lock();
        // A stream handed to its consumer holds the lock across the consumer's
        // own awaits: the consumer's task is recorded as holding it.
        guard = db_detail::OwnedGuard(std::move(lock), use == StreamUse::Consumer ? &read_stream_owner_ : nullptr,
                                      async_core::current_task_ptr());
        conn = co_await _ensure_read_connection();
    }
    auto state = std::make_shared<db_detail::StreamState>();
    state->params = std::move(parameters);
    state->max_rows = max_rows;
    db_detail::StreamLease lease(std::move(guard), conn, state);
    SqliteDb* db = conn->db();
    // Prepared into a local first: a statement that fails to bind is finalised
    // here, on the connection's thread.
    auto ended = tx ? tx->ended_by_sqlite : nullptr;
    auto job = [db, ended, state = std::move(state), sql] {
        auto prepare = [&] {
            SqliteStatement stmt(db->get(), sql);
            stmt.bind(state->params);
            state->stmt = std::move(stmt);
        };
        if (ended)
            db_detail::inside_transaction(*db, *ended, prepare);
        else
            prepare();
    };
    if (prepared && !tx)
        prepared->emplace(async_core::submit(conn->executor(), std::move(job)));
    else
        co_await run_on(conn->executor(), std::move(job));
    co_return std::move(lease);
}

std::string AsyncDB::_row_limit_message(std::int64_t max_rows, const std::string& sql) {
    QString text = QString::fromStdString(sql).trimmed();
    const QList<uint> code_points = text.toUcs4();
    if (code_points.size() > 160)
        text = QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), 160);
    return "fetch_all超过最大行数限制: max_rows=" + std::to_string(max_rows) + ", sql=" + text.toStdString();
}

void AsyncDB::_note_failure(const std::exception& error, bool write) {
    const auto* sqlite = dynamic_cast<const SqliteError*>(&error);
    if (!sqlite) return;
    const std::optional<StoreFault> fault = store_fault_of(sqlite->code(), QString::fromStdString(db_path_.string()));
    if (!fault) return;
    if (fault->kind == StoreFault::Kind::Damaged) {
        _stop_writing_damaged_store();
    } else if (write) {
        write_fault_ = fault->kind;
    }
    if (fault_watch_.failed) fault_watch_.failed(*fault, write);
}

void AsyncDB::_stop_writing_damaged_store() {
    if (damaged_) return;
    damaged_ = true;
    kLog.error("数据库文件已损坏，此后不再写入: " + db_path_.string());
}

void AsyncDB::_refuse_writes_if_damaged() const {
    if (damaged_) throw damaged_store_refusal();
}

void AsyncDB::_note_write_done() {
    if (!write_fault_) return;
    // A full disk still takes the odd write that fits in room already held:
    // the spell ends only once the disk has room again.
    if (*write_fault_ == StoreFault::Kind::Full && path_facts(QString::fromStdString(db_path_.string())).disk_full())
        return;
    write_fault_.reset();
    if (fault_watch_.writes_again) fault_watch_.writes_again();
}

void AsyncDB::_log_fetch_all_failure(const std::string& sql, const std::exception& error) {
    kLog.error("查询多条记录失败: " + sql + ", 错误: " + error.what(), true);
}
