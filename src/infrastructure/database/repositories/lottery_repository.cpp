/*
 * Reads and writes the lottery_data table through db, returning draws as whole lists or as streams
 * of batches. A save drops the draws plausibility_ refuses, works out which of the rest are new or
 * changed, writes them, then informs recent_saves_ and the signal bus. The comparison has to come
 * before the write, because afterwards the stored numbers equal the saved ones and nothing would
 * look new. Writes that also touch gaps, waiting draws or recount marks share one transaction with
 * road_rows_. A failed write is reported to recent_saves_ as unknown, since the cached view can no
 * longer be relied on.
 */
#include "src/infrastructure/database/repositories/lottery_repository.h"

#include <QDateTime>

#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/draw_period.h"
#include "src/core/utils/log_escape.h"
#include "src/core/utils/period_order.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/database/repositories/draw_period_sql.h"
#include "src/infrastructure/database/repositories/sql_params.h"

#include <QDate>
#include <QHashFunctions>  // std::hash<QString>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace {
const Logger kLog = get_logger("src.infrastructure.database.repositories.lottery_repository");

// The placeholder order is the one draw_params fills. REPLACE deletes a row that collides on a
// unique key and inserts another, so the old row's id and created_at are not carried over.
const std::string kInsertSql =
    "INSERT OR REPLACE INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)";
// DrawReader reads these by position, 0 for id up to 5 for created_at, so a change of order here
// needs the same change there.
const std::string kColumns = "id, game_code, period, numbers, open_time, created_at";
const std::string kSelect = "SELECT " + kColumns + " FROM lottery_data";
const std::string kDeleteGameSql = "DELETE FROM lottery_data WHERE game_code = ?";
const std::string kDeleteAllSql = "DELETE FROM lottery_data";
// The game is bound twice, once for the delete and once for the rows to keep. With a limit of 0
// the inner list is empty and every row of the game goes; SQLite takes a negative limit as no
// limit, so then nothing goes.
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
// One index seek a game (a DISTINCT walks every stored draw: 0.3 s over 3,000,000).
const std::string kGameCodesSql =
    "WITH RECURSIVE games(game_code) AS ("
    " SELECT MIN(game_code) FROM lottery_data"
    " UNION ALL"
    " SELECT (SELECT MIN(game_code) FROM lottery_data WHERE game_code > games.game_code) FROM games"
    " WHERE games.game_code IS NOT NULL)"
    " SELECT game_code FROM games WHERE game_code IS NOT NULL ORDER BY game_code";
using draw_period_sql::kDrawPeriod;
// The comparison is strict, so the given period itself is not returned. The kDrawPeriod condition
// restricts which stored periods may be the answer.
const std::string kOldestDrawPeriodAfterSql =
    "SELECT period FROM lottery_data WHERE game_code = ? AND period > ? AND " + kDrawPeriod +
    " ORDER BY period ASC LIMIT 1";
// The stored numbers of the batch's periods: a row saved again with the same
// numbers changes nothing that was derived from it.
const std::string kStoredNumbersSql =
    "SELECT period, numbers FROM lottery_data WHERE game_code = ? AND period IN (SELECT value FROM json_each(?))";
const std::string kNewestDrawPeriodBeforeSql =
    "SELECT period FROM lottery_data WHERE game_code = ? AND period < ? AND " + kDrawPeriod +
    " ORDER BY period DESC LIMIT 1";
// Cursor batch of the one unbounded whole-history list.
constexpr int kWholeHistoryBatch = 5000;
// Batches a calculation's text scan keeps read ahead of its consumer, and
// the rows of its first batch: the consumer starts on them while the rest is read.
constexpr int kCalculationReadAhead = 4;
constexpr int kCalculationFirstBatch = 128;

// Values bind by position and must stay in the column order of kInsertSql. id and created_at are
// left out because the insert does not name them.
PositionalParams draw_params(const LotteryData& draw) {
    return PositionalParams{draw.game_code, draw.period, draw.numbers, draw.open_time};
}

// The draw's four stored fields in the order of their names, as the failure lines have always shown them.
std::string describe(const LotteryData& draw) {
    return ("{game_code: " + draw.game_code + ", numbers: " + draw.numbers + ", open_time: " + draw.open_time +
            ", period: " + draw.period + "}")
        .toStdString();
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
        // A null created_at leaves the field at its default, so a missing time stays distinct from
        // an empty text.
        if (!row.is_null(5)) draw.created_at = created_at_.get(row.text(5));
        return draw;
    }

