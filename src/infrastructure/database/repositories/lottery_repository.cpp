#include "src/infrastructure/database/repositories/lottery_repository.h"

#include <QDateTime>

#include "src/core/logger_manager.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/log_escape.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/database/repositories/sql_params.h"

#include <QDate>
#include <QHashFunctions>  // std::hash<QString>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace {
const Logger kLog = get_logger("src.infrastructure.database.repositories.lottery_repository");

const std::string kInsertSql =
    "INSERT OR REPLACE INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)";
const std::string kColumns = "id, game_code, period, numbers, open_time, created_at";
const std::string kSelect = "SELECT " + kColumns + " FROM lottery_data";
const std::string kDeleteGameSql = "DELETE FROM lottery_data WHERE game_code = ?";
const std::string kDeleteAllSql = "DELETE FROM lottery_data";
const std::string kDeleteOldSql =
    "DELETE FROM lottery_data WHERE game_code = ? AND id NOT IN "
    "(SELECT id FROM lottery_data WHERE game_code = ? ORDER BY period DESC LIMIT ?)";
const std::string kCountGameSql = "SELECT COUNT(*) as count FROM lottery_data WHERE game_code = ?";
const std::string kCountAllSql = "SELECT COUNT(*) as count FROM lottery_data";
const std::string kExistsSql = "SELECT COUNT(*) as count FROM lottery_data WHERE game_code = ? AND period = ?";
// Draw times are "YYYY-MM-DD HH:MM:SS" text: one day is the half-open text range [date, next date).
const std::string kCountTotalAndOnDateSql =
    "SELECT (SELECT COUNT(*) FROM lottery_data WHERE game_code = ?) AS total, "
    "(SELECT COUNT(*) FROM lottery_data WHERE game_code = ? AND open_time >= ? AND open_time < ?) AS on_date";
const std::string kGameCodesSql = "SELECT DISTINCT game_code FROM lottery_data ORDER BY game_code";
// A stored period of digits only. The newest-draw reads skip any other: text
// order would put a word above every real draw for good. Such rows are kept
// and reported (report_non_digit_periods), never deleted behind the user's back.
const std::string kDigitPeriod = "period GLOB '[0-9]*' AND period NOT GLOB '*[^0-9]*'";
const std::string kLatestWhere = " WHERE game_code = ? AND " + kDigitPeriod + " ORDER BY period DESC";
// The check reads every stored period, one game at a time (each game one walk
// of its part of the period index), so other reads never wait long behind it.
const std::string kFirstGameCodeSql = "SELECT MIN(game_code) AS game_code FROM lottery_data";
const std::string kNextGameCodeSql = "SELECT MIN(game_code) AS game_code FROM lottery_data WHERE game_code > ?";
const std::string kNonDigitPeriodsSql =
    "SELECT COUNT(*) AS count, MAX(period) AS sample FROM lottery_data "
    "WHERE game_code = ? AND NOT (" +
    kDigitPeriod + ")";
// Cursor batch of the one unbounded whole-history list.
constexpr int kWholeHistoryBatch = 5000;
// Batches a calculation's text scan keeps read ahead of its consumer.
constexpr int kCalculationReadAhead = 4;

const std::array<QString, 4> kDrawKeys = {QStringLiteral("game_code"), QStringLiteral("period"),
                                          QStringLiteral("numbers"), QStringLiteral("open_time")};

// A draw value as stored: text unchanged, numbers in decimal, null as empty text.
QString draw_text(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            return QStringLiteral("");
        case QMetaType::Double:
        case QMetaType::Float:
            return QString::fromStdString(py_repr_float(value.toDouble()));
        default:
            return value.toString();
    }
}

PositionalParams draw_params(const QVariantMap& draw) {
    PositionalParams params;
    params.reserve(kDrawKeys.size());
    for (const QString& key : kDrawKeys) {
        const auto it = draw.constFind(key);
        if (it == draw.constEnd()) throw std::invalid_argument("开奖数据缺少字段: " + key.toStdString());
        params.emplace_back(draw_text(*it));
    }
    return params;
}

