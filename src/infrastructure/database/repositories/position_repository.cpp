/*
 * Keeps named combinations of digit positions, with the index list stored as JSON text in one
 * column. Saving encodes the list, and reading decodes and checks it, throwing on text that is not
 * a list of whole numbers. The public operations turn such an exception, like a database failure,
 * into a log entry and a neutral result, so a caller cannot tell from the result alone whether
 * something was absent or failed.
 */
#include "src/infrastructure/database/repositories/position_repository.h"

#include "src/core/logger_manager.h"
#include "src/infrastructure/database/repositories/sql_params.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {
const Logger kLog = get_logger("src.infrastructure.database.repositories.position_repository");

// record_from_row looks these columns up by name, so their order is free but their names are not.
const std::string kSelect = "SELECT id, name, positions, star, created_at FROM custom_positions";

// Only the name, the list and the star level are given; a replaced row is inserted anew, so its id
// and created_at come from the table again.
const std::string kInsertSql = "INSERT OR REPLACE INTO custom_positions (name, positions, star) VALUES (?, ?, ?)";
const std::string kDeleteSql = "DELETE FROM custom_positions WHERE name = ?";
// The alias matters: exists and get_count read the result under the name "count".
const std::string kExistsSql = "SELECT COUNT(*) as count FROM custom_positions WHERE name = ?";
const std::string kCountSql = "SELECT COUNT(*) as count FROM custom_positions";

// "[0, 1, 4]": one line, a comma and a space between elements.
QString encode_positions(const std::vector<int>& positions) {
    QStringList parts;
    for (int p : positions) parts << QString::number(p);
    return "[" + parts.join(QStringLiteral(", ")) + "]";
}

// The stored list of digit indexes; throws when the text is not a JSON list of integers.
std::vector<int> decode_positions(const QString& text) {
    // The offset in the message counts bytes of the UTF-8 text, not characters.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("位置数据不是有效的JSON: " + error.errorString().toStdString() + " (offset " +
                                 std::to_string(error.offset) + ")");
    // Valid JSON can still be an object, which is refused here. An empty list passes and gives an
    // empty vector.
    if (!doc.isArray()) throw std::runtime_error("位置数据不是列表: " + text.toStdString());
    std::vector<int> positions;
    for (const QJsonValue& v : doc.array()) {
        // JSON has one number type, so whole numbers are recognised by value: 2.0 is accepted as
        // 2, while 1.5 is refused because its truncation is 1. Text, null and booleans fail
        // isDouble. The 1e9 limit keeps the cast to int below in range. One bad element rejects
        // the whole list.
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || std::trunc(d) != d || std::abs(d) > 1e9)
            throw std::runtime_error("位置数据含有非整数元素: " + text.toStdString());
        positions.push_back(static_cast<int>(d));
    }
    return positions;
}

// Throws when the stored list cannot be decoded; each caller decides whether that costs one row or
// the whole result.
CustomPositionRecord record_from_row(const Row& row) {
    CustomPositionRecord record;
    record.id = row["id"].to_int();
    record.name = row["name"].to_qstring();
    record.positions = decode_positions(row["positions"].to_qstring());
    record.star = static_cast<int>(row["star"].to_int());
    record.created_at = row["created_at"].to_qstring();
    return record;
}
}  // namespace

PositionRepository::PositionRepository(std::shared_ptr<AsyncDB> db) : db(std::move(db)) {}

async_core::Task<bool> PositionRepository::save(QString name, std::vector<int> positions, int star) {
    try {
        // Encoded once, so that the log shows the very text that was stored.
        const QString encoded = encode_positions(positions);
        co_await db->execute(kInsertSql, sql_params(name, encoded, star));
        kLog.info("保存自定义位置: " + name + ", 位置=" + encoded + ", 星级=" + QString::number(star));
        co_return true;
    } catch (const std::exception& e) {
        kLog.error("保存自定义位置失败: " + std::string(e.what()), true);
    }
    co_return false;
}

async_core::Task<std::vector<CustomPositionRecord>> PositionRepository::get_all() {
    try {
        // Rows saved within one second keep their order of saving (newest first).
        const std::vector<Row> rows = co_await db->fetch_all(kSelect + " ORDER BY created_at DESC, id DESC");
        std::vector<CustomPositionRecord> records;
        records.reserve(rows.size());
        for (const Row& row : rows) {
            // The inner try limits a decoding failure to its own row. Without it the outer handler
            // would end the loop and return an empty list.
            try {
                records.push_back(record_from_row(row));
            } catch (const std::exception& e) {
                // One damaged row must not hide every other combination.
                kLog.warning("跳过无效的自定义位置: " + row["name"].to_qstring() + ", 错误: " + e.what());
            }
        }
        kLog.debug("获取所有自定义位置: " + std::to_string(records.size()) + "个");
        co_return records;
    } catch (const std::exception& e) {
        kLog.error("获取自定义位置失败: " + std::string(e.what()), true);
    }
    // A failed query gives the same empty list as an empty table; only the log differs.
    co_return std::vector<CustomPositionRecord>{};
}

async_core::Task<std::optional<CustomPositionRecord>> PositionRepository::get_by_name(QString name) {
    try {
        const std::optional<Row> row = co_await db->fetch_one(kSelect + " WHERE name = ?", sql_params(name));
        if (!row) co_return std::nullopt;
        // There is no inner try here: a row whose list cannot be decoded is logged as an error and
        // reported as nullopt, just like a missing name.
        co_return record_from_row(*row);
    } catch (const std::exception& e) {
        kLog.error("获取自定义位置失败: " + std::string(e.what()), true);
    }
    co_return std::nullopt;
}

async_core::Task<bool> PositionRepository::remove(QString name) {
    try {
        const ExecResult result = co_await db->execute(kDeleteSql, sql_params(name));
        // The row count separates a real delete from a name that matched nothing. Both that case
        // and a failure return false, the first with a warning and the second with an error.
        const bool deleted = result.rowcount > 0;
        if (deleted)
            kLog.info("删除自定义位置: " + name);
        else
            kLog.warning("自定义位置不存在: " + name);
        co_return deleted;
    } catch (const std::exception& e) {
        kLog.error("删除自定义位置失败: " + std::string(e.what()), true);
    }
    co_return false;
}

// Counts rows without decoding the list, so it can be true for a name that get_by_name returns as
// nullopt.
async_core::Task<bool> PositionRepository::exists(QString name) {
    try {
        const std::optional<Row> row = co_await db->fetch_one(kExistsSql, sql_params(name));
        co_return row && (*row)["count"].to_int() > 0;
    } catch (const std::exception& e) {
        kLog.error("检查自定义位置存在性失败: " + std::string(e.what()), true);
    }
    co_return false;
}

async_core::Task<int> PositionRepository::get_count() {
    try {
        const std::optional<Row> row = co_await db->fetch_one(kCountSql);
        // Counts stored rows, including those get_all skips, so it can exceed the size of that
        // list.
        co_return row ? static_cast<int>((*row)["count"].to_int()) : 0;
    } catch (const std::exception& e) {
        kLog.error("获取自定义位置总数失败: " + std::string(e.what()), true);
    }
    co_return 0;
}