private:
    // Holds the last text seen, both as raw bytes and as a QString. While the incoming bytes
    // match, the same QString is returned and copies of it share one buffer; 5000 rows of one game
    // convert the game code once. Only one value is remembered, so texts that alternate row by row
    // are converted every time.
    class RepeatedText {
    public:
        const QString& get(std::string_view text) {
            // held_ tells "nothing read yet" from a first text that is empty, which would
            // otherwise match the still empty bytes_ and skip the conversion.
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
    // Each call starts with a new DrawReader, so no remembered text passes from one query to
    // another.
    return db.fetch_all_as(std::move(sql), DbParams(std::move(params)), FetchOptions{}, DrawReader{});
}

// Period and numbers only, for scans that need nothing else. The connection's
// thread only copies the texts (short ones stay inside the strings, so nothing
// is allocated per row); records, when wanted, are built where the batch is
// consumed, while the connection reads the next batch.
struct DrawTextReader {
    DrawText operator()(const RowView& row) const { return {std::string(row.text(0)), std::string(row.text(1))}; }
};

// Fills only period and numbers; id, game_code, open_time and created_at keep their defaults, so
// consumers of a lean scan must not read them. Order and row count match the input.
DrawBatch period_numbers_records(const std::vector<DrawText>& rows) {
    DrawBatch out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        out[i].period = text_to_qstring(rows[i].period);
        out[i].numbers = text_to_qstring(rows[i].numbers);
    }
    return out;
}

// Counterpart of DrawReader for a single fetched Row. It looks columns up by name, so it depends
// on the names in kColumns but not on their order.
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

// Needs a query that names its result column "count". No row at all counts as 0.
int count_of(const std::optional<Row>& row) { return row ? static_cast<int>((*row)["count"].to_int()) : 0; }

// An optional holding an empty string is treated like an absent one. The scan bounds and the game
// filter of delete_all_data both rely on this.
bool has_text(const std::optional<QString>& value) { return value && !value->isEmpty(); }
}  // namespace

// The parameter is moved only into road_rows_. Members are initialised in the order they are
// declared, so road_rows_ has to be declared after db and plausibility_, or those two would
// receive an emptied pointer.
LotteryRepository::LotteryRepository(std::shared_ptr<AsyncDB> db)
    : db(db), plausibility_(db), road_rows_(std::move(db)) {}

// ------------------------------------------------------------------ writes

async_core::Task<int> LotteryRepository::save_batch(QList<LotteryData> lottery_data_list) {
    // Uses the default DrawSaveOptions and passes on just the number of rows written; a failure in
    // save_draws reaches the caller as an exception.
    const SavedDraws saved = co_await save_draws(std::move(lottery_data_list));
    co_return saved.saved;
}

