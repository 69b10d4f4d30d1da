/*
 * Stores omission conditions and the alerts raised for them in two SQLite tables, and keeps the
 * running figures of each condition. The condition statements are built from one column list, and
 * the readers turn result columns back into rows by index, so list, parameters and reader must
 * change together. Work that touches both tables, or needs the ids of a batch, runs as a
 * transaction body whose results come back through captured locals. `initialize` is meant to run
 * before the rest, since it creates or upgrades the tables. It and `alerts_of_periods` let
 * exceptions out; the other database methods log a failure and return a fallback value.
 */
#include "src/infrastructure/database/omission_condition_repository.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/database/repositories/sql_params.h"
#include "src/infrastructure/database/schema.h"
#include "src/infrastructure/database/store_fault.h"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {
const Logger kLog = get_logger("src.infrastructure.database.omission_condition_repository");

const std::string kConditionTable = "omission_conditions";

// The one list of the condition table's columns, in table order (as
// schema.cpp creates it): the typed reader below depends on the order. The
// select, the insert and the columns an update may set are made from it.
constexpr std::array<const char*, 21> kColumnNames = {"id",
                                                      "game_code",
                                                      "position",
                                                      "pattern_type",
                                                      "pattern_value",
                                                      "threshold",
                                                      "omission_type",
                                                      "is_preset",
                                                      "custom_numbers",
                                                      "is_active",
                                                      "current_omission",
                                                      "max_omission",
                                                      "avg_omission",
                                                      "appear_count",
                                                      "last_hit_period",
                                                      "last_draw_number",
                                                      "last_processed_period",
                                                      "omission_total",
                                                      "omission_count",
                                                      "created_at",
                                                      "updated_at"};

// The column names `keep` takes, in table order, comma-separated.
std::string column_list(bool (*keep)(std::string_view)) {
    // The separator is put before each name except the first one kept, so a dropped leading column
    // leaves no stray comma: with `inserted`, "id" is skipped and the list begins "game_code,
    // position".
    std::string list;
    for (const char* name : kColumnNames)
        if (keep(name)) list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}
bool any_column(std::string_view) { return true; }
// The database sets these: an insert leaves them out.
bool inserted(std::string_view name) { return name != "id" && name != "created_at" && name != "updated_at"; }

// These strings are built during static initialisation, in the order they stand here. `kSelect`
// reads `kColumns`, so it has to stay below it.
const std::string kColumns = column_list(&any_column);
const std::string kSelect = "SELECT " + kColumns + " FROM omission_conditions";

// One placeholder is made for each column that `inserted` accepts: 21 names less id, created_at
// and updated_at gives 18 marks. `insert_params` must supply 18 values in the same order; a column
// added to the list needs its value there too.
const std::string kInsertSql = [] {
    std::string placeholders;
    for (const char* name : kColumnNames)
        if (inserted(name)) placeholders += placeholders.empty() ? "?" : ", ?";
    return "INSERT INTO omission_conditions (" + column_list(&inserted) + ") VALUES (" + placeholders + ")";
}();

// Ten parameters, with the condition's id last. COALESCE lets a single prepared text serve records
// that must leave the period, total or count alone: a NULL for one of these three keeps what the
// row holds. The other figures are overwritten outright. `statistics_rows` binds in this order.
const std::string kBatchStatisticsSql =
    "UPDATE omission_conditions SET current_omission = ?, max_omission = ?, avg_omission = ?, appear_count = ?, "
    "last_hit_period = ?, last_draw_number = ?, last_processed_period = COALESCE(?, last_processed_period), "
    "omission_total = COALESCE(?, omission_total), omission_count = COALESCE(?, omission_count), "
    "updated_at = CURRENT_TIMESTAMP WHERE id = ?";

// The order here fixes the indexes `read_alert` uses, from id at 0 to created_at at 9.
const std::string kAlertColumns =
    "id, condition_id, game_code, position, pattern_type, pattern_value, omission, threshold, period, created_at";
const std::string kAddAlertSql =
    "INSERT INTO omission_alerts (condition_id, game_code, position, pattern_type, pattern_value, omission, "
    "threshold, period) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// The test and the insert are one statement, so no other write can come between them. It takes
// twelve parameters: eight for the new row, then condition, period, omission and threshold again
// for the test. An alert of the same condition and period but with another omission or threshold
// counts as new and is stored.
const std::string kAddAlertUnlessStoredSql =
    "INSERT INTO omission_alerts (condition_id, game_code, position, pattern_type, pattern_value, omission, "
    "threshold, period) SELECT ?, ?, ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM omission_alerts WHERE "
    "condition_id = ? AND period = ? AND omission = ? AND threshold = ?)";

// Columns an update may set (id and created_at are never written).
const std::set<QString> kUpdatableColumns = [] {
    // updated_at is in this set although `update` sets it by itself. If a caller passes it as
    // well, the column is assigned twice and SQLite takes the rightmost assignment, which is the
    // current timestamp.
    std::set<QString> names;
    for (const char* name : kColumnNames)
        if (std::string_view(name) != "id" && std::string_view(name) != "created_at")
            names.insert(QString::fromLatin1(name));
    return names;
}();

