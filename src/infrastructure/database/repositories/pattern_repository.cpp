/*
 * Stores per-position pattern statistics in one table and reads them back. A write turns each row
 * into a fixed-order parameter list for one shared upsert statement, and a read maps result
 * columns by index, so the SQL texts and the two mapping helpers must change together. Failures
 * are treated in two ways: the single-row writes log them and return false, while the batch save,
 * the queries and the deletes let them reach the caller.
 */
#include "src/infrastructure/database/repositories/pattern_repository.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/database/repositories/sql_params.h"

#include <algorithm>
#include <string>

namespace {
const Logger kLog = get_logger("src.infrastructure.database.repositories.pattern_repository");

// The nine columns stand in the order in which row_params lists its values. REPLACE removes the
// stored row with the same key and inserts a new one, so columns left out here are filled by the
// table again.
const std::string kInsertSql =
    "INSERT OR REPLACE INTO pattern_data (game_code, position, pattern_type, pattern_value, omission, "
    "max_omission, avg_omission, appear_count, last_period) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// read_pattern_row picks these columns by index, from id at 0 to updated_at at 10. A column added
// in the middle shifts each index after it.
const std::string kSelect =
    "SELECT id, game_code, position, pattern_type, pattern_value, omission, max_omission, avg_omission, "
    "appear_count, last_period, updated_at FROM pattern_data";

// An UPDATE does not apply column defaults, so the time is set explicitly. The maximum, the
// average and the appearance count keep their stored values.
const std::string kUpdateOmissionSql =
    "UPDATE pattern_data SET omission = ?, updated_at = CURRENT_TIMESTAMP "
    "WHERE game_code = ? AND position = ? AND pattern_type = ? AND pattern_value = ?";
const std::string kDeletePositionSql = "DELETE FROM pattern_data WHERE game_code = ? AND position = ?";
const std::string kDeleteGameSql = "DELETE FROM pattern_data WHERE game_code = ?";

// Trimming decides which key a row is stored under: with trim, " a " and "a" are one key, without
// it they are two. An unset last_period is bound as empty text, not as NULL.
PositionalParams row_params(const PatternRow& row, bool trim) {
    auto text = [trim](const QString& v) { return trim ? v.trimmed() : v; };
    return {text(row.game_code),     text(row.position), text(row.pattern_type),
            text(row.pattern_value), row.omission,       row.max_omission,
            row.avg_omission,        row.appear_count,   row.last_period ? text(*row.last_period) : QStringLiteral("")};
}

// Used for error logs only. An unset last_period shows as None here, though row_params would store
// it as empty text.
std::string describe(const PatternRow& row) {
    return "{game_code: " + row.game_code.toStdString() + ", position: " + row.position.toStdString() +
           ", pattern_type: " + row.pattern_type.toStdString() + ", pattern_value: " + row.pattern_value.toStdString() +
           ", omission: " + std::to_string(row.omission) + ", max_omission: " + std::to_string(row.max_omission) +
           ", avg_omission: " + py_repr_float(row.avg_omission) +
           ", appear_count: " + std::to_string(row.appear_count) +
           ", last_period: " + (row.last_period ? row.last_period->toStdString() : std::string("None")) + "}";
}

// Must be paired with kSelect, since the indexes below are its column positions.
PatternRow read_pattern_row(const RowView& r) {
    PatternRow row;
    row.id = r.int64(0);
    row.game_code = r.qstring(1);
    row.position = r.qstring(2);
    row.pattern_type = r.qstring(3);
    row.pattern_value = r.qstring(4);
    row.omission = static_cast<int>(r.int64(5));
    row.max_omission = static_cast<int>(r.int64(6));
    row.avg_omission = r.real(7);
    row.appear_count = static_cast<int>(r.int64(8));
    row.last_period = r.optional_qstring(9);
    row.updated_at = r.optional_qstring(10);
    return row;
}
}  // namespace

PatternRepository::PatternRepository(std::shared_ptr<AsyncDB> db) : db(std::move(db)) {}

async_core::Task<bool> PatternRepository::save(PatternRow pattern_data) {
    try {
        co_await db->execute(kInsertSql, row_params(pattern_data, false));
        co_return true;
    } catch (const std::exception& e) {
        // The first entry tells why the write failed, the second which row it was, with its texts
        // as given.
        kLog.error("保存形态数据失败: " + std::string(e.what()), true);
        kLog.error("数据内容: " + describe(pattern_data));
    }
    co_return false;
}