async_core::Task<SavedDraws> LotteryRepository::save_draws(QList<LotteryData> draws, DrawSaveOptions options) {
    SavedDraws out;
    try {
        // Named, not assigned to itself: GCC 12 frees the argument of such a co_await early.
        // Checked by the caller already (the draw hub); checked again as the store takes them.
        QList<LotteryData> kept = co_await plausible_draws(draws);
        out.kept = std::move(kept);
        // True when the save has work for road_rows_ besides the draws themselves. Such work must
        // commit or roll back with the rows, so it forces the transaction path below.
        const bool road = options.open_gap || !options.close_gaps.empty() || options.waits || !options.confirm.empty();
        // Every draw refused: nothing to write.
        if (out.kept.isEmpty() && !draws.isEmpty() && !options.open_gap && options.close_gaps.empty()) co_return out;
        // Read before the insert: once the rows are written, their stored numbers match the batch
        // and no period would count as fresh.
        FreshDraws fresh = co_await _fresh_draws(out.kept);
        // Also has to run before the insert, because it compares the batch with the newest draw
        // stored so far. A next_mark of 0 means that no mark is wanted.
        if (options.next_mark != 0) out.mark = co_await _recount_mark_for(fresh, options);
        std::vector<DbParams> rows;
        rows.reserve(static_cast<size_t>(out.kept.size()));
        for (const LotteryData& draw : std::as_const(out.kept)) rows.emplace_back(draw_params(draw));
        if (!rows.empty()) {
            kLog.debug("第一条参数类型: " + rows.front().kind_names());
            kLog.debug("第一条参数值: " + rows.front().repr());
        }
        ExecResult result;
        // A plain save needs no other table, so the batch insert runs by itself. A mark or road
        // work takes the transaction instead.
        if (!out.mark && !road) {
            result = co_await db->execute_many(kInsertSql, std::move(rows));
        } else {
            // The body captures this coroutine's locals by reference and fills result and
            // out.waiting through them, so the transaction must be awaited while they are still in
            // scope.
            const TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
                // Which draws are new is read in the write's own transaction: a
                // draw is new once, whatever else writes the store meanwhile.
                QList<LotteryData> fresh_rows;
                if (options.waits && !out.kept.isEmpty()) {
                    // Must precede the insert in this transaction; after it, every kept draw would
                    // already be in the store and none would be new.
                    const QSet<QString> fresh_keys = co_await road_rows_.new_periods(tx, out.kept);
                    // The set holds keys made of game code, a newline and period, so equal periods
                    // of two games stay apart. The key built here has to match the one new_periods
                    // builds.
                    for (const LotteryData& draw : std::as_const(out.kept))
                        if (fresh_keys.contains(draw.game_code + u'\n' + draw.period)) fresh_rows.append(draw);
                }
                if (!rows.empty()) result = co_await tx.execute_many(kInsertSql, std::move(rows));
                // Runs even when no draw was kept, since a gap can be opened or closed without any
                // row to insert.
                out.waiting = co_await road_rows_.write_save(tx, fresh_rows, options, out.mark);
            };
            co_await db->transaction(body);
        }
        // Reached only after the write has succeeded; a failure goes to the catch block, which
        // reports the games as unknown instead.
        _record_saved(out.kept);
        // A negative rowcount is reported as 0, as is a save that had no rows to insert.
        out.saved = static_cast<int>(std::max<std::int64_t>(result.rowcount, 0));
        kLog.info("批量保存开奖数据: " + std::to_string(out.saved) + "条");
        // Announced last, so that listeners who read the store on the signal find the new rows
        // there.
        _announce_fresh(fresh);
        co_return out;
    } catch (const std::exception& e) {
        // out.kept is still empty when the failure came before or during the plausibility check,
        // so the whole input is then used to find the affected games.
        _record_unknown_writes(out.kept.isEmpty() ? draws : out.kept);
        kLog.error("批量保存开奖数据失败: " + std::string(e.what()), true);
        if (!draws.isEmpty()) kLog.error("第一条数据: " + describe(draws.front()));
        throw;
    }
}

// Saves one draw without a transaction, gap handling or a recount mark. Unlike save_draws it does
// not rethrow: false means either that the draw was refused or that an exception was logged, and
// the caller cannot tell which.
async_core::Task<bool> LotteryRepository::save(LotteryData lottery_data) {
    try {
        // Named: a braced list inside a co_await in a try block does not compile here.
        QList<LotteryData> one{lottery_data};
        if ((co_await plausible_draws(one)).isEmpty()) co_return false;
        // Taken before the insert for the same reason as in save_draws: afterwards the draw would
        // match its own stored row.
        FreshDraws fresh = co_await _fresh_draws(one);
        co_await db->execute(kInsertSql, draw_params(lottery_data));
        _record_saved({lottery_data});
        _announce_fresh(fresh);
        kLog.debug("保存开奖数据: " + lottery_data.game_code + " - " + lottery_data.period);
        co_return true;
    } catch (const std::exception& e) {
        // The exception may have come after the row was written, so the game is marked unknown
        // rather than unchanged.
        _record_unknown_writes({lottery_data});
        kLog.error("保存开奖数据失败: " + std::string(e.what()), true);
        kLog.error("数据内容: " + describe(lottery_data));
    }
    co_return false;
}