// Sort key -> ORDER BY column; anything else sorts by created_at.
std::string sort_column(const QString& sort_key) {
    // A column name cannot be bound as a parameter, so the result is joined into the ORDER BY
    // text. What is returned comes from this table or is the fixed default, never the caller's own
    // text: "position" gives position, "pattern_type" gives created_at.
    static const std::array<std::string, 6> kKeys = {"current_omission", "max_omission", "created_at",
                                                     "updated_at",       "position",     "game_code"};
    for (const std::string& key : kKeys)
        if (sort_key == QString::fromStdString(key)) return key;
    return "created_at";
}

// The indexes follow `kColumnNames`: 5 is threshold, 10 to 18 are the running figures, 19 and 20
// the timestamps. Inserting a name in the middle of that list shifts the later indexes here.
OmissionConditionRow read_condition(const RowView& r) {
    OmissionConditionRow row;
    row.id = r.optional_int64(0);
    row.game_code = r.qstring(1);
    row.position = r.qstring(2);
    row.pattern_type = r.qstring(3);
    row.pattern_value = r.qstring(4);
    // A NULL threshold is kept apart from a stored 0: the field is simply not assigned. A NULL
    // omission_type, by contrast, is read as "preset".
    if (!r.is_null(5)) row.threshold = static_cast<int>(r.int64(5));
    row.omission_type = r.is_null(6) ? QStringLiteral("preset") : r.qstring(6);
    row.is_preset = r.int64(7) != 0;
    row.custom_numbers = r.qstring(8);
    row.is_active = r.int64(9) != 0;
    row.figures.current_omission = static_cast<int>(r.int64(10));
    row.figures.max_omission = static_cast<int>(r.int64(11));
    row.figures.avg_omission = r.real(12);
    row.figures.appear_count = static_cast<int>(r.int64(13));
    row.figures.last_hit_period = r.qstring(14);
    row.figures.last_draw_number = r.qstring(15);
    row.figures.last_processed_period = r.qstring(16);
    row.figures.omission_total = r.int64(17);
    row.figures.omission_count = static_cast<int>(r.int64(18));
    row.created_at = r.optional_qstring(19);
    row.updated_at = r.optional_qstring(20);
    return row;
}

OmissionAlertRow read_alert(const RowView& r) {
    OmissionAlertRow row;
    row.id = r.optional_int64(0);
    row.condition_id = r.int64(1);
    row.game_code = r.qstring(2);
    row.position = r.qstring(3);
    row.pattern_type = r.qstring(4);
    row.pattern_value = r.qstring(5);
    row.omission = static_cast<int>(r.int64(6));
    row.threshold = static_cast<int>(r.int64(7));
    row.period = r.qstring(8);
    row.created_at = r.optional_qstring(9);
    return row;
}

// The values stand in the order of `kColumnNames` without id and the two timestamps. An id or
// timestamp set in `c` is therefore ignored, and the database supplies its own.
PositionalParams insert_params(const OmissionConditionRow& c) {
    return sql_params(c.game_code, c.position, c.pattern_type, c.pattern_value, c.threshold, c.omission_type,
                      c.is_preset, c.custom_numbers, c.is_active, c.figures.current_omission, c.figures.max_omission,
                      c.figures.avg_omission, c.figures.appear_count, c.figures.last_hit_period,
                      c.figures.last_draw_number, c.figures.last_processed_period, c.figures.omission_total,
                      c.figures.omission_count);
}

// Inserts the conditions inside `tx`; the ids they were given, in order (the
// write lock is held from the batch to the read of the last id, so no other
// insert can move them).
async_core::Task<std::vector<qint64>> insert_all(Transaction& tx, const std::vector<OmissionConditionRow>& conditions) {
    // An empty batch has to leave here: the id arithmetic below would have nothing to count back
    // from, and `last_insert_rowid()` would still report some earlier insert on the connection.
    std::vector<qint64> ids;
    if (conditions.empty()) co_return ids;
    std::vector<DbParams> rows;
    rows.reserve(conditions.size());
    for (const OmissionConditionRow& c : conditions) rows.emplace_back(insert_params(c));
    co_await tx.execute_many(kInsertSql, std::move(rows));
    const ExecResult r = co_await tx.execute("SELECT last_insert_rowid()");
    const qint64 last_id = r.first() ? r.first()->value(0).to_int(0) : 0;
    const qint64 n = static_cast<qint64>(conditions.size());
    ids.reserve(conditions.size());
    // The ids of the batch are counted back from the last one, on the ground that they were given
    // out consecutively. With 3 conditions and a last id of 12, the loop starts at 12 - 3 + 1 = 10
    // and yields 10, 11, 12, matching the order of `conditions`.
    for (qint64 id = last_id - n + 1; id <= last_id; ++id) ids.push_back(id);
    co_return ids;
}

