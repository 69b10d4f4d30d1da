/*
 * Keeps the bookkeeping rows around stored lottery draws in an SQLite database: gaps, recount
 * marks, draws awaiting judgement, per-game dates and the times the program ran. At start, load
 * reads them into one StoredRoad, repairing gap rows against the stored draws and merging run
 * periods that an earlier stop left in side files. Methods that take a Transaction join the
 * caller's, so their rows commit or roll back with the draws; the others write through the shared
 * AsyncDB themselves. When the database refuses a write at a stop, keep_runs_aside puts the run
 * periods into a side file, and the next load writes them in and discards it.
 */
#include "src/infrastructure/database/repositories/draw_road_rows.h"

#include "src/core/logger_manager.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/log_escape.h"
#include "src/core/utils/period_order.h"
#include "src/core/utils/side_file.h"
#include "src/infrastructure/database/repositories/draw_period_sql.h"
#include "src/infrastructure/database/repositories/sql_params.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>

namespace {
// Messages from here carry the lottery_repository logger name, so look for them under that name in
// the logs.
const Logger kLog = get_logger("src.infrastructure.database.repositories.lottery_repository");

using draw_period_sql::kDrawPeriod;

const std::string kSaveRecountMarkSql =
    "INSERT OR REPLACE INTO draw_recounts (game_code, oldest_period, mark) VALUES (?, ?, ?)";
const std::string kRecountMarksSql = "SELECT game_code, oldest_period, mark FROM draw_recounts";
// Ends marks up to the counted one, not just the equal one. If 7 was counted while a save stored
// 8, the row with 8 stays and the recount it asks for is not lost.
const std::string kRecountDoneSql = "DELETE FROM draw_recounts WHERE game_code = ? AND mark <= ?";
// A gap narrowed (the same game and lower end) keeps when it was first known and its failed fills.
const std::string kOpenGapSql =
    "INSERT INTO draw_gaps (game_code, after_period, before_period, source, opened_at, tries, next_try_at) "
    "VALUES (?, ?, ?, ?, ?, 0, NULL) ON CONFLICT(game_code, after_period) DO UPDATE SET "
    "before_period = excluded.before_period, source = excluded.source, "
    "opened_at = COALESCE(draw_gaps.opened_at, excluded.opened_at)";
// A gap row is addressed by its game and lower end, the same pair kOpenGapSql conflicts on; the
// upper end may change without making it another gap.
const std::string kCloseGapSql = "DELETE FROM draw_gaps WHERE game_code = ? AND after_period = ?";
const std::string kGapSourceSql = "UPDATE draw_gaps SET source = ? WHERE game_code = ? AND after_period = ?";
const std::string kGapTriesSql =
    "UPDATE draw_gaps SET tries = ?, next_try_at = ? WHERE game_code = ? AND after_period = ?";
const std::string kDrawGapsSql =
    "SELECT game_code, after_period, before_period, source, opened_at, tries, next_try_at FROM draw_gaps";
// Replacing a row sets judged back to 0, which is what makes kWaitingSql return it.
const std::string kWaitSql =
    "INSERT OR REPLACE INTO draw_announcements (game_code, period, open_time, early, judged) VALUES (?, ?, ?, ?, 0)";
const std::string kConfirmSql = "UPDATE draw_announcements SET early = 0 WHERE game_code = ? AND period = ?";
const std::string kJudgedSql = "DELETE FROM draw_announcements WHERE game_code = ? AND period = ?";
// Rows judged under the older rule, kept to say how far the announcements had come, are read as nothing.
const std::string kWaitingSql =
    "SELECT game_code, period, open_time, early FROM draw_announcements WHERE judged = 0 ORDER BY game_code, period";
const std::string kRunsSql = "SELECT started_at, alive_at, ended FROM program_runs ORDER BY started_at";
// A later moment of a period brings its end with it; an earlier one (a side
// file's copy of what the store has since passed) changes nothing.
const std::string kRunSql =
    "INSERT INTO program_runs (started_at, alive_at, ended, clock_offset_ms) VALUES (?, ?, ?, ?) "
    "ON CONFLICT(started_at) DO UPDATE SET "
    "ended = CASE WHEN excluded.alive_at >= program_runs.alive_at THEN excluded.ended ELSE program_runs.ended END, "
    "alive_at = MAX(program_runs.alive_at, excluded.alive_at), "
    "clock_offset_ms = COALESCE(excluded.clock_offset_ms, program_runs.clock_offset_ms)";
const std::string kRunMovedSql = "DELETE FROM program_runs WHERE started_at = ?";
// Not each run period has a measured offset, so this takes the one from the latest period that
// has, even when newer periods exist without one.
const std::string kClockOffsetSql =
    "SELECT clock_offset_ms FROM program_runs WHERE clock_offset_ms IS NOT NULL ORDER BY alive_at DESC LIMIT 1";
const std::string kGamesSql = "SELECT game_code, history_missing_since, judged_from FROM draw_games";
// Touches history_missing_since alone on an existing row, so the game's judged_from survives.
const std::string kHistoryMissingSql =
    "INSERT INTO draw_games (game_code, history_missing_since) VALUES (?, ?) ON CONFLICT(game_code) DO UPDATE SET "
    "history_missing_since = excluded.history_missing_since";
// Moving judged_from also ends a missing history: both columns change in one statement and cannot
// disagree.
const std::string kJudgedFromSql =
    "INSERT INTO draw_games (game_code, judged_from) VALUES (?, ?) ON CONFLICT(game_code) DO UPDATE SET "
    "judged_from = excluded.judged_from, history_missing_since = NULL";
// draw_games is absent here on purpose of order: clear rewrites that game's row with
// kJudgedFromSql instead of deleting it.
const std::string kDeleteGameRoadSql[] = {"DELETE FROM draw_gaps WHERE game_code = ?",
                                          "DELETE FROM draw_recounts WHERE game_code = ?",
                                          "DELETE FROM draw_announcements WHERE game_code = ?"};
const std::string kDeleteAllRoadSql[] = {"DELETE FROM draw_gaps", "DELETE FROM draw_recounts",
                                         "DELETE FROM draw_announcements", "DELETE FROM draw_games"};
// json_each unpacks one bound JSON array into rows, so the statement text and its parameter count
// stay the same however many periods are asked about.
const std::string kStoredPeriodsSql =
    "SELECT period FROM lottery_data WHERE game_code = ? AND period IN (SELECT value FROM json_each(?))";
const std::string kExistsSql = "SELECT 1 AS found FROM lottery_data WHERE game_code = ? AND period = ?";
// Periods are compared and sorted by the database here, while set_right_ uses is_period_newer for
// its own check of the two ends.
const std::string kOldestAfterSql = "SELECT period FROM lottery_data WHERE game_code = ? AND period > ? AND " +
                                    kDrawPeriod + " ORDER BY period ASC LIMIT 1";
const std::string kNewestBeforeSql = "SELECT period FROM lottery_data WHERE game_code = ? AND period < ? AND " +
                                     kDrawPeriod + " ORDER BY period DESC LIMIT 1";
const std::string kNewestTwoSql = "SELECT period, open_time FROM lottery_data WHERE game_code = ? AND " + kDrawPeriod +
                                  " ORDER BY period DESC LIMIT 2";
// Both ends are included, so the first and last rows can serve as the borders of a narrowed gap.
const std::string kSpanSql =
    "SELECT period, open_time FROM lottery_data WHERE game_code = ? AND period >= ? AND "
    "period <= ? AND " +
    kDrawPeriod + " ORDER BY period ASC";

QString source_text(GapSource source) {
    return source == GapSource::Cloud ? QStringLiteral("cloud") : QStringLiteral("api");
}
// Any text other than "cloud" reads as Api, so an unknown source value in a row does not fail the
// load.
GapSource source_of(const QString& text) { return text == QStringLiteral("cloud") ? GapSource::Cloud : GapSource::Api; }

const QString kRunsSuffix = QStringLiteral(".unwritten-runs.json");
const QString kRunsKey = QStringLiteral("runs");
const QString kRunsKind = QStringLiteral("程序运行时段暂存文件");

// NULL and the empty string are one and the same to callers: this turns NULL into empty on
// reading, and text_or_null turns empty back into NULL on writing. The COALESCE in kOpenGapSql
// relies on that, as an empty text would count as a known opened_at.
QString text_or_empty(const DbValue& v) { return v.is_null() ? QString() : v.to_qstring(); }
DbValue text_or_null(const QString& text) { return text.isEmpty() ? DbValue() : DbValue(text); }

// Game code and periods come from stored rows, so they are escaped before they go into a log line.
QString described(const DrawGap& gap) {
    return escape_for_log(gap.game_code, 40) + QStringLiteral(", 期号 ") + escape_for_log(gap.after_period, 40) +
           QStringLiteral(" 之后至 ") + escape_for_log(gap.before_period, 40) + QStringLiteral(" 之前");
}
}  // namespace