// Deletes one game's draws, or those of all games when no code is given, and clears the matching
// road rows in the same transaction. Returns the number of draws deleted; failures are rethrown.
async_core::Task<int> LotteryRepository::delete_all_data(std::optional<QString> game_code) {
    ExecResult result;
    QString target;
    // An empty code is turned into nullopt here, which selects the delete without a WHERE clause:
    // passing an empty string empties the whole table.
    const std::optional<QString> game = has_text(game_code) ? game_code : std::nullopt;
    try {
        // The holes and recount marks of draws that are gone go with them.
        const QString now = beijing_time::text(app_clock::now());
        const TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
            if (game)
                result = co_await tx.execute(kDeleteGameSql, sql_params(*game));
            else
                result = co_await tx.execute(kDeleteAllSql);
            co_await road_rows_.clear(tx, game, now);
        };
        co_await db->transaction(body);
        target = game ? *game : QStringLiteral("ALL");
    } catch (...) {
        // Even a failed delete makes the recent saves uncertain, so they are marked before the
        // exception goes on. With no game set the call covers all games.
        recent_saves_.unknown_write(game);
        throw;
    }
    recent_saves_.unknown_write(game);
    // What was learned about the game's periods came from rows that no longer exist. This is
    // skipped on failure, where the exception has already left the method.
    plausibility_.forget(game);
    const int deleted = static_cast<int>(std::max<std::int64_t>(result.rowcount, 0));
    kLog.warning("清空开奖数据: " + target + ", 删除" + QString::number(deleted) + "条");
    co_return deleted;
}

// Keeps the keep_count highest periods of one game and deletes the others. Unlike delete_all_data
// it touches neither the road rows nor what plausibility_ has learned.
async_core::Task<int> LotteryRepository::delete_old_data(QString game_code, int keep_count) {
    ExecResult result;
    try {
        result = co_await db->execute(kDeleteOldSql, sql_params(game_code, game_code, keep_count));
    } catch (...) {
        recent_saves_.unknown_write(game_code);
        throw;
    }
    // The test is for "not zero" rather than "above zero": a rowcount of -1 may still mean that
    // rows went, so the game is marked unknown although the reported count becomes 0.
    if (result.rowcount != 0) recent_saves_.unknown_write(game_code);
    const int deleted = static_cast<int>(std::max<std::int64_t>(result.rowcount, 0));
    if (deleted > 0) kLog.info("删除旧数据: " + game_code + ", 删除" + QString::number(deleted) + "条");
    co_return deleted;
}

// ------------------------------------------------------------------ the road (draw_road_rows.cpp)

async_core::Task<StoredRoad> LotteryRepository::load_road(QString now) {
    co_return co_await road_rows_.load(std::move(now));
}

async_core::Task<std::optional<qint64>> LotteryRepository::stored_clock_offset() {
    co_return co_await road_rows_.stored_clock_offset();
}

// Finds the oldest fresh period that is not above the newest one stored, that is, where a save
// reaches back into existing history. With 105 stored as newest and 103, 104 and 106 fresh, 106 is
// skipped and the mark is set at 103. Draws that only extend the history give no mark. The first
// game that yields a mark ends the search, so one call returns at most one.
async_core::Task<std::optional<RecountMark>> LotteryRepository::_recount_mark_for(const FreshDraws& fresh,
                                                                                  const DrawSaveOptions& options) {
    for (const auto& [game, periods] : fresh) {
        // _fresh_draws leaves an entry with an empty list for a game whose draws were all stored
        // unchanged.
        if (periods.isEmpty()) continue;
        // This store's own read, not a subclass's.
        const std::vector<LotteryData> newest = co_await LotteryRepository::get_latest(game, 1, 0);
        if (newest.empty()) continue;  // the game's first draws: nothing was counted before them
        const PeriodKey top = period_sort_key(newest.front().period);
        std::optional<PeriodKey> oldest;
        QString oldest_period;
        for (const QString& period : periods) {
            PeriodKey key = period_sort_key(period);
            // A key equal to top passes: the newest draw is fresh here when its numbers changed,
            // and that needs a mark too. Of the remaining keys the smallest wins, and on equal
            // keys the first one stays.
            if (top < key || (oldest && !(key < *oldest))) continue;
            oldest = std::move(key);
            oldest_period = period;
        }
        if (!oldest) continue;
        // A mark that already reaches further back is kept. With marked_oldest 101 and a new
        // oldest of 103, the result stays at 101, so the earlier range is not lost.
        if (options.marked_oldest && period_sort_key(*options.marked_oldest) < *oldest)
            oldest_period = *options.marked_oldest;
        co_return RecountMark{game, oldest_period, options.next_mark};
    }
    co_return std::nullopt;
}

// Returns nullopt when no later period qualifies. The given period need not be stored itself.
async_core::Task<std::optional<QString>> LotteryRepository::oldest_period_after(QString game_code, QString period) {
    const std::optional<Row> row = co_await db->fetch_one(kOldestDrawPeriodAfterSql, sql_params(game_code, period));
    if (!row) co_return std::nullopt;
    co_return (*row)["period"].to_qstring();
}

