/*
 * Stores notification history in a SQLite table and reads it back newest first, either for one
 * game or for all of them. The operations that touch the database open a connection through
 * connect() and drop it on return, so what they share is the file itself rather than an open
 * handle. Writes run inside a transaction, so a failed batch leaves no partial rows.
 * ensure_schema() has to succeed on a new file before the other operations, because they neither
 * create the folder nor the table.
 */
#include "src/application/notification/notification_history_db.h"

#include "src/application/notification/path_suffix.h"
#include "src/core/utils/path_facts.h"

#include "src/infrastructure/database/sqlite_handle.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace {

// AUTOINCREMENT never reuses an id, so among rows with equal timestamps the larger id is the one
// inserted later. Timestamps are text, so sorting and cutoffs follow string order.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS notification_history (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    game_code TEXT NOT NULL DEFAULT '',\n"
    "    position TEXT NOT NULL DEFAULT '',\n"
    "    pattern_type TEXT NOT NULL DEFAULT '',\n"
    "    pattern_value TEXT NOT NULL DEFAULT '',\n"
    "    omission INTEGER NOT NULL DEFAULT 0,\n"
    "    threshold INTEGER NOT NULL DEFAULT 0,\n"
    "    max_omission INTEGER NOT NULL DEFAULT 0,\n"
    "    last_draw_number TEXT NOT NULL DEFAULT '',\n"
    "    message TEXT NOT NULL DEFAULT '',\n"
    "    timestamp TEXT NOT NULL\n"
    ")";
constexpr const char* kCreateTimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_notification_history_time\n"
    "ON notification_history(timestamp DESC, id DESC)";
// Puts game_code first so that a query filtered to one game can read its rows already in the
// requested order.
constexpr const char* kCreateGameTimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_notification_history_game_time\n"
    "ON notification_history(game_code, timestamp DESC, id DESC)";

// The column order must match the value list built in insert_rows, since binding is by position.
constexpr const char* kInsert =
    "INSERT INTO notification_history "
    "(game_code, position, pattern_type, pattern_value, "
    "omission, threshold, max_omission, last_draw_number, "
    "message, timestamp) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The column names become the map keys handed to normalize_history_item, so renaming or aliasing
// one changes what the normalizer receives.
constexpr const char* kSelectColumns =
    "SELECT game_code, position, pattern_type, pattern_value, "
    "omission, threshold, max_omission, last_draw_number, "
    "message, timestamp "
    "FROM notification_history";

// Both separators: a configured path may come from a Windows user.
qsizetype last_separator(const QString& path) { return std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')); }

NotificationHistoryItem row_to_history_item(RowView row) {
    QVariantMap mapping;
    for (int i = 0; i < row.column_count(); ++i)
        mapping.insert(QString::fromUtf8(row.column_name(i)), row.value(i).to_qvariant());
    return normalize_history_item(mapping);
}

// Runs `body` inside one deferred transaction and commits; an error leaves the
// transaction to the close, which rolls it back.
template <class F>
void in_transaction(SqliteDb& db, F body) {
    db.exec("BEGIN");
    body();
    db.commit();
}

}  // namespace

NotificationHistoryDb::NotificationHistoryDb(QString db_path, int busy_timeout_ms)
    : path_(std::move(db_path)), busy_timeout_ms_(busy_timeout_ms) {}