std::string describe(const QVariantMap& draw) {
    QStringList parts;
    for (auto it = draw.constBegin(); it != draw.constEnd(); ++it)
        parts << it.key() + QStringLiteral(": ") + it.value().toString();
    return "{" + parts.join(QStringLiteral(", ")).toStdString() + "}";
}

// Builds draw records straight from the cursor. game_code is the same on every
// row of a scan and created_at repeats for rows written together, so their
// texts are shared between records instead of converted row by row.
class DrawReader {
public:
    LotteryData operator()(const RowView& row) {
        LotteryData draw;
        draw.id = row.int64(0);
        draw.game_code = game_code_.get(row.text(1));
        draw.period = row.qstring(2);
        draw.numbers = row.qstring(3);
        draw.open_time = row.qstring(4);
        if (!row.is_null(5)) draw.created_at = created_at_.get(row.text(5));
        return draw;
    }

private:
    class RepeatedText {
    public:
        const QString& get(std::string_view text) {
            if (!held_ || text != bytes_) {
                bytes_.assign(text);
                value_ = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
                held_ = true;
            }
            return value_;
        }

    private:
        bool held_ = false;
        std::string bytes_;
        QString value_;
    };
    RepeatedText game_code_;
    RepeatedText created_at_;
};

// A plain function, so the reader is not a temporary of an awaiting expression.
async_core::Task<std::vector<LotteryData>> fetch_draws(AsyncDB& db, std::string sql, PositionalParams params) {
    return db.fetch_all_as(std::move(sql), DbParams(std::move(params)), FetchOptions{}, DrawReader{});
}

// Period and numbers only, for scans that need nothing else. The connection's
// thread only copies the texts (short ones stay inside the strings, so nothing
// is allocated per row); records, when wanted, are built where the batch is
// consumed, while the connection reads the next batch.
struct DrawTextReader {
    DrawText operator()(const RowView& row) const { return {std::string(row.text(0)), std::string(row.text(1))}; }
};

DrawBatch period_numbers_records(const std::vector<DrawText>& rows) {
    DrawBatch out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        out[i].period = text_to_qstring(rows[i].period);
        out[i].numbers = text_to_qstring(rows[i].numbers);
    }
    return out;
}

LotteryData draw_from_row(const Row& row) {
    LotteryData draw;
    draw.id = row["id"].to_int();
    draw.game_code = row["game_code"].to_qstring();
    draw.period = row["period"].to_qstring();
    draw.numbers = row["numbers"].to_qstring();
    draw.open_time = row["open_time"].to_qstring();
    if (const DbValue& created = row["created_at"]; !created.is_null()) draw.created_at = created.to_qstring();
    return draw;
}

int count_of(const std::optional<Row>& row) { return row ? static_cast<int>((*row)["count"].to_int()) : 0; }

bool has_text(const std::optional<QString>& value) { return value && !value->isEmpty(); }
}  // namespace

LotteryRepository::LotteryRepository(std::shared_ptr<AsyncDB> db) : db(std::move(db)) {}

// ------------------------------------------------------------------ writes

async_core::Task<int> LotteryRepository::save_batch(QList<QVariantMap> lottery_data_list) {
    try {
        std::vector<DbParams> rows;
        rows.reserve(static_cast<size_t>(lottery_data_list.size()));
        for (const QVariantMap& draw : lottery_data_list) rows.emplace_back(draw_params(draw));
        if (!rows.empty()) {
            kLog.debug("第一条参数类型: " + rows.front().kind_names());
            kLog.debug("第一条参数值: " + rows.front().repr());
        }
        const ExecResult result = co_await db->execute_many(kInsertSql, std::move(rows));
        _record_saved(lottery_data_list);
        const int saved = static_cast<int>(std::max<std::int64_t>(result.rowcount, 0));
        kLog.info("批量保存开奖数据: " + std::to_string(saved) + "条");
        co_return saved;
    } catch (const std::exception& e) {
        _record_unknown_writes(lottery_data_list);
        kLog.error("批量保存开奖数据失败: " + std::string(e.what()), true);
        if (!lottery_data_list.isEmpty()) kLog.error("第一条数据: " + describe(lottery_data_list.front()));
        throw;
    }
}