DrawRoadRows::DrawRoadRows(std::shared_ptr<AsyncDB> db) : db_(std::move(db)) {}

// The run periods must be read before take_in_runs_aside_, which merges the side files into that
// list. Reading can also write: gap rows are corrected or deleted and side files discarded on the
// way. An exception from one of the plain fetches ends the load, whereas failed repairs are logged
// and the load goes on.
async_core::Task<StoredRoad> DrawRoadRows::load(QString now) {
    StoredRoad road;
    const std::vector<Row> marks = co_await db_->fetch_all(kRecountMarksSql);
    // A negative stored mark becomes 0 before the cast, since it would otherwise turn into a huge
    // unsigned number.
    for (const Row& row : marks)
        road.marks.push_back({row["game_code"].to_qstring(), row["oldest_period"].to_qstring(),
                              static_cast<quint64>(std::max<std::int64_t>(row["mark"].to_int(), 0))});
    const std::vector<Row> gaps = co_await db_->fetch_all(kDrawGapsSql);
    for (const Row& row : gaps) {
        DrawGap gap{row["game_code"].to_qstring(), row["after_period"].to_qstring(), row["before_period"].to_qstring(),
                    source_of(row["source"].to_qstring())};
        gap.opened_at = text_or_empty(row["opened_at"]);
        gap.tries = static_cast<int>(std::max<std::int64_t>(row["tries"].to_int(), 0));
        gap.next_try_at = text_or_empty(row["next_try_at"]);
        // Named: GCC 12 ends a co_await's result in an if's declaration too early.
        std::optional<DrawGap> right = co_await set_right_(std::move(gap));
        if (right) road.gaps.push_back(std::move(*right));
    }
    const std::vector<Row> waiting = co_await db_->fetch_all(kWaitingSql, {}, FetchOptions{1000, std::nullopt});
    for (const Row& row : waiting)
        road.waiting.push_back({row["game_code"].to_qstring(), row["period"].to_qstring(),
                                row["open_time"].to_qstring(), row["early"].to_int() != 0, true});
    const std::vector<Row> runs = co_await db_->fetch_all(kRunsSql);
    // The clock offset is left out of these periods; stored_clock_offset reads it separately.
    for (const Row& row : runs)
        road.runs.push_back(
            {row["started_at"].to_qstring(), row["alive_at"].to_qstring(), row["ended"].to_int() != 0, std::nullopt});
    co_await take_in_runs_aside_(road.runs, now);
    const std::vector<Row> games = co_await db_->fetch_all(kGamesSql);
    // A game appears in each map only when its column holds a date, so a missing key means there
    // is none. The row clear writes for every game arrives here under an empty game code.
    for (const Row& row : games) {
        const QString game = row["game_code"].to_qstring();
        if (const QString since = text_or_empty(row["history_missing_since"]); !since.isEmpty())
            road.history_missing_since.emplace(game, since);
        if (const QString from = text_or_empty(row["judged_from"]); !from.isEmpty())
            road.judged_from.emplace(game, from);
    }
    co_return road;
}