// Turns a configured storage path into the database path: "logs/app.json/" loses its trailing
// slash, then its suffix, and becomes "logs/app.sqlite3". A path already ending in one of the
// three database suffixes keeps its spelling, because lowercasing affects only the comparison.
QString NotificationHistoryDb::derive_path(const QString& storage_path) {
    QString path = storage_path;
    while (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\'))) path.chop(1);
    // With no separator, last_separator gives -1 and mid(0) takes the whole path. A lone "/"
    // survives the loop above and yields an empty name, which is rejected.
    const QString name = path.mid(last_separator(path) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw std::invalid_argument("通知历史路径没有文件名: " + storage_path.toStdString());
    const QString suffix = path_suffix(path).toLower();
    if (suffix == QLatin1String(".db") || suffix == QLatin1String(".sqlite3") || suffix == QLatin1String(".sqlite"))
        return path;
    return path.left(path.size() - suffix.size()) + QStringLiteral(".sqlite3");
}

std::unique_ptr<SqliteDb> NotificationHistoryDb::connect() const {
    auto db = SqliteDb::open(path_.toStdString(), busy_timeout_ms_);
    // The busy timeout and synchronous level belong to the connection, so they are set on every
    // open; WAL mode persists in the file. The timeout comes first so that it already applies if
    // switching the journal mode meets a lock.
    const std::string busy = "PRAGMA busy_timeout = " + std::to_string(busy_timeout_ms_);
    db->exec(busy.c_str());
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA synchronous = NORMAL");
    return db;
}

// Can be run repeatedly: mkpath accepts an existing folder and the statements use IF NOT EXISTS.
// An existing table is left as it is, so a changed column list would not reach old files.
void NotificationHistoryDb::ensure_schema() const {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error(
            ("无法创建通知历史目录: " + folder + "（" + folder_problem(path_facts(folder)) + "）").toStdString());
    auto db = connect();
    db->exec(kCreateTable);
    db->exec(kCreateTimeIndex);
    db->exec(kCreateGameTimeIndex);
}

namespace {

// Expects the caller to have begun a transaction; otherwise each row would commit by itself. One
// prepared statement serves all items.
void insert_rows(SqliteDb& db, const std::vector<NotificationHistoryItem>& items) {
    SqliteStatement stmt(db.get(), kInsert);
    for (const auto& item : items) {
        // Bound texts are not copied: the values live until the step is done.
        const PositionalParams values{item.game_code, item.position,  item.pattern_type, item.pattern_value,
                                      item.omission,  item.threshold, item.max_omission, item.last_draw_number,
                                      item.message,   item.timestamp};
        // SQLite refuses new bindings on a statement that has been stepped but not reset.
        stmt.reset();
        stmt.bind_positional(values);
        stmt.step();
    }
}

}  // namespace

void NotificationHistoryDb::insert(const std::vector<NotificationHistoryItem>& items) const {
    if (items.empty()) return;
    auto db = connect();
    in_transaction(*db, [&] { insert_rows(*db, items); });
}

// Writes the rows before taking the lock, so other holders wait only for the commit and the
// callback. Under the lock, they cannot see the commit without the effects of committed(). An
// empty list still runs the callback; an error up to the commit skips it, while an exception from
// it leaves the rows stored.
void NotificationHistoryDb::insert(const std::vector<NotificationHistoryItem>& items, std::recursive_mutex& lock,
                                   const std::function<void()>& committed) const {
    auto db = connect();
    db->exec("BEGIN");
    insert_rows(*db, items);
    std::lock_guard guard(lock);
    db->commit();
    committed();
}

// Stores the items that have no matching row and returns how many were added. A match ignores
// omission, threshold, max_omission and last_draw_number. Lookups finish before the first insert,
// so items are compared with stored rows and not with one another.
std::size_t NotificationHistoryDb::insert_missing(const std::vector<NotificationHistoryItem>& items) const {
    if (items.empty()) return 0;
    std::size_t stored = 0;
    auto db = connect();
    in_transaction(*db, [&] {
        SqliteStatement held(db->get(),
                             "SELECT 1 FROM notification_history WHERE timestamp = ? AND game_code = ? AND "
                             "position = ? AND pattern_type = ? AND pattern_value = ? AND message = ? LIMIT 1");
        std::vector<NotificationHistoryItem> missing;
        for (const NotificationHistoryItem& item : items) {
            const PositionalParams key{item.timestamp,    item.game_code,     item.position,
                                       item.pattern_type, item.pattern_value, item.message};
            held.reset();
            held.bind_positional(key);
            if (!held.step()) missing.push_back(item);
        }
        insert_rows(*db, missing);
        stored = missing.size();
    });
    return stored;
}

std::vector<NotificationHistoryItem> NotificationHistoryDb::query(std::int64_t limit, std::int64_t offset,
                                                                  const QString& game_code) const {
    std::string sql = kSelectColumns;
    PositionalParams params;
    if (!game_code.isEmpty()) {
        sql += " WHERE game_code = ?";
        params.emplace_back(game_code);
    }
    sql += " ORDER BY timestamp DESC, id DESC LIMIT ? OFFSET ?";
    // SQLite treats a negative LIMIT as unlimited, so clamping makes -1 return no rows instead of
    // the whole table.
    params.emplace_back(std::max<std::int64_t>(0, limit));
    params.emplace_back(std::max<std::int64_t>(0, offset));

    std::vector<NotificationHistoryItem> items;
    auto db = connect();
    SqliteStatement stmt(db->get(), sql);
    stmt.bind_positional(params);
    while (stmt.step()) items.push_back(row_to_history_item(stmt.row()));
    return items;
}

std::int64_t NotificationHistoryDb::count(const QString& game_code) const {
    auto db = connect();
    SqliteStatement stmt;
    // Declared outside the branch because the bound text is not copied and must outlive the step
    // below.
    const PositionalParams params{game_code};
    if (game_code.isEmpty()) {
        stmt = SqliteStatement(db->get(), "SELECT COUNT(*) AS count FROM notification_history");
    } else {
        stmt = SqliteStatement(db->get(), "SELECT COUNT(*) AS count FROM notification_history WHERE game_code = ?");
        stmt.bind_positional(params);
    }
    return stmt.step() ? stmt.row().int64(0) : 0;
}

void NotificationHistoryDb::delete_all() const {
    auto db = connect();
    in_transaction(*db, [&] { db->exec("DELETE FROM notification_history"); });
}

// The comparison is strict and textual: a row equal to the cutoff stays, and the cutoff must use
// the stored timestamp format.
void NotificationHistoryDb::delete_before(const QString& cutoff) const {
    auto db = connect();
    in_transaction(*db, [&] {
        SqliteStatement stmt(db->get(), "DELETE FROM notification_history WHERE timestamp < ?");
        const PositionalParams params{cutoff};
        stmt.bind_positional(params);
        stmt.step();
    });
}

// Uses the same order as query(), so the survivors are its first `keep` rows across all games.
// With five rows and keep = 2, three are deleted; 0 empties the table, and a negative value
// deletes nothing because the subquery then selects every id.
void NotificationHistoryDb::keep_latest(std::int64_t keep) const {
    auto db = connect();
    in_transaction(*db, [&] {
        SqliteStatement stmt(db->get(),
                             "DELETE FROM notification_history WHERE id NOT IN ("
                             "SELECT id FROM notification_history ORDER BY timestamp DESC, id DESC LIMIT ?)");
        const PositionalParams params{keep};
        stmt.bind_positional(params);
        stmt.step();
    });
}