async_core::Task<bool> LotteryRepository::save(QVariantMap lottery_data) {
    try {
        co_await db->execute(kInsertSql, draw_params(lottery_data));
        _record_saved({lottery_data});
        kLog.debug("保存开奖数据: " + lottery_data.value(QStringLiteral("game_code")).toString() + " - " +
                   lottery_data.value(QStringLiteral("period")).toString());
        co_return true;
    } catch (const std::exception& e) {
        _record_unknown_writes({lottery_data});
        kLog.error("保存开奖数据失败: " + std::string(e.what()), true);
        kLog.error("数据内容: " + describe(lottery_data));
    }
    co_return false;
}

async_core::Task<int> LotteryRepository::delete_all_data(std::optional<QString> game_code) {
    ExecResult result;
    QString target;
    const std::optional<QString> game = has_text(game_code) ? game_code : std::nullopt;
    try {
        if (game) {
            result = co_await db->execute(kDeleteGameSql, sql_params(*game));
            target = *game;
        } else {
            result = co_await db->execute(kDeleteAllSql);
            target = QStringLiteral("ALL");
        }
    } catch (...) {
        recent_saves_.unknown_write(game);
        throw;
    }
    recent_saves_.unknown_write(game);
    const int deleted = static_cast<int>(std::max<std::int64_t>(result.rowcount, 0));
    kLog.warning("清空开奖数据: " + target + ", 删除" + QString::number(deleted) + "条");
    co_return deleted;
}

async_core::Task<int> LotteryRepository::delete_old_data(QString game_code, int keep_count) {
    ExecResult result;
    try {
        result = co_await db->execute(kDeleteOldSql, sql_params(game_code, game_code, keep_count));
    } catch (...) {
        recent_saves_.unknown_write(game_code);
        throw;
    }
    if (result.rowcount != 0) recent_saves_.unknown_write(game_code);
    const int deleted = static_cast<int>(std::max<std::int64_t>(result.rowcount, 0));
    if (deleted > 0) kLog.info("删除旧数据: " + game_code + ", 删除" + QString::number(deleted) + "条");
    co_return deleted;
}

void LotteryRepository::_record_saved(const QList<QVariantMap>& draws) {
    std::unordered_map<QString, std::vector<RecentDrawSaves::Draw>> by_game;
    for (const QVariantMap& draw : draws)
        by_game[draw_text(draw.value(kDrawKeys[0]))].push_back(
            {draw_text(draw.value(kDrawKeys[1])), draw_text(draw.value(kDrawKeys[2]))});
    for (auto& [game, saved] : by_game) recent_saves_.saved(game, std::move(saved));
}

void LotteryRepository::_record_unknown_writes(const QList<QVariantMap>& draws) {
    QSet<QString> games;
    for (const QVariantMap& draw : draws) games.insert(draw_text(draw.value(kDrawKeys[0])));
    for (const QString& game : games) recent_saves_.unknown_write(game);
}

// ------------------------------------------------------------------ counts

async_core::Task<int> LotteryRepository::get_count(QString game_code) {
    co_return count_of(co_await db->fetch_one(kCountGameSql, sql_params(game_code)));
}

async_core::Task<int> LotteryRepository::count(QString game_code) {
    co_return co_await get_count(std::move(game_code));
}

async_core::Task<int> LotteryRepository::count_all() { co_return count_of(co_await db->fetch_one(kCountAllSql)); }