// Returns the gap as it should stand, or nothing when the row is to be dropped. It first finds two
// stored ends, then narrows the gap by draw times, then writes the result back. With draws 100,
// 105 and 110 stored, a row from 102 to 108 becomes 100 to 110, and one from 105 to 200 becomes
// 105 to 110.
async_core::Task<std::optional<DrawGap>> DrawRoadRows::set_right_(DrawGap gap) {
    const auto period_of = [](const std::optional<Row>& row) -> std::optional<QString> {
        if (!row) return std::nullopt;
        return (*row)["period"].to_qstring();
    };
    // Both ends must be stored draws, the lower below the upper. An end that
    // is not stored moves outward to the stored draw next to it, so the gap
    // still holds every draw the row said was missing; an upper end above every
    // stored draw comes down to the newest one.
    std::optional<QString> after;
    if (co_await db_->fetch_one(kExistsSql, sql_params(gap.game_code, gap.after_period)))
        after = gap.after_period;
    else
        after = period_of(co_await db_->fetch_one(kNewestBeforeSql, sql_params(gap.game_code, gap.after_period)));
    std::optional<QString> before;
    std::vector<Row> newest_two;
    // Without a stored draw at or below the lower end there is nothing to hang the gap on, so the
    // upper end is not looked up and the row is dropped.
    if (after) {
        if (co_await db_->fetch_one(kExistsSql, sql_params(gap.game_code, gap.before_period)))
            before = gap.before_period;
        else
            before = period_of(co_await db_->fetch_one(kOldestAfterSql, sql_params(gap.game_code, gap.before_period)));
        newest_two = co_await db_->fetch_all(kNewestTwoSql, sql_params(gap.game_code));
        if (!before && !newest_two.empty()) before = newest_two.front()["period"].to_qstring();
        // Catches reversed rows and ends that fell together. With 110 the newest draw, a row from
        // 110 to 200 has its upper end brought down to 110, which is not newer than 110, so no gap
        // is left.
        if (before && !is_period_newer(*before, *after)) before.reset();
    }
    const QString was = described(gap);
    std::optional<DrawGap> right;
    if (after && before) {
        right = DrawGap{gap.game_code, *after, *before, gap.source, gap.opened_at, gap.tries, gap.next_try_at};
        // What is missing between the ends: the stretches where the draws
        // stored there lie further apart than the game's usual spacing. None:
        // the gap's draws all came (a fill or a cloud sync whose close was lost).
        qint64 step = 0;
        // The usual spacing is the time between the two newest stored draws. Qt's secsTo gives 0
        // when either time is invalid, and a step of 0 or less skips the narrowing, leaving the
        // gap with the ends found above.
        if (newest_two.size() == 2)
            step = beijing_time::parse(newest_two[1]["open_time"].to_qstring())
                       .secsTo(beijing_time::parse(newest_two[0]["open_time"].to_qstring()));
        if (step > 0) {
            const std::vector<Row> span = co_await db_->fetch_all(kSpanSql, sql_params(gap.game_code, *after, *before),
                                                                  FetchOptions{1000, std::nullopt});
            std::optional<size_t> first, last;
            for (size_t i = 0; i + 1 < span.size(); ++i) {
                const QDateTime a = beijing_time::parse(span[i]["open_time"].to_qstring());
                const QDateTime b = beijing_time::parse(span[i + 1]["open_time"].to_qstring());
                // A time that does not read tells nothing: the stretch stays missing.
                if (a.isValid() && b.isValid() && 2 * a.secsTo(b) <= 3 * step) continue;
                // One row holds one pair of ends, so the gap runs from the first missing stretch
                // to the last, with sound stretches between them included. If periods 1, 2, 5, 6
                // and 9 are stored, the holes start at indexes 1 and 3, and the gap becomes 2 to
                // 9.
                if (!first) first = i;
                last = i;
            }
            // At least two draws are needed to judge a stretch; with fewer, the absence of a hole
            // proves nothing and the gap is kept.
            if (span.size() >= 2 && !first) {
                right.reset();
            } else if (first) {
                right->after_period = span[*first]["period"].to_qstring();
                right->before_period = span[*last + 1]["period"].to_qstring();
            }
        }
    }
    // The row is set right in the store where it can be; what is read stands
    // either way (a store that takes no write now gets it right next time).
    if (!right) {
        // Two valid ends here mean the gap was dropped because its draws had all come; otherwise
        // the row never matched the stored draws. The two messages keep these cases apart.
        if (after && before)
            kLog.warning(QStringLiteral("开奖缺口所缺开奖均已保存，已删除缺口记录: ") + was);
        else
            kLog.warning(QStringLiteral("开奖缺口记录不符已存开奖，已删除: ") + was);
        // A failed delete is logged and swallowed: the caller still gets no gap, and the row that
        // remains is examined again at the next load.
        try {
            co_await db_->execute(kCloseGapSql, sql_params(gap.game_code, gap.after_period));
        } catch (const std::exception& e) {
            kLog.warning(std::string("删除开奖缺口记录失败: ") + e.what());
        }
        co_return std::nullopt;
    }
    // Ends that did not move need no write, which is the usual way out for a sound row.
    if (right->after_period == gap.after_period && right->before_period == gap.before_period) co_return right;
    const DrawGap kept = *right;
    // The old row is deleted by its old lower end, because a moved lower end is a different key
    // and would leave both rows behind. Opening inserts tries as 0 and next_try_at as NULL, so the
    // third statement has to restore the earlier counts. In one transaction, a failure leaves the
    // old row as it was.
    const TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
        co_await tx.execute(kCloseGapSql, sql_params(gap.game_code, gap.after_period));
        PositionalParams open = sql_params(kept.game_code, kept.after_period, kept.before_period,
                                           source_text(kept.source), text_or_null(kept.opened_at));
        co_await tx.execute(kOpenGapSql, std::move(open));
        PositionalParams tries =
            sql_params(kept.tries, text_or_null(kept.next_try_at), kept.game_code, kept.after_period);
        co_await tx.execute(kGapTriesSql, std::move(tries));
    };
    try {
        co_await db_->transaction(body);
    } catch (const std::exception& e) {
        kLog.warning(std::string("修正开奖缺口记录失败: ") + e.what());
    }
    kLog.warning(QStringLiteral("开奖缺口记录已按已存开奖修正: ") + was + QStringLiteral(", 现为期号 ") +
                 kept.after_period + QStringLiteral(" 之后至 ") + kept.before_period + QStringLiteral(" 之前"));
    co_return right;
}