// Python's list repr of names: ['a', 'b'].
std::string name_list(const std::vector<std::string>& names) {
    QStringList list;
    for (const std::string& name : names) list << QString::fromStdString(name);
    return py_repr(QVariant(list), PyQuote::Plain);
}

// Decides which form of prefix search `_build_condition_where` uses. Digits, punctuation and
// Chinese characters do not count as letters, so a search for them takes the range form.
bool has_ascii_letter(const QString& text) {
    for (QChar c : text)
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
    return false;
}

// The text as a LIKE pattern that matches it literally ('\' escapes).
QString like_literal(const QString& text) {
    // The escape character itself has to be escaped too, or a backslash in the text would swallow
    // the character after it. For example, a_5% becomes a\_5\%. The pattern works only in a LIKE
    // that declares ESCAPE '\', and the caller adds the trailing % that makes it a prefix match.
    QString out;
    out.reserve(text.size() + 2);
    for (QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_') out += u'\\';
        out += c;
    }
    return out;
}
}  // namespace

OmissionConditionRepository::OmissionConditionRepository(std::shared_ptr<AsyncDB> db) : db(std::move(db)) {
    kLog.info("遗漏监听条件仓储初始化");
}

// ------------------------------------------------------------------ start-up

namespace {
async_core::Task<bool> table_exists(AsyncDB& db, std::string name) {
    const ExecResult r = co_await db.execute("SELECT name FROM sqlite_master WHERE type='table' AND name=?",
                                             sql_params(std::move(name)));
    co_return !r.rows.empty();
}

async_core::Task<std::vector<std::string>> table_columns(AsyncDB& db, std::string table) {
    const ExecResult r = co_await db.execute("PRAGMA table_info(" + table + ")");
    std::vector<std::string> names;
    for (const Row& row : r.rows) names.push_back(row.value(1).to_qstring().toStdString());
    co_return names;
}
}  // namespace

async_core::Task<> OmissionConditionRepository::initialize() {
    try {
        // Remembered before anything is created, because it decides twice: a missing table calls
        // `init_tables` without asking for the schema version, and only a table that was missing
        // is looked up again afterwards.
        const bool existed = co_await table_exists(*db, kConditionTable);
        if (!existed) kLog.info("omission_conditions 表不存在，尝试通过 async_db.init_tables() 创建");
        // Older layouts climb the schema's ladder, which the composition root
        // has run already; a store below the newest version climbs it here.
        if (!existed || co_await schema_version(*db) < newest_schema_version()) co_await db->init_tables();
        // If the table is still absent after `init_tables`, this logs a warning and returns
        // normally, so the caller gets no exception in this case. Missing columns, on the other
        // hand, throw.
        if (!existed && !co_await table_exists(*db, kConditionTable)) {
            kLog.warning("omission_conditions 表不存在，应该在 async_db.init_tables() 中创建");
            co_return;
        }
        // Read after the possible upgrade, so columns that `init_tables` has just added are seen.
        // The check covers the columns named by `condition_columns_of_first_version` and collects
        // all the absent ones, so that the error lists them together.
        const std::vector<std::string> columns = co_await table_columns(*db, kConditionTable);
        std::vector<std::string> missing;
        for (const std::string& name : condition_columns_of_first_version())
            if (std::find(columns.begin(), columns.end(), name) == columns.end()) missing.push_back(name);
        // A store whose version says current while its table is not.
        if (!missing.empty()) throw std::runtime_error("遗漏监听条件表缺少字段: " + name_list(missing));
        kLog.info("遗漏监听条件表结构已是最新版本");
    } catch (const std::exception& e) {
        kLog.error("初始化遗漏监听条件数据库表失败: " + std::string(e.what()), true);
        // Rethrown after logging, so start-up learns of the failure. The row methods below return
        // a fallback value instead.
        throw;
    }
}

// ------------------------------------------------------------------ rows

