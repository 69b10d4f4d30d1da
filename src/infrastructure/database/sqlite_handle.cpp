/*
 * Wraps SQLite's C handles so that connections and prepared statements are closed with their
 * objects and failures are raised as SqliteError. A statement is prepared from a connection's raw
 * handle, given its values by bind, then stepped, and row() gives a view of the row it stands on;
 * to_row copies that row out. Views and bound text or blobs borrow memory, so the order of calls
 * and the lifetime of the values matter. Connections and statements are checked in debug builds
 * against the thread that owns them. A closed connection or an empty statement is held as a null
 * pointer, which the methods test for before they use it.
 */
#include "src/infrastructure/database/sqlite_handle.h"

#include <QDir>
#include <QFileInfo>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace {

// Aborts rather than throws, since destructors reach it too. With NDEBUG defined the check
// compiles to nothing.
[[maybe_unused]] void require_thread(std::thread::id owner, const char* what) {
#ifndef NDEBUG
    if (owner != std::this_thread::get_id()) {
        std::fprintf(stderr, "SQLite %s used off the thread of its connection\n", what);
        std::abort();
    }
#else
    (void)owner;
    (void)what;
#endif
}

// Skips white space, ';' and comments; returns the rest.
std::string_view skip_filler(std::string_view s) {
    while (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s.front());
        if (std::isspace(c) || c == ';') {
            s.remove_prefix(1);
        } else if (s.starts_with("--")) {
            // A line comment without a newline runs to the end of the text, so nothing is left
            // after it.
            size_t nl = s.find('\n');
            s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
        } else if (s.starts_with("/*")) {
            size_t end = s.find("*/", 2);
            s = end == std::string_view::npos ? std::string_view() : s.substr(end + 2);
        } else {
            break;
        }
    }
    return s;
}

}  // namespace

// ------------------------------------------------------------------ SqliteDb

std::unique_ptr<SqliteDb> SqliteDb::open(const std::string& path, int busy_timeout_ms) {
    sqlite3* raw = nullptr;
    // One thread uses a connection at a time, so SQLite's own connection mutex is not needed.
    int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails. Its message is copied before the
        // handle is closed, and without a handle only the code's general text is available.
        std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        sqlite3_close_v2(raw);
        QFileInfo file(QString::fromStdString(path));
        message += ": " + file.absoluteFilePath().toStdString();
        QFileInfo folder(file.absolutePath());
        if (!folder.exists())
            message += " (the folder does not exist)";
        else if (!folder.isWritable())
            message += " (the folder is not writable)";
        throw SqliteError(rc, message);
    }
    auto db = std::unique_ptr<SqliteDb>(new SqliteDb(raw));
    sqlite3_extended_result_codes(raw, 1);
    // A locked database is retried for up to this many milliseconds before a call fails as busy.
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    return db;
}

SqliteDb::~SqliteDb() {
    if (!db_) return;
    check_thread("connection closed");
    sqlite3_close_v2(db_);
}

void SqliteDb::check_thread(const char* what) const { require_thread(owner_, what); }

// The text belongs to the connection's latest failed call, so this must run before another SQLite
// call replaces it.
void SqliteDb::throw_error(int rc) const { throw SqliteError(rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)); }

void SqliteDb::exec(const char* sql) {
    if (!db_) throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    check_thread("connection");
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message is SQLite's own allocation: it is copied first and then released with
        // sqlite3_free.
        std::string message = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqliteError(rc, message);
    }
}

void SqliteDb::commit() {
    // COMMIT outside a transaction is an error in SQLite, so with none open, or on a closed
    // connection, this does nothing.
    if (db_ && !autocommit()) exec("COMMIT");
}

void SqliteDb::rollback() {
    if (db_ && !autocommit()) exec("ROLLBACK");
}

void SqliteDb::close() {
    if (!db_) return;
    check_thread("connection closed");
    // The member is cleared before closing, so a second close or the destructor finds null and the
    // handle is not closed twice.
    sqlite3* db = std::exchange(db_, nullptr);
    // v2: statements still open (a stream not yet closed) keep the handle until they are finalised.
    int rc = sqlite3_close_v2(db);
    if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errstr(rc));
}