// Starts with every given draw as new and strikes out those the store returns, with one query per
// game. Keys are the game code, a line feed and the period, and callers must build the same key to
// look a draw up. With periods 1 and 2 given and 1 stored, the key for 2 remains; a draw given
// twice yields one key.
async_core::Task<QSet<QString>> DrawRoadRows::new_periods(Transaction& tx, const QList<LotteryData>& draws) {
    QSet<QString> fresh;
    std::unordered_map<QString, QJsonArray> by_game;
    for (const LotteryData& draw : draws) {
        by_game[draw.game_code].append(draw.period);
        fresh.insert(draw.game_code + u'\n' + draw.period);
    }
    for (const auto& [game, periods] : by_game) {
        const std::vector<Row> stored = co_await tx.fetch_all(
            kStoredPeriodsSql,
            sql_params(game, QString::fromUtf8(QJsonDocument(periods).toJson(QJsonDocument::Compact))),
            FetchOptions{AsyncDB::DEFAULT_FETCH_BATCH_SIZE, std::nullopt});
        for (const Row& row : stored) fresh.remove(game + u'\n' + row["period"].to_qstring());
    }
    co_return fresh;
}

// Runs inside the caller's transaction, so the returned waits are in the store only once that
// commits; an exception from a statement passes through to the caller.
async_core::Task<std::vector<WaitingDraw>> DrawRoadRows::write_save(Transaction& tx, const QList<LotteryData>& fresh,
                                                                    const DrawSaveOptions& options,
                                                                    const std::optional<RecountMark>& mark) {
    if (mark)
        co_await tx.execute(kSaveRecountMarkSql,
                            sql_params(mark->game_code, mark->oldest_period, static_cast<qint64>(mark->mark)));
    // Closing comes before opening: a gap reopened with the same game and lower end as a closed
    // one would otherwise be deleted right after it was written.
    for (const DrawGap& gap : options.close_gaps)
        co_await tx.execute(kCloseGapSql, sql_params(gap.game_code, gap.after_period));
    if (const std::optional<DrawGap>& gap = options.open_gap) {
        PositionalParams params = sql_params(gap->game_code, gap->after_period, gap->before_period,
                                             source_text(gap->source), text_or_null(gap->opened_at));
        co_await tx.execute(kOpenGapSql, std::move(params));
    }
    std::vector<WaitingDraw> waiting;
    // The callback decides for each new draw whether it waits, and may be unset, in which case
    // none does.
    if (options.waits)
        for (const LotteryData& draw : fresh)
            if (std::optional<WaitingDraw> w = options.waits(draw)) {
                co_await tx.execute(kWaitSql, sql_params(w->game_code, w->period, w->open_time, w->early ? 1 : 0));
                waiting.push_back(std::move(*w));
            }
    // Confirming clears the early flag of a waiting row. It is an update, so a draw that no longer
    // waits is not brought back.
    for (const WaitingDraw& w : options.confirm) co_await tx.execute(kConfirmSql, sql_params(w.game_code, w.period));
    co_return waiting;
}