async_core::Task<std::optional<qint64>> OmissionConditionRepository::add(OmissionConditionRow condition) {
    // Returns the new row's id, or nullopt when the insert failed, for instance on a constraint.
    // The exception ends here, so a caller must test the result to notice it.
    try {
        const ExecResult r = co_await db->execute(kInsertSql, insert_params(condition));
        kLog.debug("添加遗漏监听条件: " + condition.game_code + " " + condition.position + " " +
                   condition.pattern_type + "=" + condition.pattern_value);
        co_return r.lastrowid;
    } catch (const std::exception& e) {
        kLog.error("添加遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return std::nullopt;
}

// The batch is stored whole or not at all, since it runs in one transaction. The ids come back in
// the order of the conditions. An empty result means an empty input or a failure, and only the log
// tells these apart.
async_core::Task<std::vector<qint64>> OmissionConditionRepository::add_batch(
    std::vector<OmissionConditionRow> conditions) {
    if (conditions.empty()) co_return std::vector<qint64>{};
    try {
        std::vector<qint64> ids;
        // The body captures by reference. That holds because `ids` and `conditions` live in this
        // coroutine's frame, which stays suspended until the transaction has been awaited.
        TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
            ids = co_await insert_all(tx, conditions);
        };
        co_await db->transaction(body);
        kLog.info("批量添加遗漏监听条件: " + std::to_string(conditions.size()) + "条");
        co_return ids;
    } catch (const std::exception& e) {
        kLog.error("批量添加遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return std::vector<qint64>{};
}

async_core::Task<bool> OmissionConditionRepository::update(qint64 condition_id, ConditionColumnUpdates updates) {
    try {
        // Assignments and parameters grow in the same pass, so the n-th "= ?" meets the n-th value
        // whatever order the map yields. For threshold and is_active the text becomes "threshold =
        // ?, is_active = ?", followed by the timestamp, and the id is bound last for the WHERE.
        std::string assignments;
        PositionalParams params;
        for (const auto& [key, value] : updates) {
            if (key == QStringLiteral("id") || key == QStringLiteral("created_at")) continue;
            // An unknown name rejects the whole update: the statement runs after the loop, so
            // nothing has been written yet. The exception is caught below, and the caller sees
            // false. The names id and created_at are skipped without an error.
            if (!kUpdatableColumns.contains(key))
                throw std::invalid_argument("不是遗漏监听条件表的字段: " + key.toStdString());
            // Only names from the fixed list enter the statement.
            assignments += (assignments.empty() ? "" : ", ") + key.toStdString() + " = ?";
            params.push_back(DbValue::from_qvariant(value));
        }
        // Nothing is left to set when `updates` is empty or held just id and created_at. Without
        // this return the row would get a new updated_at with no real change.
        if (assignments.empty()) co_return false;
        assignments += ", updated_at = CURRENT_TIMESTAMP";
        params.emplace_back(condition_id);
        const ExecResult r =
            co_await db->execute("UPDATE omission_conditions SET " + assignments + " WHERE id = ?", std::move(params));
        kLog.debug("更新遗漏监听条件: ID=" + std::to_string(condition_id));
        co_return r.rowcount > 0;
    } catch (const std::exception& e) {
        kLog.error("更新遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return false;
}

// Removes a condition together with its alerts in one transaction, so a failure in the second
// delete brings the alerts back. The result depends on the condition row alone: false means that
// no such id exists or that the deletion failed.
async_core::Task<bool> OmissionConditionRepository::delete_(qint64 condition_id) {
    try {
        std::int64_t deleted = 0;
        TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
            co_await tx.execute("DELETE FROM omission_alerts WHERE condition_id = ?", sql_params(condition_id));
            const ExecResult r =
                co_await tx.execute("DELETE FROM omission_conditions WHERE id = ?", sql_params(condition_id));
            deleted = r.rowcount;
        };
        co_await db->transaction(body);
        if (deleted <= 0) co_return false;
        kLog.info("删除遗漏监听条件: ID=" + std::to_string(condition_id));
        co_return true;
    } catch (const std::exception& e) {
        kLog.error("删除遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return false;
}

// nullopt stands for both an unknown id and a failed read; the log has an entry for the failure.
async_core::Task<std::optional<OmissionConditionRow>> OmissionConditionRepository::get_by_id(qint64 condition_id) {
    try {
        std::vector<OmissionConditionRow> rows = co_await db->fetch_all_as(
            kSelect + " WHERE id = ?", sql_params(condition_id), FetchOptions{}, read_condition);
        if (rows.empty()) co_return std::nullopt;
        co_return std::move(rows.front());
    } catch (const std::exception& e) {
        kLog.error("获取遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return std::nullopt;
}

// nullopt means the read failed, whereas an empty vector means that no condition matched. An unset
// or empty game or position does not filter, while `is_active` filters whenever it has a value,
// false included.
async_core::Task<std::optional<std::vector<OmissionConditionRow>>> OmissionConditionRepository::get_all(
    std::optional<QString> game_code, std::optional<QString> position, std::optional<bool> is_active) {
    try {
        // The always-true "1=1" lets every later filter begin with " AND ", whichever of them
        // comes first. Each filter adds its parameter at the same time as its text, which keeps
        // marks and values in step.
        std::string sql = kSelect + " WHERE 1=1";
        PositionalParams params;
        if (game_code && !game_code->isEmpty()) {
            sql += " AND game_code = ?";
            params.emplace_back(*game_code);
        }
        if (position && !position->isEmpty()) {
            sql += " AND position = ?";
            params.emplace_back(*position);
        }
        if (is_active) {
            sql += " AND is_active = ?";
            params.emplace_back(*is_active ? 1 : 0);
        }
        sql += " ORDER BY created_at DESC";
        co_return co_await db->fetch_all_as(sql, std::move(params), FetchOptions{}, read_condition);
    } catch (const std::exception& e) {
        kLog.error("获取遗漏监听条件列表失败: " + std::string(e.what()), true);
    }
    co_return std::nullopt;
}

async_core::Task<std::optional<std::vector<OmissionConditionRow>>>
OmissionConditionRepository::get_active_conditions() {
    // Not a coroutine itself: it hands back the task of `get_all`. The arguments are taken by
    // value there, so they live in that task's frame and nothing refers to this call once it has
    // returned.
    return get_all(std::nullopt, std::nullopt, true);
}

async_core::Task<int> OmissionConditionRepository::clear_all() {
    try {
        int count = 0;
        TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
            // Counted before the deletes, inside the same transaction, so the number is that of
            // the conditions removed. Alerts are not included in it. The method returns -1 on
            // failure, which keeps 0 free for a table that was already empty.
            const ExecResult r = co_await tx.execute("SELECT COUNT(*) FROM omission_conditions");
            count = r.first() ? static_cast<int>(r.first()->value(0).to_int(0)) : 0;
            co_await tx.execute("DELETE FROM omission_alerts");
            co_await tx.execute("DELETE FROM omission_conditions");
        };
        co_await db->transaction(body);
        kLog.info("清空所有遗漏监听条件及提醒历史: " + std::to_string(count) + "条");
        co_return count;
    } catch (const std::exception& e) {
        kLog.error("清空遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return -1;
}

// Deleting and inserting share one transaction, so a failed insert leaves the old conditions and
// alerts in place. An empty input is valid and just empties both tables, giving no new ids.
async_core::Task<ConditionReplacement> OmissionConditionRepository::replace_all(
    std::vector<OmissionConditionRow> conditions) {
    ConditionReplacement out;
    try {
        TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
            const ExecResult r = co_await tx.execute("SELECT COUNT(*) FROM omission_conditions");
            out.deleted = r.first() ? static_cast<int>(r.first()->value(0).to_int(0)) : 0;
            co_await tx.execute("DELETE FROM omission_alerts");
            co_await tx.execute("DELETE FROM omission_conditions");
            out.ids = co_await insert_all(tx, conditions);
        };
        co_await db->transaction(body);
        kLog.info("替换所有遗漏监听条件: 删除" + std::to_string(out.deleted) + "条, 新增" +
                  std::to_string(conditions.size()) + "条");
    } catch (const std::exception& e) {
        // The body may already have filled `deleted` and `ids` before the failure. Those changes
        // were rolled back, so the figures are cleared before the error text is set, and a failed
        // result carries nothing but its error.
        out = {};
        out.error = QString::fromStdString(describe_store_failure(e, QString::fromStdString(db->db_path().string())));
        kLog.error("替换遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return out;
}

// ------------------------------------------------------------------ paging

WhereFragment OmissionConditionRepository::_build_condition_where(const ConditionFilter& filter) {
    // Clauses and parameters are appended in step, and the caller adds its own parameters after
    // these. `_page_statement` relies on that when it puts LIMIT and OFFSET at the end.
    std::vector<std::string> clauses{"1=1"};
    PositionalParams params;
    if (filter.game_code && !filter.game_code->isEmpty()) {
        clauses.emplace_back("game_code = ?");
        params.emplace_back(*filter.game_code);
    }
    if (filter.position && !filter.position->isEmpty()) {
        clauses.emplace_back("position = ?");
        params.emplace_back(*filter.position);
    }
    if (filter.is_active) {
        clauses.emplace_back("is_active = ?");
        params.emplace_back(*filter.is_active ? 1 : 0);
    }
    // An unset list means no restriction, but a list that is set and holds no non-empty code must
    // match nothing. "0=1" says so, where an empty IN list would depend on a SQLite extension. Two
    // codes give "game_code IN (?, ?)".
    if (filter.enabled_game_codes) {
        std::string marks;
        for (const QString& code : *filter.enabled_game_codes) {
            if (code.isEmpty()) continue;
            marks += marks.empty() ? "?" : ", ?";
            params.emplace_back(code);
        }
        clauses.emplace_back(marks.empty() ? "0=1" : "game_code IN (" + marks + ")");
    }
    // Text of nothing but whitespace is stripped to empty and does not filter. Otherwise the text
    // must equal the game, position or pattern type, or be a prefix of the pattern value. The
    // three equal parameters serve the first three tests, and each branch adds those of the
    // fourth.
    const QString text = py_strip(filter.search_text).toString();
    if (!text.isEmpty()) {
        params.emplace_back(text);
        params.emplace_back(text);
        params.emplace_back(text);
        if (has_ascii_letter(text)) {
            // LIKE folds the case of ASCII letters only, which no range expresses.
            clauses.emplace_back(
                "(game_code = ? OR position = ? OR pattern_type = ? OR pattern_value LIKE ? ESCAPE '\\')");
            params.emplace_back(like_literal(text) + u'%');
        } else {
            // Without ASCII letters the prefix match is exactly this range of
            // texts (no UTF-8 text holds the byte 0xFF), which an index serves.
            clauses.emplace_back(
                "(game_code = ? OR position = ? OR pattern_type = ? OR (pattern_value >= ? AND pattern_value < ?))");
            // For the search text 12 the range runs from "12" up to, but not including, "12"
            // followed by the byte 0xFF. It takes in "12" and "125" and leaves out "13". The bound
            // is built from bytes because 0xFF cannot come out of a QString converted to UTF-8.
            const std::string prefix = text.toStdString();
            params.emplace_back(prefix);
            params.emplace_back(prefix + '\xff');
        }
    }
    std::string clause;
    for (const std::string& c : clauses) clause += (clause.empty() ? "" : " AND ") + c;
    return {clause, std::move(params)};
}

async_core::Task<int> OmissionConditionRepository::get_count(ConditionFilter filter) {
    // The filter goes through the same builder as the pages, so the total agrees with what
    // `get_page` can list for an equal filter. A failure gives 0, just like no match.
    try {
        WhereFragment where = _build_condition_where(filter);
        const std::optional<Row> row = co_await db->fetch_one(
            "SELECT COUNT(*) AS count FROM omission_conditions WHERE " + where.clause, std::move(where.params));
        co_return row ? static_cast<int>((*row)["count"].to_int(0)) : 0;
    } catch (const std::exception& e) {
        kLog.error("统计遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return 0;
}

WhereFragment OmissionConditionRepository::_page_statement(const ConditionPageRequest& request) {
    // Out-of-range requests are brought into range rather than refused: a limit of 0 becomes 1,
    // one above `kMaxPageSize` becomes that maximum, and an offset of -5 becomes 0. The id in the
    // ORDER BY breaks ties, so rows with equal sort values keep one order and do not move between
    // pages.
    WhereFragment where = _build_condition_where(request.filter);
    const int limit = std::clamp(request.limit, 1, kMaxPageSize);
    const int offset = std::max(0, request.offset);
    where.clause = kSelect + " WHERE " + where.clause + " ORDER BY " + sort_column(request.sort_key) +
                   (request.descending ? " DESC" : " ASC") + ", id DESC LIMIT ? OFFSET ?";
    where.params.emplace_back(limit);
    where.params.emplace_back(offset);
    return where;
}

async_core::Task<std::vector<OmissionConditionRow>> OmissionConditionRepository::get_page(
    ConditionPageRequest request) {
    try {
        WhereFragment statement = _page_statement(request);
        // Clamped exactly as in `_page_statement`, so the row cap given to the fetch equals the
        // LIMIT bound in the SQL. If the two rules drifted apart, the cap could cut a page short.
        const int limit = std::clamp(request.limit, 1, kMaxPageSize);
        co_return co_await db->fetch_all_as(statement.clause, std::move(statement.params),
                                            FetchOptions{.max_rows = limit}, read_condition);
    } catch (const std::exception& e) {
        kLog.error("分页获取遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return std::vector<OmissionConditionRow>{};
}

// ------------------------------------------------------------------ statistics and alerts

namespace {

std::vector<DbParams> statistics_rows(const std::vector<ConditionStatisticsUpdate>& updates) {
    // The conditions of a pass share the texts of its draw: each converted
    // once. Every text stays alive in `updates`, so an address seen once
    // cannot come back holding another text.
    struct SharedText {
        // No string has size -1, so the first call always converts, even for an empty text. Later
        // calls compare address and size, not characters: an equal text stored elsewhere is merely
        // converted again. Draw number and period each have their own holder, since a single one
        // would alternate between the two texts and miss every time.
        const QChar* data = nullptr;
        qsizetype size = -1;
        DbValue value;
        const DbValue& operator()(const QString& s) {
            if (s.constData() != data || s.size() != size) {
                data = s.constData();
                size = s.size();
                value = DbValue(s);
            }
            return value;
        }
    } draw_number, processed;
    std::vector<DbParams> out;
    out.reserve(updates.size());
    for (const ConditionStatisticsUpdate& u : updates) {
        const ConditionFigures& f = u.figures;
        // Gives an empty optional when the stored value is to be kept. That becomes the NULL at
        // which COALESCE in `kBatchStatisticsSql` falls back to the column: with a stored total of
        // 40 and `keeps_stored_total` set, the row still holds 40 afterwards, whatever the record
        // says.
        auto unless = [](bool kept, auto value) { return kept ? std::nullopt : std::optional(value); };
        out.emplace_back(sql_params(f.current_omission, f.max_omission, f.avg_omission, f.appear_count,
                                    f.last_hit_period, draw_number(f.last_draw_number),
                                    u.keeps_stored_period ? DbValue() : processed(f.last_processed_period),
                                    unless(u.keeps_stored_total, f.omission_total),
                                    unless(u.keeps_stored_count, f.omission_count), u.condition_id));
    }
    return out;
}

}  // namespace

// Moves the records into shared ownership and passes them on without a follow-up step, so it
// behaves as `write_statistics` does.
async_core::Task<int> OmissionConditionRepository::batch_update_statistics(
    std::vector<ConditionStatisticsUpdate> updates) {
    co_return co_await write_statistics(
        std::make_shared<const std::vector<ConditionStatisticsUpdate>>(std::move(updates)));
}

async_core::Task<int> OmissionConditionRepository::write_statistics(
    std::shared_ptr<const std::vector<ConditionStatisticsUpdate>> updates, TransactionBody also) {
    // With no records `also` is not run either, so a caller cannot count on its step being carried
    // out for an empty pass.
    if (!updates || updates->empty()) co_return 0;
    const size_t count = updates->size();
    try {
        const auto start = std::chrono::steady_clock::now();
        // The records' texts are shared with the conditions: only read there.
        auto make_rows = [updates] { return statistics_rows(*updates); };
        // A follow-up step runs in the same transaction, after the statistics are written. If it
        // throws, the statistics are rolled back with it and the method returns 0. Without one,
        // the batch goes straight to the database object.
        if (also) {
            const TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
                co_await tx.execute_many_built(kBatchStatisticsSql, std::move(make_rows));
                co_await also(tx);
            };
            co_await db->transaction(body);
        } else {
            co_await db->execute_many_built(kBatchStatisticsSql, std::move(make_rows));
        }
        // Reached only when the write succeeded. The time covers building the rows, the
        // statements, `also` where given, and any wait for the database.
        if (statistics_write_timer_)
            statistics_write_timer_(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start));
        kLog.debug("批量更新遗漏统计: " + std::to_string(count) + "条");
        // The number of records handed in, not of rows changed: an id that no longer exists is
        // counted as well.
        co_return static_cast<int>(count);
    } catch (const std::exception& e) {
        kLog.error("批量更新遗漏统计失败: " + std::string(e.what()), true);
    }
    co_return 0;
}

// An empty function switches the measurement off, since the timer is tested before it is called.
void OmissionConditionRepository::set_statistics_write_timer(std::function<void(std::chrono::nanoseconds)> timer) {
    statistics_write_timer_ = std::move(timer);
}

WhereFragment OmissionConditionRepository::reset_statistics_statement(const std::optional<QString>& game_code) {
    // Every column a processed draw writes, back to its value in a new row.
    std::string sql =
        "UPDATE omission_conditions SET current_omission = 0, max_omission = 0, avg_omission = 0.0, "
        "appear_count = 0, last_hit_period = '', last_draw_number = '', last_processed_period = '', "
        "omission_total = 0, omission_count = 0, updated_at = CURRENT_TIMESTAMP";
    // nullopt addresses the conditions of every game. An empty string is a value like any other
    // here and matches just rows whose game_code is empty, unlike the filters of `get_all`, where
    // it means no restriction. The statement is returned unexecuted, so `reset_draw_derived_data`
    // can run it inside its own transaction.
    if (!game_code) return {sql, {}};
    return {sql + " WHERE game_code = ?", PositionalParams{*game_code}};
}

async_core::Task<int> OmissionConditionRepository::reset_statistics(std::optional<QString> game_code) {
    try {
        WhereFragment statement = reset_statistics_statement(game_code);
        const ExecResult r = co_await db->execute(std::move(statement.clause), std::move(statement.params));
        // Negative row counts are raised to 0, because -1 is this method's sign for a failure.
        co_return static_cast<int>(std::max<std::int64_t>(r.rowcount, 0));
    } catch (const std::exception& e) {
        kLog.error("重置遗漏统计失败: " + std::string(e.what()), true);
    }
    co_return -1;
}

async_core::Task<int> OmissionConditionRepository::fill_missing_draw_numbers(
    std::vector<std::pair<qint64, QString>> numbers_by_id) {
    if (numbers_by_id.empty()) co_return 0;
    try {
        std::vector<DbParams> rows;
        rows.reserve(numbers_by_id.size());
        // The number comes first and the id second, following the marks in the statement below.
        // That statement changes a row only while its draw number is NULL or empty, so a number
        // already stored is never overwritten and a repeated call does no harm.
        for (const auto& [id, numbers] : numbers_by_id) rows.emplace_back(sql_params(numbers, id));
        const ExecResult r = co_await db->execute_many(
            "UPDATE omission_conditions SET last_draw_number = ?, updated_at = CURRENT_TIMESTAMP "
            "WHERE id = ? AND (last_draw_number IS NULL OR last_draw_number = '')",
            std::move(rows));
        co_return static_cast<int>(std::max<std::int64_t>(r.rowcount, 0));
    } catch (const std::exception& e) {
        kLog.error("补充开奖号码失败: " + std::string(e.what()), true);
    }
    co_return 0;
}

async_core::Task<bool> OmissionConditionRepository::update_statistics(qint64 condition_id, int current_omission,
                                                                      int max_omission, double avg_omission,
                                                                      int appear_count, QString last_hit_period,
                                                                      QString last_draw_number,
                                                                      QString last_processed_period,
                                                                      qint64 omission_total, int omission_count) {
    // Goes through `update`, so the names are checked against the fixed list, and false can mean
    // an unknown id as well as a failure. All nine figures are overwritten; unlike the batch form,
    // there is no way to keep a stored period, total or count.
    ConditionColumnUpdates updates;
    updates.insert_or_assign("current_omission", current_omission);
    updates.insert_or_assign("max_omission", max_omission);
    updates.insert_or_assign("avg_omission", avg_omission);
    updates.insert_or_assign("appear_count", appear_count);
    updates.insert_or_assign("last_hit_period", last_hit_period);
    updates.insert_or_assign("last_draw_number", last_draw_number);
    updates.insert_or_assign("last_processed_period", last_processed_period);
    updates.insert_or_assign("omission_total", omission_total);
    updates.insert_or_assign("omission_count", omission_count);
    co_return co_await update(condition_id, std::move(updates));
}

// Inserts without looking for an equal alert, so calling it twice stores two rows. An unset
// omission or threshold is written as 0.
async_core::Task<std::optional<qint64>> OmissionConditionRepository::add_alert(OmissionAlertRow alert) {
    try {
        const ExecResult r = co_await db->execute(
            kAddAlertSql,
            sql_params(alert.condition_id, alert.game_code, alert.position, alert.pattern_type, alert.pattern_value,
                       alert.omission.value_or(0), alert.threshold.value_or(0), alert.period));
        kLog.info("记录遗漏提醒: " + alert.game_code + " " + alert.position + " " + alert.pattern_type + "=" +
                  alert.pattern_value + " 期号:" + alert.period);
        co_return r.lastrowid;
    } catch (const std::exception& e) {
        kLog.error("添加遗漏提醒记录失败: " + std::string(e.what()), true);
    }
    co_return std::nullopt;
}

async_core::Task<std::optional<bool>> OmissionConditionRepository::add_alert_unless_stored(OmissionAlertRow alert) {
    try {
        // Resolved once and used both for the new row and for the duplicate test. Were an unset
        // value bound as NULL in the test, its "=" would never be true and the same alert would be
        // stored again.
        const int omission = alert.omission.value_or(0);
        const int threshold = alert.threshold.value_or(0);
        const ExecResult r = co_await db->execute(
            kAddAlertUnlessStoredSql,
            sql_params(alert.condition_id, alert.game_code, alert.position, alert.pattern_type, alert.pattern_value,
                       omission, threshold, alert.period, alert.condition_id, alert.period, omission, threshold));
        if (r.rowcount > 0)
            kLog.info("记录遗漏提醒: " + alert.game_code + " " + alert.position + " " + alert.pattern_type + "=" +
                      alert.pattern_value + " 期号:" + alert.period);
        // True means that the alert is in the table now, whether this call put it there or found
        // it. The row count decides just the log entry, and nullopt reports a failure.
        co_return true;
    } catch (const std::exception& e) {
        kLog.error("添加遗漏提醒记录失败: " + std::string(e.what()), true);
    }
    co_return std::nullopt;
}

async_core::Task<std::vector<std::pair<qint64, QString>>> OmissionConditionRepository::alerts_of_periods(
    QString game_code, QStringList periods) {
    // There is no catch here: a failed read reaches the caller as an exception, so an empty result
    // does mean that no alert was found.
    std::vector<std::pair<qint64, QString>> out;
    if (periods.isEmpty()) co_return out;
    // The periods travel as one JSON array that `json_each` unfolds into rows. The statement thus
    // has two parameters however many periods there are, and stays clear of SQLite's limit on
    // bound values.
    QJsonArray list;
    for (const QString& period : std::as_const(periods)) list.append(period);
    const std::vector<Row> rows = co_await db->fetch_all(
        "SELECT condition_id, period FROM omission_alerts WHERE game_code = ? AND period IN "
        "(SELECT value FROM json_each(?))",
        sql_params(game_code, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))),
        FetchOptions{1000, std::nullopt});
    for (const Row& row : rows) out.emplace_back(row["condition_id"].to_int(), row["period"].to_qstring());
    co_return out;
}

async_core::Task<std::vector<OmissionAlertRow>> OmissionConditionRepository::get_alerts(
    std::optional<qint64> condition_id, std::optional<QString> game_code, int limit) {
    try {
        std::string sql = "SELECT " + kAlertColumns + " FROM omission_alerts WHERE 1=1";
        PositionalParams params;
        // An id of 0 is treated like an unset one and does not filter. `limit` is bound as given,
        // and SQLite reads a negative LIMIT as no limit. The id in the ordering puts the later of
        // two alerts with the same timestamp first.
        if (condition_id && *condition_id != 0) {
            sql += " AND condition_id = ?";
            params.emplace_back(*condition_id);
        }
        if (game_code && !game_code->isEmpty()) {
            sql += " AND game_code = ?";
            params.emplace_back(*game_code);
        }
        sql += " ORDER BY created_at DESC, id DESC LIMIT ?";
        params.emplace_back(limit);
        co_return co_await db->fetch_all_as(sql, std::move(params), FetchOptions{}, read_alert);
    } catch (const std::exception& e) {
        kLog.error("获取遗漏提醒历史失败: " + std::string(e.what()), true);
    }
    co_return std::vector<OmissionAlertRow>{};
}