async_core::Task<bool> LotteryRepository::exists(QString game_code, QString period) {
    co_return count_of(co_await db->fetch_one(kExistsSql, sql_params(game_code, period))) > 0;
}

async_core::Task<LotteryRepository::DrawCounts> LotteryRepository::count_total_and_on_date(QString game_code,
                                                                                           QString date) {
    // The day after `date` as text; an unreadable date matches no draw time.
    const QDate day = QDate::fromString(date, Qt::ISODate);
    const QString next = day.isValid() ? day.addDays(1).toString(Qt::ISODate) : date;
    const std::optional<Row> row =
        co_await db->fetch_one(kCountTotalAndOnDateSql, sql_params(game_code, game_code, date, next));
    if (!row) co_return DrawCounts{};
    co_return DrawCounts{static_cast<int>((*row)["total"].to_int()), static_cast<int>((*row)["on_date"].to_int())};
}

async_core::Task<QStringList> LotteryRepository::get_all_game_codes() {
    const std::vector<Row> rows = co_await db->fetch_all(kGameCodesSql);
    QStringList codes;
    codes.reserve(static_cast<qsizetype>(rows.size()));
    for (const Row& row : rows) codes << row["game_code"].to_qstring();
    co_return codes;
}

async_core::Task<int> LotteryRepository::report_non_digit_periods(std::chrono::milliseconds pause) {
    int total = 0;
    QStringList games;
    // The games in the store's byte order, each found from the one before through the index.
    std::optional<Row> next = co_await db->fetch_one(kFirstGameCodeSql);
    while (next && !(*next)["game_code"].is_null()) {
        const QString game_code = (*next)["game_code"].to_qstring();
        const std::optional<Row> row = co_await db->fetch_one(kNonDigitPeriodsSql, sql_params(game_code));
        if (const int count = row ? static_cast<int>((*row)["count"].to_int()) : 0; count > 0) {
            total += count;
            games << escape_for_log(game_code, 40) + QStringLiteral(" ") + QString::number(count) +
                         QStringLiteral(" 条 (如 '") + escape_for_log((*row)["sample"].to_qstring(), 40) +
                         QStringLiteral("')");
        }
        if (pause.count() > 0) co_await async_core::sleep(pause);
        next = co_await db->fetch_one(kNextGameCodeSql, sql_params(game_code));
    }
    if (total == 0) co_return 0;
    kLog.warning(QStringLiteral("数据库中有 ") + QString::number(total) +
                 QStringLiteral(" 条开奖记录的期号不是数字，最新开奖读取将忽略它们 (记录保留未删除): ") +
                 games.join(QStringLiteral(", ")));
    co_return total;
}

// ------------------------------------------------------------------ reads

async_core::Task<std::vector<LotteryData>> LotteryRepository::get_latest(QString game_code, std::optional<int> limit,
                                                                         int offset) {
    if (!limit) {
        std::vector<LotteryData> all;
        auto stream = db->fetch_many_as(kSelect + kLatestWhere, sql_params(game_code),
                                        FetchOptions{kWholeHistoryBatch, std::nullopt}, DrawReader{});
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            auto& batch = *it;
            all.insert(all.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            co_await ++it;
        }
        co_return all;
    }
    co_return co_await fetch_draws(*db, kSelect + kLatestWhere + " LIMIT ? OFFSET ?",
                                   sql_params(game_code, *limit, std::max(0, offset)));
}

DrawBatchStream LotteryRepository::iter_latest_batches(QString game_code, std::optional<int> limit, int offset,
                                                       int batch_size) {
    const std::string sql = kSelect + kLatestWhere;
    if (!limit) return _stream(sql, sql_params(game_code), batch_size, std::nullopt);
    return _stream(sql + " LIMIT ? OFFSET ?", sql_params(game_code, *limit, std::max(0, offset)), batch_size,
                   std::max(0, *limit));
}