// Waits are deleted by game and period, but marks by their number, so a mark raised since the
// count began outlives this write.
async_core::Task<> DrawRoadRows::write_judging(Transaction& tx, const JudgingWrite& write) {
    for (const auto& [game, period] : write.judged) co_await tx.execute(kJudgedSql, sql_params(game, period));
    for (const RecountMark& m : write.counted)
        co_await tx.execute(kRecountDoneSql, sql_params(m.game_code, static_cast<qint64>(m.mark)));
}

// With a game, its rows go and its judged_from becomes now, while other games and the row for
// every game stay. Without one, the tables are emptied and a single row under an empty game code
// carries the date for them all.
async_core::Task<> DrawRoadRows::clear(Transaction& tx, const std::optional<QString>& game, const QString& now) {
    if (game) {
        for (const std::string& sql : kDeleteGameRoadSql) co_await tx.execute(sql, sql_params(*game));
        co_await tx.execute(kJudgedFromSql, sql_params(*game, now));
        co_return;
    }
    // The deletes must come first, since they include draw_games and would take the new
    // judged_from row with them.
    for (const std::string& sql : kDeleteAllRoadSql) co_await tx.execute(sql);
    co_await tx.execute(kJudgedFromSql, sql_params(QString(), now));
}

// An update by game and lower end: if the gap was closed in the meantime, it changes nothing and
// does not reopen it.
async_core::Task<> DrawRoadRows::set_gap_source(DrawGap gap) {
    co_await db_->execute(kGapSourceSql, sql_params(source_text(gap.source), gap.game_code, gap.after_period));
}