// ------------------------------------------------------------------ SqliteStatement

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db), owner_(std::this_thread::get_id()) {
    if (!db) throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    const char* tail = nullptr;
    // Compiles the first statement only and points tail behind it. Text holding nothing but blanks
    // or comments succeeds with a null stmt_, which then takes no parameters and yields no rows.
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        finalize();
        throw SqliteError(rc, message);
    }
    if (tail) {
        std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
        // "SELECT 1; -- done" leaves only filler and passes, while "SELECT 1; SELECT 2" leaves a
        // second statement and is refused.
        if (!skip_filler(rest).empty()) {
            // The destructor does not run when a constructor throws, so the statement is released
            // here by hand.
            finalize();
            throw SqliteError(SQLITE_MISUSE, "You can only execute one statement at a time.");
        }
    }
}

SqliteStatement::~SqliteStatement() { finalize(); }

// The source is left with a null statement, so only one object finalises it. The owning thread
// moves along unchanged: moving a statement does not hand it to another thread.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      columns_(std::move(other.columns_)),
      owner_(other.owner_) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        // Releases the statement held so far, which would otherwise leak once its pointer is
        // overwritten.
        finalize();
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        columns_ = std::move(other.columns_);
        owner_ = other.owner_;
    }
    return *this;
}

void SqliteStatement::check_thread(const char* what) const { require_thread(owner_, what); }

void SqliteStatement::finalize() {
    if (!stmt_) return;
    check_thread("statement finalised");
    sqlite3_finalize(std::exchange(stmt_, nullptr));
}

// A statement already stepped needs reset() first, because SQLite refuses new values while it is
// running.
void SqliteStatement::bind(const DbParams& params) {
    if (stmt_) check_thread("statement bound");
    if (const auto* p = params.positional())
        bind_positional(*p);
    else
        bind_named(*params.named());
}

void SqliteStatement::bind_positional(const PositionalParams& values) {
    int expected = stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0;
    if (static_cast<size_t>(expected) != values.size()) {
        throw SqliteError(SQLITE_RANGE, "Incorrect number of bindings supplied. The current statement uses " +
                                            std::to_string(expected) + ", and there are " +
                                            std::to_string(values.size()) + " supplied.");
    }
    // SQLite counts parameters from 1 and the vector from 0: values[0] goes to parameter 1.
    for (int i = 0; i < expected; ++i) bind_value(i + 1, values[static_cast<size_t>(i)]);
}

void SqliteStatement::bind_named(const NamedParams& values) {
    int count = stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0;
    // Walks the statement's parameters, not the supplied names, so surplus names are ignored and a
    // name used twice in the SQL is bound once.
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(stmt_, i);
        if (!name) {
            throw SqliteError(SQLITE_RANGE, "Binding " + std::to_string(i) +
                                                " has no name, but you supplied a dictionary (which has only names).");
        }
        const DbValue* v = values.find(name + 1);  // without the ':', '@' or '$'
        if (!v) {
            throw SqliteError(SQLITE_RANGE,
                              std::string("You did not supply a value for binding parameter :") + (name + 1) + ".");
        }
        bind_value(i, *v);
    }
}

void SqliteStatement::bind_value(int index, const DbValue& value) {
    int rc = SQLITE_OK;
    switch (value.kind()) {
        case DbKind::Null:
            rc = sqlite3_bind_null(stmt_, index);
            break;
        case DbKind::Integer:
            rc = sqlite3_bind_int64(stmt_, index, value.as_int());
            break;
        case DbKind::Real:
            rc = sqlite3_bind_double(stmt_, index, value.as_double());
            break;
        case DbKind::Text: {
            const std::string& s = value.as_text();
            // SQLITE_STATIC makes SQLite keep the pointer without copying, so the caller's
            // parameters must stay alive and unchanged until the statement is done with them or
            // bound anew. The same holds for blobs below.
            rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
            break;
        }
        case DbKind::Blob: {
            const QByteArray& b = value.as_blob();
            // SQLite binds NULL when given a null blob pointer; a zero-length zeroblob keeps an
            // empty value distinct from NULL whatever the array's pointer is.
            rc = b.isEmpty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                             : sqlite3_bind_blob64(stmt_, index, b.constData(), static_cast<sqlite3_uint64>(b.size()),
                                                   SQLITE_STATIC);
            break;
        }
    }
    if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(db_));
}