// Mirror of oldest_period_after: the nearest qualifying period strictly below the given one, or
// nullopt.
async_core::Task<std::optional<QString>> LotteryRepository::newest_period_before(QString game_code, QString period) {
    const std::optional<Row> row = co_await db->fetch_one(kNewestDrawPeriodBeforeSql, sql_params(game_code, period));
    if (!row) co_return std::nullopt;
    co_return (*row)["period"].to_qstring();
}

// Joins a transaction the caller has already opened, so that the judging rows commit together with
// the caller's other writes.
async_core::Task<> LotteryRepository::write_judging(Transaction& tx, JudgingWrite write) {
    co_await road_rows_.write_judging(tx, write);
}

// Opens a transaction of its own around the overload above. An empty write returns first and costs
// no transaction.
async_core::Task<> LotteryRepository::write_judging(JudgingWrite write) {
    if (write.empty()) co_return;
    const TransactionBody body = [&](Transaction& tx) -> async_core::Task<> { co_await write_judging(tx, write); };
    co_await db->transaction(body);
}

async_core::Task<> LotteryRepository::set_gap_source(DrawGap gap) {
    co_await road_rows_.set_gap_source(std::move(gap));
}

async_core::Task<> LotteryRepository::set_gap_tries(DrawGap gap) { co_await road_rows_.set_gap_tries(std::move(gap)); }

async_core::Task<> LotteryRepository::write_run(RunPeriod run, QString replaces) {
    co_await road_rows_.write_run(std::move(run), std::move(replaces));
}

async_core::Task<> LotteryRepository::write_history_missing(QString game_code, std::optional<QString> since) {
    co_await road_rows_.write_history_missing(std::move(game_code), std::move(since));
}

// ------------------------------------------------------------------ period forms and fresh draws

async_core::Task<LotteryRepository::FreshDraws> LotteryRepository::_fresh_draws(const QList<LotteryData>& draws) {
    // A period is fresh when it is not stored or is stored with other numbers. If 101 is stored as
    // "1,2" and the batch brings 101 with "1,2" and 102 with "3,4", only 102 is listed.
    FreshDraws fresh;
    std::unordered_map<QString, std::vector<std::pair<QString, QString>>> by_game;  // (period, numbers)
    for (const LotteryData& draw : draws) by_game[draw.game_code].emplace_back(draw.period, draw.numbers);
    for (auto& [game, rows] : by_game) {
        QJsonArray periods;
        // The periods travel as one JSON array in a single parameter that json_each unpacks, so
        // the statement text is the same for any batch size.
        for (const auto& [period, numbers] : rows) periods.append(period);
        std::unordered_map<QString, QString> stored;
        try {
            const std::vector<Row> found = co_await db->fetch_all(
                kStoredNumbersSql,
                sql_params(game, QString::fromUtf8(QJsonDocument(periods).toJson(QJsonDocument::Compact))),
                FetchOptions{AsyncDB::DEFAULT_FETCH_BATCH_SIZE, std::nullopt});
            for (const Row& row : found) stored.emplace(row["period"].to_qstring(), row["numbers"].to_qstring());
        } catch (const std::exception& e) {
            // Unknown: every draw counts as new, which costs a recount at most.
            kLog.warning("读取已存开奖号码失败: " + game + ", 错误: " + e.what());
        }
        // Creates the game's entry even if nothing is added to it, which is why the users of the
        // result test for an empty list.
        QStringList& list = fresh[game];
        QSet<QString> seen;
        for (const auto& [period, numbers] : rows) {
            const auto it = stored.find(period);
            // seen is set only when a period is listed. A period repeated in the batch therefore
            // appears once, and still appears if just its second copy differs from the stored
            // numbers.
            if ((it == stored.end() || it->second != numbers) && !seen.contains(period)) {
                seen.insert(period);
                list << period;
            }
        }
    }
    co_return fresh;
}

// Games without fresh periods send no signal, so saving the same draws again stays quiet.
void LotteryRepository::_announce_fresh(const FreshDraws& fresh) {
    for (const auto& [game, periods] : fresh) {
        if (periods.isEmpty()) continue;
        // The first draws of a game set the form its later periods keep.
        plausibility_.first_stored(game, periods.front());
        Q_EMIT signalBus().lottery_draws_stored(game, periods);
    }
}