async_core::Task<std::vector<LotteryData>> LotteryRepository::get_since_open_time(QString game_code,
                                                                                  QString start_time) {
    co_return co_await fetch_draws(*db, kSelect + " WHERE game_code = ? AND open_time >= ? ORDER BY period DESC",
                                   sql_params(game_code, start_time));
}

DrawBatchStream LotteryRepository::iter_since_open_time_batches(QString game_code, QString start_time,
                                                                std::optional<QString> end_time, int batch_size) {
    std::string sql = kSelect + " WHERE game_code = ? AND open_time >= ?";
    PositionalParams params{game_code, start_time};
    if (has_text(end_time)) {
        sql += " AND open_time <= ?";
        params.emplace_back(*end_time);
    }
    sql += " ORDER BY period DESC";
    return _stream(std::move(sql), std::move(params), batch_size, std::nullopt);
}

async_core::Task<LotteryRepository::CalculationQuery> LotteryRepository::_calculation_query(QString game_code,
                                                                                            CalculationScan scan) {
    std::string where = " WHERE game_code = ?";
    PositionalParams params{game_code};
    const bool windowed = has_text(scan.start_time) || has_text(scan.end_time);
    // A draw-time window read through the draw-time index must then be sorted
    // by period whole; a window that holds most of the game's draws is better
    // read in period order from its first period on. Which one a window is
    // comes from the game's first and last draw times (two index probes).
    bool in_period_order = false;
    if (windowed) {
        const std::optional<Row> span = co_await db->fetch_one(
            "SELECT (SELECT MIN(open_time) FROM lottery_data WHERE game_code = ?) AS first_time, "
            "(SELECT MAX(open_time) FROM lottery_data WHERE game_code = ?) AS last_time",
            sql_params(game_code, game_code));
        if (span) {
            // Read on the draws' clock: a local reading could fall into a daylight-saving gap.
            const QDateTime first = beijing_time::parse((*span)["first_time"].to_qstring());
            const QDateTime last = beijing_time::parse((*span)["last_time"].to_qstring());
            if (first.isValid() && last.isValid() && first < last) {
                QDateTime from = first, to = last;
                if (has_text(scan.start_time)) from = std::max(from, beijing_time::parse(*scan.start_time));
                if (has_text(scan.end_time)) to = std::min(to, beijing_time::parse(*scan.end_time));
                in_period_order = from.isValid() && to.isValid() && 2 * from.secsTo(to) >= first.secsTo(last);
            }
        }
    }
    if (in_period_order) {
        // From the window's first period on (every draw of the window lies
        // there); the draw times still decide which rows count.
        std::string window;
        std::string times;
        PositionalParams window_params{game_code};
        if (has_text(scan.start_time)) {
            window += " AND open_time >= ?";
            times += " AND +open_time >= ?";
            window_params.emplace_back(*scan.start_time);
        }
        if (has_text(scan.end_time)) {
            window += " AND open_time <= ?";
            times += " AND +open_time <= ?";
            window_params.emplace_back(*scan.end_time);
        }
        where += " AND period >= (SELECT MIN(period) FROM lottery_data WHERE game_code = ?" + window + ")" + times;
        for (DbValue& v : window_params) params.push_back(std::move(v));
        if (has_text(scan.start_time)) params.emplace_back(*scan.start_time);
        if (has_text(scan.end_time)) params.emplace_back(*scan.end_time);
    } else {
        if (has_text(scan.start_time)) {
            where += " AND open_time >= ?";
            params.emplace_back(*scan.start_time);
        }
        if (has_text(scan.end_time)) {
            where += " AND open_time <= ?";
            params.emplace_back(*scan.end_time);
        }
    }
    if (has_text(scan.from_period)) {
        where += " AND period >= ?";
        params.emplace_back(*scan.from_period);
    }
    const std::string columns = scan.period_and_numbers_only ? std::string("period, numbers") : kColumns;
    const std::string select = "SELECT " + columns + " FROM lottery_data";
    const std::string order = scan.newest_first ? " ORDER BY period DESC" : " ORDER BY period ASC";
    if (!scan.limit) co_return CalculationQuery{select + where + order, std::move(params), std::nullopt};
    const int limit = std::max(0, *scan.limit);
    params.emplace_back(limit);
    if (scan.newest_first) co_return CalculationQuery{select + where + order + " LIMIT ?", std::move(params), limit};
    co_return CalculationQuery{"SELECT " + columns + " FROM (" + select + where +
                                   " ORDER BY period DESC LIMIT ?) AS latest_rows ORDER BY period ASC",
                               std::move(params), limit};
}