// tries and next_try_at are written together as given, not added to; an empty next_try_at is
// stored as NULL.
async_core::Task<> DrawRoadRows::set_gap_tries(DrawGap gap) {
    PositionalParams params = sql_params(gap.tries, text_or_null(gap.next_try_at), gap.game_code, gap.after_period);
    co_await db_->execute(kGapTriesSql, std::move(params));
}

namespace {
// The order must match the columns of kRunSql. An unmeasured offset goes in as NULL, so that its
// COALESCE keeps an offset the row already has.
PositionalParams run_params(const RunPeriod& run) {
    return sql_params(run.started_at, run.alive_at, run.ended ? 1 : 0,
                      run.clock_offset_ms ? DbValue(*run.clock_offset_ms) : DbValue());
}
}  // namespace

// An unchanged start goes through the upsert alone, which keeps the later moment and a known
// offset of the existing row. A changed start is a new key, so the old row must go.
async_core::Task<> DrawRoadRows::write_run(RunPeriod run, QString replaces) {
    if (replaces.isEmpty() || replaces == run.started_at) {
        co_await db_->execute(kRunSql, run_params(run));
        co_return;
    }
    // Delete and insert share a transaction: a failure between them would otherwise lose the
    // period, and a reader could see it missing.
    const TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
        co_await tx.execute(kRunMovedSql, sql_params(replaces));
        co_await tx.execute(kRunSql, run_params(run));
    };
    co_await db_->transaction(body);
}

async_core::Task<std::optional<qint64>> DrawRoadRows::stored_clock_offset() {
    const std::optional<Row> row = co_await db_->fetch_one(kClockOffsetSql);
    if (!row || (*row)["clock_offset_ms"].is_null()) co_return std::nullopt;
    co_return static_cast<qint64>((*row)["clock_offset_ms"].to_int());
}

// No date is stored as NULL, and load then leaves the game out of history_missing_since.
async_core::Task<> DrawRoadRows::write_history_missing(QString game_code, std::optional<QString> since) {
    // Named: GCC 12 destroys a conditional's temporary inside a co_await twice.
    PositionalParams params = sql_params(game_code, text_or_null(since.value_or(QString())));
    co_await db_->execute(kHistoryMissingSql, std::move(params));
}