// Groups the batch by game so that recent_saves_ gets one call for each game, with the draws in
// batch order.
void LotteryRepository::_record_saved(const QList<LotteryData>& draws) {
    std::unordered_map<QString, std::vector<RecentDrawSaves::Draw>> by_game;
    for (const LotteryData& draw : draws) by_game[draw.game_code].push_back({draw.period, draw.numbers});
    for (auto& [game, saved] : by_game) recent_saves_.saved(game, std::move(saved));
}

// The set reduces the batch to its distinct games; ten draws of one game lead to a single
// unknown_write.
void LotteryRepository::_record_unknown_writes(const QList<LotteryData>& draws) {
    QSet<QString> games;
    for (const LotteryData& draw : draws) games.insert(draw.game_code);
    for (const QString& game : games) recent_saves_.unknown_write(game);
}

async_core::Task<QList<LotteryData>> LotteryRepository::plausible_draws(QList<LotteryData> draws) {
    co_return co_await plausibility_.plausible_draws(std::move(draws));
}

async_core::Task<std::optional<PeriodForm>> LotteryRepository::period_form(QString game_code) {
    co_return co_await plausibility_.period_form(std::move(game_code));
}

async_core::Task<int> LotteryRepository::report_non_digit_periods(std::chrono::milliseconds pause) {
    co_return co_await plausibility_.report_non_digit_periods(pause);
}

// ------------------------------------------------------------------ counts

async_core::Task<int> LotteryRepository::get_count(QString game_code) {
    co_return count_of(co_await db->fetch_one(kCountGameSql, sql_params(game_code)));
}

// Another name for get_count, with the same result.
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
    // The upper bound is exclusive, so a draw at 23:59:59 still counts for the day and one at the
    // next midnight does not. For an unreadable date both bounds are the same text, and no value
    // can be at or above it and also below it.
    const QString next = day.isValid() ? day.addDays(1).toString(Qt::ISODate) : date;
    const std::optional<Row> row =
        co_await db->fetch_one(kCountTotalAndOnDateSql, sql_params(game_code, game_code, date, next));
    if (!row) co_return DrawCounts{};
    co_return DrawCounts{static_cast<int>((*row)["total"].to_int()), static_cast<int>((*row)["on_date"].to_int())};
}

async_core::Task<QStringList> LotteryRepository::get_all_game_codes() {
    // The query starts at the smallest code and keeps asking for the next larger one. For games a,
    // b and c it finds a, b, c and then NULL, which stops the recursion and is filtered out. An
    // empty table gives an empty list.
    const std::vector<Row> rows = co_await db->fetch_all(kGameCodesSql);
    QStringList codes;
    codes.reserve(static_cast<qsizetype>(rows.size()));
    for (const Row& row : rows) codes << row["game_code"].to_qstring();
    co_return codes;
}

// ------------------------------------------------------------------ reads

async_core::Task<std::vector<LotteryData>> LotteryRepository::get_latest(QString game_code, std::optional<int> limit,
                                                                         int offset) {
    // Values bind by position: the game code first, then whatever the period filter adds, then
    // limit and offset. Appending in another order would bind them to the wrong placeholders.
    PositionalParams params{game_code};
    const std::string where =
        " WHERE game_code = ?" + plausibility_.period_filter(game_code, params) + " ORDER BY period DESC";
    // Without a limit the history is read through a cursor and gathered into one vector, so the
    // caller holds all the game's matching draws in memory at once.
    if (!limit) {
        std::vector<LotteryData> all;
        auto stream = db->fetch_many_as(kSelect + where, DbParams(std::move(params)),
                                        FetchOptions{kWholeHistoryBatch, std::nullopt}, DrawReader{});
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            auto& batch = *it;
            // The records are moved out, which leaves the batch with emptied strings; it must not
            // be read again before the iterator advances.
            all.insert(all.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            co_await ++it;
        }
        co_return all;
    }
    // The limit is bound as given, and SQLite reads a negative one as no limit. A negative offset
    // becomes 0.
    params.emplace_back(*limit);
    params.emplace_back(std::max(0, offset));
    co_return co_await fetch_draws(*db, kSelect + where + " LIMIT ? OFFSET ?", std::move(params));
}