DrawBatchStream LotteryRepository::iter_calculation_batches(QString game_code, CalculationScan scan) {
    // Checked at the first request, before any statement runs.
    if (scan.batch_size <= 0) throw std::invalid_argument("batch_size must be greater than 0");
    const int batch_size = scan.batch_size;
    const bool lean = scan.period_and_numbers_only;
    CalculationQuery query = co_await _calculation_query(std::move(game_code), std::move(scan));
    DrawBatchStream batches = _stream(std::move(query.sql), std::move(query.params), batch_size, query.max_rows, lean);
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

DrawTextStream LotteryRepository::iter_calculation_texts(QString game_code, CalculationScan scan) {
    // Checked at the first request, before any statement runs.
    if (scan.batch_size <= 0) throw std::invalid_argument("batch_size must be greater than 0");
    scan.period_and_numbers_only = true;
    const int batch_size = scan.batch_size;
    CalculationQuery query = co_await _calculation_query(std::move(game_code), std::move(scan));
    const std::shared_ptr<AsyncDB> engine = db;
    // A few batches ahead: a long pass then never waits for its connection's
    // thread to be handed the next request.
    auto texts =
        engine->fetch_many_as(std::move(query.sql), DbParams(std::move(query.params)),
                              FetchOptions{batch_size, query.max_rows, kCalculationReadAhead}, DrawTextReader{});
    auto it = co_await texts.begin();
    while (it != texts.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

async_core::Task<std::optional<LotteryData>> LotteryRepository::get_by_period(QString game_code, QString period) {
    const std::optional<Row> row =
        co_await db->fetch_one(kSelect + " WHERE game_code = ? AND period = ?", sql_params(game_code, period));
    if (!row) co_return std::nullopt;
    co_return draw_from_row(*row);
}

async_core::Task<std::vector<LotteryData>> LotteryRepository::get_range(QString game_code, QString start_period,
                                                                        QString end_period) {
    co_return co_await fetch_draws(*db,
                                   kSelect + " WHERE game_code = ? AND period BETWEEN ? AND ? ORDER BY period DESC",
                                   sql_params(game_code, start_period, end_period));
}

DrawBatchStream LotteryRepository::_stream(std::string sql, PositionalParams params, int batch_size,
                                           std::optional<std::int64_t> max_rows, bool period_and_numbers_only) {
    // Checked at the first request, before any statement runs.
    if (batch_size <= 0) throw std::invalid_argument("batch_size must be greater than 0");
    // The engine hands out batches of exactly batch_size rows, the last one
    // shorter and never empty.
    const FetchOptions options{batch_size, max_rows};
    const std::shared_ptr<AsyncDB> engine = db;
    if (period_and_numbers_only) {
        auto texts = engine->fetch_many_as(std::move(sql), DbParams(std::move(params)), options, DrawTextReader{});
        auto it = co_await texts.begin();
        while (it != texts.end()) {
            DrawBatch records = period_numbers_records(*it);
            co_yield std::move(records);
            co_await ++it;
        }
        co_return;
    }
    auto batches = engine->fetch_many_as(std::move(sql), DbParams(std::move(params)), options, DrawReader{});
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}
