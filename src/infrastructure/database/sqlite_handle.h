#pragma once

// A thin RAII layer over the SQLite 3 C API: a connection, a prepared
// statement and a view on the current row. None of these is thread-safe: each
// connection is opened without SQLite's own mutex, and it and every statement
// of it are used on the thread that opened it only. Debug builds check that
// and abort on a use from any other thread.

#include "src/infrastructure/database/db_value.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

// An error reported by SQLite (or by binding parameters), with SQLite's result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class SqliteDb {
public:
    // Opens (creating the file if needed) with a busy time-out; throws SqliteError.
    static std::unique_ptr<SqliteDb> open(const std::string& path, int busy_timeout_ms);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    sqlite3* get() const { return db_; }
    bool is_open() const { return db_ != nullptr; }
    // Runs statements that return no rows.
    void exec(const char* sql);
    // True while no transaction is open.
    bool autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
    // Commit and rollback do nothing when no transaction is open.
    void commit();
    void rollback();
    void close();  // throws SqliteError; the handle is gone either way
    [[noreturn]] void throw_error(int rc) const;

    // Aborts (debug builds) when called off the thread that opened the connection.
    void check_thread(const char* what) const;

private:
    explicit SqliteDb(sqlite3* db) : db_(db), owner_(std::this_thread::get_id()) {}
    sqlite3* db_ = nullptr;
    std::thread::id owner_;
};

class RowView;

class SqliteStatement {
public:
    SqliteStatement() = default;
    // Prepares one statement; more than one in the text is refused.
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

    // Binds by position or by name. Text and blobs are not copied: the values
    // must outlive every step until the next bind or reset.
    void bind(const DbParams& params);
    void bind_positional(const PositionalParams& values);
    void bind_named(const NamedParams& values);
    void bind_value(int index, const DbValue& value);

    // Steps once: true when a row is ready, false when the statement is done.
    bool step();
    void reset();
    void finalize();

    // Each name once, in column order (computed on first use).
    const std::shared_ptr<const RowColumns>& columns();
    RowView row();

private:
    void check_thread(const char* what) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::shared_ptr<const RowColumns> columns_;
    std::thread::id owner_;  // the thread that prepared it
};

// UTF-8 text into `out`. Most stored texts (periods, numbers, times) are
// ASCII and are widened directly, which is far cheaper on the scan paths; the
// buffer of `out` is reused when it holds it alone and has room (a scan
// converting batch after batch into the same records then allocates nothing
// for ASCII texts).
inline void assign_text(QString& out, std::string_view text) {
    unsigned char high = 0;
    for (char c : text) high |= static_cast<unsigned char>(c);
    if (text.empty() || (high & 0x80)) {
        out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        return;
    }
    out.resize(static_cast<qsizetype>(text.size()));
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (size_t k = 0; k < text.size(); ++k) dst[k] = static_cast<unsigned char>(text[k]);
}

// UTF-8 text as a new QString.
inline QString text_to_qstring(std::string_view text) {
    QString out;
    assign_text(out, text);
    return out;
}

// The current row of a stepped statement, read by column index. Valid until
// the statement steps again; texts and blobs viewed here die with it.
class RowView {
public:
    RowView(sqlite3_stmt* stmt, const std::shared_ptr<const RowColumns>* columns) : stmt_(stmt), columns_(columns) {}

    int column_count() const { return sqlite3_column_count(stmt_); }
    std::string_view column_name(int i) const;
    DbKind kind(int i) const;
    bool is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    std::int64_t int64(int i) const { return sqlite3_column_int64(stmt_, i); }
    double real(int i) const { return sqlite3_column_double(stmt_, i); }
    std::string_view text(int i) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string_view();
    }
    QString qstring(int i) const { return text_to_qstring(text(i)); }
    std::optional<QString> optional_qstring(int i) const {
        if (is_null(i)) return std::nullopt;
        return qstring(i);
    }
    std::optional<std::int64_t> optional_int64(int i) const {
        if (is_null(i)) return std::nullopt;
        return int64(i);
    }
    QByteArray blob(int i) const;
    DbValue value(int i) const;
    // The row as a mapping of column name to value.
    Row to_row() const;

private:
    sqlite3_stmt* stmt_;
    const std::shared_ptr<const RowColumns>* columns_;
};

// Statements whose changed rows count (INSERT, UPDATE, DELETE, REPLACE).
bool is_dml_statement(std::string_view sql);