// Not a coroutine itself: the SQL and the period filter are settled when this is called, while the
// statement runs only when the first batch is requested. The filter is therefore the one valid at
// the time of the call.
DrawBatchStream LotteryRepository::iter_latest_batches(QString game_code, std::optional<int> limit, int offset,
                                                       int batch_size) {
    PositionalParams params{game_code};
    const std::string sql =
        kSelect + " WHERE game_code = ?" + plausibility_.period_filter(game_code, params) + " ORDER BY period DESC";
    if (!limit) return _stream(sql, std::move(params), batch_size, std::nullopt);
    params.emplace_back(*limit);
    params.emplace_back(std::max(0, offset));
    // The limit is given twice, as the SQL LIMIT and as the row cap of the stream.
    return _stream(sql + " LIMIT ? OFFSET ?", std::move(params), batch_size, std::max(0, *limit));
}

async_core::Task<std::vector<LotteryData>> LotteryRepository::get_since_open_time(QString game_code,
                                                                                  QString start_time) {
    // Includes draws exactly at start_time. The result is ordered by period, not by draw time, and
    // no period filter is applied here.
    co_return co_await fetch_draws(*db, kSelect + " WHERE game_code = ? AND open_time >= ? ORDER BY period DESC",
                                   sql_params(game_code, start_time));
}

DrawBatchStream LotteryRepository::iter_since_open_time_batches(QString game_code, QString start_time,
                                                                std::optional<QString> end_time, int batch_size) {
    std::string sql = kSelect + " WHERE game_code = ? AND open_time >= ?";
    PositionalParams params{game_code, start_time};
    // A missing or empty end leaves the range open towards the newest draws; a given end is
    // inclusive.
    if (has_text(end_time)) {
        sql += " AND open_time <= ?";
        params.emplace_back(*end_time);
    }
    sql += " ORDER BY period DESC";
    return _stream(std::move(sql), std::move(params), batch_size, std::nullopt);
}

// Builds the SQL, its parameters and the row cap for a calculation scan. Each condition is added
// to the text and to params in the same step, because the placeholders bind by position. The only
// statement it runs itself is the probe for the first and last draw time, and only when a time
// window is given.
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
            // A game without draws, or one whose draws all share a single time, has no span to
            // compare with and keeps the plain time filter.
            if (first.isValid() && last.isValid() && first < last) {
                QDateTime from = first, to = last;
                if (has_text(scan.start_time)) from = std::max(from, beijing_time::parse(*scan.start_time));
                if (has_text(scan.end_time)) to = std::min(to, beijing_time::parse(*scan.end_time));
                // Period order is chosen when the window covers at least half of the game's time
                // span. For a span of 100 days, a window of 60 gives 120 >= 100 and is read by
                // period; one of 40 gives 80 < 100 and is not. A window outside the span makes the
                // left side negative, which also fails.
                in_period_order = from.isValid() && to.isValid() && 2 * from.secsTo(to) >= first.secsTo(last);
            }
        }
    }
    if (in_period_order) {
        // From the window's first period on (every draw of the window lies
        // there); the draw times still decide which rows count.
        std::string window;
        // Same bounds as in window, but with a unary plus before the column. It leaves the value
        // as it is and keeps SQLite from using an index on open_time for the term, so the scan
        // stays in period order.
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
        // With both ends set the full order is game, game, start, end, start, end: the outer game,
        // then the subquery's three values, then the repeated time bounds. If the window holds no
        // draw, MIN gives NULL and the comparison matches no row.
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
    // An inclusive lower bound that applies on top of any time window.
    if (has_text(scan.from_period)) {
        where += " AND period >= ?";
        params.emplace_back(*scan.from_period);
    }
    // Rows whose period breaks the game's form are no draws to count. Only a
    // game found holding such rows pays for the test on every row: the door
    // lets no new one in.
    where += plausibility_.off_form_filter(game_code, params);
    // The reader has to fit this choice: DrawTextReader expects period and numbers at positions 0
    // and 1, DrawReader all six columns of kColumns.
    const std::string columns = scan.period_and_numbers_only ? std::string("period, numbers") : kColumns;
    const std::string select = "SELECT " + columns + " FROM lottery_data";
    const std::string order = scan.newest_first ? " ORDER BY period DESC" : " ORDER BY period ASC";
    if (!scan.limit) co_return CalculationQuery{select + where + order, std::move(params), std::nullopt};
    // A negative limit becomes 0 and yields no rows; passed on unchanged, SQLite would take it as
    // unlimited.
    const int limit = std::max(0, *scan.limit);
    params.emplace_back(limit);
    if (scan.newest_first) co_return CalculationQuery{select + where + order + " LIMIT ?", std::move(params), limit};
    // A limit means the newest rows even when they are wanted oldest first, so the inner query
    // picks them and the outer one turns them round. For periods 101 to 105 and limit 3 the inner
    // part takes 105, 104, 103 and the result is 103, 104, 105. A plain ascending LIMIT would
    // return 101 to 103.
    co_return CalculationQuery{"SELECT " + columns + " FROM (" + select + where +
                                   " ORDER BY period DESC LIMIT ?) AS latest_rows ORDER BY period ASC",
                               std::move(params), limit};
}