// Reads without changing any file; what happens to each is left to the caller, sorted into the
// three lists. Entries come back as found, so the same period may appear more than once. Readable
// entries of a damaged file are returned too.
std::vector<RunPeriod> DrawRoadRows::runs_kept_aside_(QStringList& files, QStringList& damaged,
                                                      QStringList& unreadable) const {
    std::vector<RunPeriod> runs;
    const QString db_path = QString::fromStdString(db_->db_path().string());
    const QStringList side_files = side_file::files_for(db_path, kRunsSuffix, QString());
    // Reservations are read as well, because a stop on a full disk may have written its periods
    // into one.
    for (const QString& file : side_files + side_file::reservations_for(side_files)) {
        if (!QFileInfo(file).isFile()) continue;
        QString error;
        const std::optional<side_file::Contents> kept = side_file::read(file, kRunsKey, kRunsKind, error);
        // Room kept for a stop, with nothing in it.
        if (kept && side_file::is_reservation(file) && kept->entries.empty() && kept->damage.isEmpty()) continue;
        // An unreadable file goes to neither of the other lists, so it is not discarded or renamed
        // and can be tried again at the next start.
        if (!kept) {
            kLog.warning("读取程序运行时段暂存文件失败: " + file.toStdString() + ", 错误: " + error.toStdString());
            unreadable << file;
            continue;
        }
        for (const QJsonObject& entry : kept->entries) {
            const QString started = entry.value(QStringLiteral("started_at")).toString();
            const QString alive = entry.value(QStringLiteral("alive_at")).toString();
            // Skips entries without both times or with an end before the start, compared as text.
            // An entry starting at 10:00 and alive until 09:00 on the same day is left out.
            if (started.isEmpty() || alive.isEmpty() || alive < started) continue;
            RunPeriod run{started, alive, entry.value(QStringLiteral("ended")).toBool(), std::nullopt};
            if (const QJsonValue offset = entry.value(QStringLiteral("clock_offset_ms")); offset.isDouble())
                run.clock_offset_ms = static_cast<qint64>(offset.toDouble());
            runs.push_back(std::move(run));
        }
        // Damaged files are listed apart, since discarding one would also destroy the part that
        // could not be read.
        if (kept->damage.isEmpty()) {
            files << file;
        } else {
            kLog.warning("程序运行时段暂存文件已损坏: " + file.toStdString() + ", " + kept->damage.toStdString());
            damaged << file;
        }
    }
    return runs;
}