bool SqliteStatement::step() {
    if (!stmt_) return false;
    check_thread("statement stepped");
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Copied before the reset, which ends the failed run and lets go of the locks it may hold.
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw SqliteError(rc, message);
}

void SqliteStatement::reset() {
    if (!stmt_) return;
    check_thread("statement reset");
    sqlite3_reset(stmt_);
}

const std::shared_ptr<const RowColumns>& SqliteStatement::columns() {
    // Built once and then shared by the rows of this statement.
    if (!columns_) {
        auto cols = std::make_shared<RowColumns>();
        int n = stmt_ ? sqlite3_column_count(stmt_) : 0;
        std::unordered_set<std::string> seen;
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(stmt_, i);
            std::string s = name ? name : "";
            // The first column of a name wins. For "SELECT a, b, a" the names are a and b and the
            // sources 0 and 1; the third column is left out of copied rows.
            if (!seen.insert(s).second) continue;
            cols->names.push_back(std::move(s));
            cols->source.push_back(i);
        }
        columns_ = std::move(cols);
    }
    return columns_;
}

RowView SqliteStatement::row() {
    // Fills columns_ first, as the view keeps its address and to_row reads through it. The view is
    // therefore tied to this statement object staying in place.
    columns();
    return RowView(stmt_, &columns_);
}

// ------------------------------------------------------------------ RowView

std::string_view RowView::column_name(int i) const {
    // The returned view points into SQLite's memory and must not outlive the statement.
    const char* name = sqlite3_column_name(stmt_, i);
    return name ? std::string_view(name) : std::string_view();
}

DbKind RowView::kind(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            return DbKind::Integer;
        case SQLITE_FLOAT:
            return DbKind::Real;
        case SQLITE_TEXT:
            return DbKind::Text;
        case SQLITE_BLOB:
            return DbKind::Blob;
        default:
            return DbKind::Null;
    }
}

QByteArray RowView::blob(int i) const {
    // The pointer is fetched before the size, the order SQLite advises, since fetching may convert
    // the value and change its length. A zero-length blob comes back as a null pointer and gives
    // an empty array.
    const void* p = sqlite3_column_blob(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? QByteArray(static_cast<const char*>(p), n) : QByteArray();
}

DbValue RowView::value(int i) const {
    // The type is read before the value, because SQLite leaves it undefined after a conversion;
    // each accessor then matches the stored type.
    switch (kind(i)) {
        case DbKind::Integer:
            return DbValue(int64(i));
        case DbKind::Real:
            return DbValue(real(i));
        case DbKind::Text:
            return DbValue(text(i));
        case DbKind::Blob:
            return DbValue(blob(i));
        case DbKind::Null:
            break;
    }
    return DbValue();
}

Row RowView::to_row() const {
    const auto& cols = *columns_;
    std::vector<DbValue> values;
    values.reserve(cols->source.size());
    // Values follow cols->source, so they line up with cols->names. Being copies, they stay valid
    // after the next step.
    for (int idx : cols->source) values.push_back(value(idx));
    return Row(cols, std::move(values));
}

// ------------------------------------------------------------------ helpers

bool is_dml_statement(std::string_view sql) {
    // Leading comments do not hide the keyword: "-- note", a newline and "INSERT INTO t" give
    // "insert". Only this first word counts, so a statement opening with WITH yields false.
    sql = skip_filler(sql);
    size_t n = 0;
    while (n < sql.size() && std::isalpha(static_cast<unsigned char>(sql[n]))) ++n;
    std::string word(sql.substr(0, n));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "insert" || word == "update" || word == "delete" || word == "replace";
}