DrawBatchStream LotteryRepository::iter_calculation_batches(QString game_code, CalculationScan scan) {
    // Checked at the first request, before any statement runs.
    if (scan.batch_size <= 0) throw std::invalid_argument("batch_size must be greater than 0");
    // This and the lean flag are copied out first, because scan is moved into _calculation_query
    // below.
    const int batch_size = scan.batch_size;
    const bool lean = scan.period_and_numbers_only;
    CalculationQuery query = co_await _calculation_query(std::move(game_code), std::move(scan));
    // The lean flag must match the columns the query was built with, since it decides which reader
    // _stream uses.
    DrawBatchStream batches = _stream(std::move(query.sql), std::move(query.params), batch_size, query.max_rows, lean);
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        // Moves the batch to the consumer. The iterator advances only when the consumer asks for
        // the next one.
        co_yield std::move(*it);
        co_await ++it;
    }
}

DrawTextStream LotteryRepository::iter_calculation_texts(QString game_code, CalculationScan scan) {
    // Checked at the first request, before any statement runs.
    if (scan.batch_size <= 0) throw std::invalid_argument("batch_size must be greater than 0");
    // Forced whatever the caller set: with the full column list, DrawTextReader would take id and
    // game_code for period and numbers.
    scan.period_and_numbers_only = true;
    const int batch_size = scan.batch_size;
    CalculationQuery query = co_await _calculation_query(std::move(game_code), std::move(scan));
    // A shared pointer of the coroutine's own keeps the database object alive while the stream is
    // suspended; from here on the loop uses no member of the repository.
    const std::shared_ptr<AsyncDB> engine = db;
    // A few batches ahead: a long pass then never waits for its connection's
    // thread to be handed the next request.
    auto texts = engine->fetch_many_as(
        std::move(query.sql), DbParams(std::move(query.params)),
        FetchOptions{batch_size, query.max_rows, kCalculationReadAhead, kCalculationFirstBatch}, DrawTextReader{});
    auto it = co_await texts.begin();
    while (it != texts.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

// Looks up the exact period without the period filter, so a row that the latest lists would leave
// out can still be found. Returns nullopt if there is none.
async_core::Task<std::optional<LotteryData>> LotteryRepository::get_by_period(QString game_code, QString period) {
    const std::optional<Row> row =
        co_await db->fetch_one(kSelect + " WHERE game_code = ? AND period = ?", sql_params(game_code, period));
    if (!row) co_return std::nullopt;
    co_return draw_from_row(*row);
}

async_core::Task<std::vector<LotteryData>> LotteryRepository::get_range(QString game_code, QString start_period,
                                                                        QString end_period) {
    // BETWEEN includes both ends, and a start above the end gives an empty list. The newest period
    // comes first.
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
    // Copied so that the database object outlives a repository destroyed between two batches.
    const std::shared_ptr<AsyncDB> engine = db;
    if (period_and_numbers_only) {
        auto texts = engine->fetch_many_as(std::move(sql), DbParams(std::move(params)), options, DrawTextReader{});
        auto it = co_await texts.begin();
        while (it != texts.end()) {
            // Conversion to QString happens here, when the consumer resumes the stream, and not in
            // the reader. The vector is new for each batch, so the consumer owns what it receives.
            DrawBatch records = period_numbers_records(*it);
            co_yield std::move(records);
            co_await ++it;
        }
        co_return;
    }
    // The full-record path needs a SELECT with the columns of kColumns in their order, because
    // DrawReader goes by position.
    auto batches = engine->fetch_many_as(std::move(sql), DbParams(std::move(params)), options, DrawReader{});
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}