// The rows are converted first and written by one execute_many call. row_params copies the texts,
// so pattern_data_list is still whole when the handler describes its first row.
async_core::Task<int> PatternRepository::save_batch(std::vector<PatternRow> pattern_data_list) {
    try {
        std::vector<DbParams> rows;
        rows.reserve(pattern_data_list.size());
        for (const PatternRow& row : pattern_data_list) rows.emplace_back(row_params(row, true));
        // Also guards the front() calls below, which need at least one row.
        if (rows.empty()) {
            kLog.warning("没有有效的形态数据可保存");
            co_return 0;
        }
        // Both debug lines must come before the call that moves rows away.
        kLog.debug("第一条参数类型: " + rows.front().kind_names());
        kLog.debug("第一条参数值: " + rows.front().repr());
        const ExecResult result = co_await db->execute_many(kInsertSql, std::move(rows));
        // A negative row count is reported as 0, so -1 gives 0 and 12 stays 12.
        const int saved = static_cast<int>(std::max<std::int64_t>(result.rowcount, 0));
        kLog.info("批量保存形态数据: " + std::to_string(saved) + "条");
        co_return saved;
    } catch (const std::exception& e) {
        kLog.error("批量保存形态数据失败: " + std::string(e.what()), true);
        if (!pattern_data_list.empty()) kLog.error("第一条数据: " + describe(pattern_data_list.front()));
        // Rethrown because a returned 0 already means that the list was empty or no row was
        // counted.
        throw;
    }
}

async_core::Task<std::vector<PatternRow>> PatternRepository::get_patterns(QString game_code, QString position,
                                                                          std::optional<QString> pattern_type) {
    // Empty text counts as no filter; it is not searched for as a pattern type.
    if (pattern_type && !pattern_type->isEmpty()) {
        co_return co_await db->fetch_all_as(
            kSelect + " WHERE game_code = ? AND position = ? AND pattern_type = ? ORDER BY pattern_value",
            sql_params(game_code, position, *pattern_type), FetchOptions{}, read_pattern_row);
    }
    co_return co_await db->fetch_all_as(
        kSelect + " WHERE game_code = ? AND position = ? ORDER BY pattern_type, pattern_value",
        sql_params(game_code, position), FetchOptions{}, read_pattern_row);
}

async_core::Task<std::vector<PatternRow>> PatternRepository::get_high_omission(QString game_code, QString position,
                                                                               int threshold) {
    // The bound is inclusive: with threshold 10, omissions 9, 10 and 12 come back as 12, 10. Rows
    // with equal omission have no fixed order among themselves.
    co_return co_await db->fetch_all_as(
        kSelect + " WHERE game_code = ? AND position = ? AND omission >= ? ORDER BY omission DESC",
        sql_params(game_code, position, threshold), FetchOptions{}, read_pattern_row);
}

async_core::Task<bool> PatternRepository::update_omission(QString game_code, QString position, QString pattern_type,
                                                          QString pattern_value, int omission) {
    try {
        // The new value comes first because SET precedes WHERE in the statement; the four key
        // fields follow, compared exactly as given.
        co_await db->execute(kUpdateOmissionSql,
                             sql_params(omission, game_code, position, pattern_type, pattern_value));
        co_return true;
    } catch (const std::exception& e) {
        kLog.error("更新遗漏值失败: " + std::string(e.what()), true);
    }
    co_return false;
}

async_core::Task<int> PatternRepository::delete_patterns(QString game_code, std::optional<QString> position) {
    ExecResult result;
    // An empty position widens the delete to the whole game, so a caller that means one position
    // must pass a non-empty one.
    if (position && !position->isEmpty())
        result = co_await db->execute(kDeletePositionSql, sql_params(game_code, *position));
    else
        result = co_await db->execute(kDeleteGameSql, sql_params(game_code));
    // As in save_batch, a negative count becomes 0, and nothing is logged when no row went.
    const int deleted = static_cast<int>(std::max<std::int64_t>(result.rowcount, 0));
    if (deleted > 0) kLog.info("删除形态数据: " + game_code + ", 删除" + QString::number(deleted) + "条");
    co_return deleted;
}