// Works in a fixed order: read the files, merge their periods, commit them, bring the list in
// memory up to date, and only then remove or rename the files. A stop between commit and removal
// does no harm, as writing the same periods again through kRunSql changes nothing.
async_core::Task<> DrawRoadRows::take_in_runs_aside_(std::vector<RunPeriod>& runs, const QString& now) {
    QStringList files, damaged, unreadable;
    std::vector<RunPeriod> kept = runs_kept_aside_(files, damaged, unreadable);
    if (!unreadable.isEmpty())
        report_storage_fault({QStringLiteral("program_runs_unreadable"), QStringLiteral("程序运行时段暂存文件无法读取"),
                              QStringLiteral("程序上次停止时暂存的运行时段无法读取（") +
                                  unreadable.join(QStringLiteral("、")) +
                                  QStringLiteral("），已保留，下次启动时再读；其间的开奖可能不判断提醒。"),
                              StorageFault::Kind::Warning});
    // One entry per period, its latest moment; a period past now is none of this program's.
    std::map<QString, RunPeriod> merged;
    int beyond_now = 0;
    for (RunPeriod& run : kept) {
        // Times are compared as text, and an empty now turns the check off. A period left out here
        // does not hold its file back, so it goes when the file is discarded.
        if (!now.isEmpty() && run.alive_at > now) {
            ++beyond_now;
            continue;
        }
        // try_emplace copies the run, so it can still be moved from afterwards. Of two entries
        // with the same start, alive until 10:00 and 10:05, the second stays; on a tie the one
        // read later wins.
        auto [it, added] = merged.try_emplace(run.started_at, run);
        if (!added && run.alive_at >= it->second.alive_at) it->second = std::move(run);
    }
    if (beyond_now > 0)
        kLog.warning("程序运行时段暂存文件中有 " + std::to_string(beyond_now) + " 个时段晚于当前时间，不予采用");
    if (!merged.empty()) {
        try {
            const TransactionBody body = [&merged](Transaction& tx) -> async_core::Task<> {
                for (const auto& [started, run] : merged) co_await tx.execute(kRunSql, run_params(run));
            };
            co_await db_->transaction(body);
        } catch (const std::exception& e) {
            // Kept for the next start; this run knows them all the same.
            kLog.warning(std::string("补写程序运行时段失败: ") + e.what());
            // Emptying both lists keeps the files under their names, since the loops below would
            // otherwise discard or rename the sole copy of these periods.
            files.clear();
            damaged.clear();
        }
        // Follows the rule of kRunSql in memory: a later or equal moment brings its end with it,
        // an earlier one changes nothing. The list thus matches the store without being read
        // again.
        for (const auto& [started, run] : merged) {
            const auto at =
                std::find_if(runs.begin(), runs.end(), [&](const RunPeriod& r) { return r.started_at == started; });
            if (at == runs.end()) {
                runs.push_back(run);
            } else if (run.alive_at >= at->alive_at) {
                at->alive_at = run.alive_at;
                at->ended = run.ended;
            }
        }
        // Appended periods may be older than those from the store, so the order by start that
        // kRunsSql gave is restored.
        std::sort(runs.begin(), runs.end(),
                  [](const RunPeriod& a, const RunPeriod& b) { return a.started_at < b.started_at; });
    }
    for (const QString& file : std::as_const(files))
        if (!side_file::discard(file)) kLog.warning("无法删除已补写的程序运行时段文件: " + file.toStdString());
    // A damaged file is set aside under a name of its own, what could be read of it taken in.
    for (const QString& file : std::as_const(damaged)) {
        QString error;
        // An empty name means the rename failed; the report then gives the error and the old path
        // instead of the new one.
        const QString aside = side_file::set_aside_damaged(file, error);
        report_storage_fault({QStringLiteral("program_runs_damaged:") + file,
                              QStringLiteral("程序运行时段暂存文件已损坏"),
                              aside.isEmpty() ? QStringLiteral("程序上次停止时暂存的运行时段文件已损坏（") + file +
                                                    QStringLiteral("），且无法改名：") + error
                                              : QStringLiteral("程序上次停止时暂存的运行时段文件已损坏，已改名为 ") +
                                                    aside + QStringLiteral("；能读出的时段已补写。"),
                              StorageFault::Kind::Warning});
    }
    // Room for the side file while the disk has some: a stop on a full disk writes into it in place.
    QString room_error;
    // Comes after the discards, because a reservation that held periods was removed with them and
    // its room has to be made anew.
    const QString db_path = QString::fromStdString(db_->db_path().string());
    if (side_file::reserve(side_file::reservations_for(side_file::files_for(db_path, kRunsSuffix, QString())),
                           side_file::kReservedBytes, room_error)
            .isEmpty())
        kLog.warning("无法为程序运行时段预留暂存空间，磁盘写满时停止程序将无法暂存运行时段: " +
                     room_error.toStdString());
}

// Earlier periods are read first and written out again with the new ones, so the file that is kept
// holds both. Duplicates are harmless, since the next load merges them by start. Nothing is
// discarded when this returns false.
bool DrawRoadRows::keep_runs_aside(const std::vector<RunPeriod>& runs, QString& error) {
    QStringList found, damaged, unreadable;
    std::vector<RunPeriod> all = runs_kept_aside_(found, damaged, unreadable);
    all.insert(all.end(), runs.begin(), runs.end());
    QJsonArray list;
    for (const RunPeriod& r : all) {
        QJsonObject entry{{QStringLiteral("started_at"), r.started_at}, {QStringLiteral("alive_at"), r.alive_at}};
        // ended and the offset are left out when unset; on reading, a missing ended counts as
        // false and a missing offset as not measured.
        if (r.ended) entry.insert(QStringLiteral("ended"), true);
        if (r.clock_offset_ms) entry.insert(QStringLiteral("clock_offset_ms"), static_cast<double>(*r.clock_offset_ms));
        list.append(entry);
    }
    const QString db_path = QString::fromStdString(db_->db_path().string());
    // Beside the store, else in the user's folder, else in the room kept at the start.
    const QString file =
        side_file::keep(QJsonDocument(QJsonObject{{kRunsKey, list}}),
                        side_file::files_for(db_path, kRunsSuffix, QString()), found, kRunsKey, kRunsKind, error);
    if (file.isEmpty()) return false;
    // The older files go only after the new one is written, as it now holds their periods. Damaged
    // and unreadable files are not in found and stay for the next load.
    for (const QString& other : std::as_const(found))
        if (other != file) side_file::discard(other);
    kLog.warning("程序运行时段未能写入数据库，已暂存到 " + file.toStdString() + "，下次启动时补写");
    return true;
}
