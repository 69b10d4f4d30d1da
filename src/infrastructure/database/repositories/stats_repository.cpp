/*
 * Records uses of the analysis features and reads them back as summaries, all through the shared
 * `db`. The specialised recorders store their own row first and then count the use through
 * `record_feature_usage`, whose result they ignore. A query turns its `UsageWindow` into a lower
 * bound, with `date_cutoff` for columns holding a local date and `stamp_cutoff` for columns
 * holding a UTC stamp. It then runs its total and its grouped lists with the same WHERE text and
 * parameters. The bound has to be in the column's own text form, because that is what it is
 * compared with.
 */
#include "src/infrastructure/database/repositories/stats_repository.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/database/repositories/sql_params.h"

#include <string>

namespace {
const Logger kLog = get_logger("src.infrastructure.database.repositories.stats_repository");

// The conflict target needs a unique index over exactly these four columns. Unset game codes and
// positions must arrive as empty text: SQL unique indexes treat NULLs as different from each
// other, so a NULL would add a new row per use instead of raising the counter.
const std::string kFeatureUsageSql =
    "INSERT INTO feature_usage_stats (feature_name, game_code, position, usage_date, usage_count, "
    "success_count, fail_count) VALUES (?, ?, ?, ?, 1, ?, ?) "
    "ON CONFLICT(feature_name, game_code, position, usage_date) DO UPDATE SET "
    "usage_count = usage_count + 1, success_count = success_count + excluded.success_count, "
    "fail_count = fail_count + excluded.fail_count, updated_at = CURRENT_TIMESTAMP";
// `created_at` is not among the columns written, so the stamp the queries filter and group on
// comes from the table itself.
const std::string kGoldenSplitSql =
    "INSERT INTO golden_split_records (split_type, number_count, group_count) VALUES (?, ?, ?)";
const std::string kHistoryVerifySql =
    "INSERT INTO history_verify_records (game_code, position, verify_numbers, total_periods, win_periods, "
    "win_rate, max_consecutive_miss, max_consecutive_hit) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
const std::string kOmissionHitSql =
    "INSERT INTO omission_hit_records (game_code, position, pattern_type, pattern_value, threshold, "
    "current_omission, period, hit_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// Check and insert are one statement, so nothing can be stored between them by another awaited
// call. `threshold` and `current_omission` are written but not compared: the same hit seen with
// another threshold still counts as stored.
const std::string kOmissionHitUnlessStoredSql =
    "INSERT INTO omission_hit_records (game_code, position, pattern_type, pattern_value, threshold, "
    "current_omission, period, hit_time) SELECT ?, ?, ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM "
    "omission_hit_records WHERE game_code = ? AND position = ? AND pattern_type = ? AND pattern_value = ? AND "
    "period = ? AND hit_time = ?)";
// Keeps one row per game, position and date. `excluded` holds the values of the attempted insert,
// so the latest figures win while `analysis_count` adds up: runs finding 10 and then 20 patterns
// leave `total_patterns` 20 and `analysis_count` 2.
const std::string kPatternAnalysisSql =
    "INSERT INTO pattern_analysis_stats (game_code, position, analysis_date, total_patterns, "
    "high_omission_count, analysis_count) VALUES (?, ?, ?, ?, ?, 1) "
    "ON CONFLICT(game_code, position, analysis_date) DO UPDATE SET "
    "total_patterns = excluded.total_patterns, high_omission_count = excluded.high_omission_count, "
    "analysis_count = analysis_count + 1, updated_at = CURRENT_TIMESTAMP";

// The Beijing date of a hit's UTC stamp (a fixed offset: no daylight saving).
const std::string kHitDay = "DATE(hit_time, '+" + std::to_string(beijing_time::kOffsetSeconds / 3600) + " hours')";

// The key of the daily counters. `date_cutoff` takes its dates from the same clock and in the same
// ISO form, and the two must stay alike for a window to match the stored rows.
QString today() { return app_clock::now().date().toString(Qt::ISODate); }

// Date windows: the first local date counted (the last `days` days span days + 1 dates); none = no bound.
std::optional<QString> date_cutoff(const UsageWindow& w) {
    const QDate today = app_clock::now().date();
    switch (w.kind) {
        case UsageWindow::Kind::LastDays:
            // With `days` = 7 on the 10th the bound is the 3rd, so eight dates count. ISO dates
            // have fixed width with the year first, so comparing them as text gives calendar
            // order.
            return today.addDays(-w.days).toString(Qt::ISODate);
        case UsageWindow::Kind::Today:
            return today.toString(Qt::ISODate);
        case UsageWindow::Kind::All:
            break;
    }
    return std::nullopt;
}

// Which midnight starts "today" for a table of time stamps.
enum class DayOf { Local, Draws };

// The database's UTC stamp form of `t`, as CURRENT_TIMESTAMP writes it.
QString utc_stamp(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Time-stamp windows in the database's UTC stamp form: the last days x 24
// hours, or from local midnight (the draws' midnight, Beijing time, for
// records that belong to a draw); none = no bound.
std::optional<QString> stamp_cutoff(const UsageWindow& w, DayOf day = DayOf::Local) {
    const QDateTime now = app_clock::now();
    switch (w.kind) {
        case UsageWindow::Kind::LastDays:
            // Widened to 64 bits before multiplying: as plain int the product would overflow from
            // 24856 days on.
            return utc_stamp(now.addSecs(-qint64{w.days} * 24 * 3600));
        case UsageWindow::Kind::Today:
            // Beijing is eight hours ahead of UTC, so the draws' 2 May starts at the stamp "05-01
            // 16:00:00", whatever zone the program runs in.
            if (day == DayOf::Draws) return beijing_time::utc_stamp_of_day_start(beijing_time::today());
            // A `QDateTime` built from a date and a time alone is in local time; `utc_stamp` then
            // moves it to UTC for the comparison.
            return utc_stamp(QDateTime(now.date(), QTime(0, 0)));
        case UsageWindow::Kind::All:
            break;
    }
    return std::nullopt;
}

// A missing row gives 0. A SUM over no rows is a different case: it does return a row, with NULL
// in the column, and the 0 passed to `to_int` is meant for that.
int int_or_zero(const std::optional<Row>& row, std::string_view column) {
    return row ? static_cast<int>((*row)[column].to_int(0)) : 0;
}

// Keeps NULL apart from a real 0: AVG over no rows is NULL, which must reach the summary as an
// unset average and not as an average of zero.
std::optional<double> optional_real(const DbValue& v) {
    if (v.is_null()) return std::nullopt;
    return v.to_double();
}

// The window condition of a table, with the game filter when a game is named.
struct Window {
    // Either empty or starting with " WHERE ", so it can be appended straight after a table name
    // and be followed by " GROUP BY".
    std::string where;
    // One value for each "?" in `where`, in the same order.
    PositionalParams params;
};

// Each condition is added together with its value, which keeps placeholders and parameters in
// step. With a cutoff and a game, column "hit_time" gives " WHERE hit_time >= ? AND game_code = ?"
// and two parameters; with neither, the text is empty and the query covers the whole table.
// `column` goes into the SQL as it is, so pass a fixed column name there and send values as
// parameters.
Window window(const std::string& column, const std::optional<QString>& cutoff,
              const std::optional<QString>& game_code) {
    std::vector<std::string> conditions;
    Window w;
    if (cutoff) {
        conditions.push_back(column + " >= ?");
        w.params.emplace_back(*cutoff);
    }
    // An empty game code is treated like an unset one, so it widens the query to every game
    // instead of looking for rows with an empty code.
    if (game_code && !game_code->isEmpty()) {
        conditions.push_back("game_code = ?");
        w.params.emplace_back(*game_code);
    }
    for (size_t i = 0; i < conditions.size(); ++i) w.where += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    return w;
}

// Reads by position in the SELECT list, not by name, so reordering a query's columns means
// changing the indexes in its row lambda as well.
int count_at(const RowView& r, int i) { return static_cast<int>(r.int64(i)); }
}  // namespace

StatsRepository::StatsRepository(std::shared_ptr<AsyncDB> db) : db(std::move(db)) { kLog.info("统计数据仓储初始化"); }

// Unset and empty values end up under the same key, and so in the same counter row.
QString StatsRepository::_normalize_usage_key(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("");
}

// ------------------------------------------------------------------ recording

async_core::Task<bool> StatsRepository::record_feature_usage(QString feature_name, std::optional<QString> game_code,
                                                             std::optional<QString> position, bool success) {
    try {
        // A failed use raises `usage_count` too, and exactly one of the last two values is 1. For
        // rows written here, `usage_count` therefore equals `success_count` plus `fail_count`.
        co_await db->execute(kFeatureUsageSql,
                             sql_params(feature_name, _normalize_usage_key(game_code), _normalize_usage_key(position),
                                        today(), success ? 1 : 0, success ? 0 : 1));
        co_return true;
    } catch (const std::exception& e) {
        kLog.error("记录功能使用失败: " + std::string(e.what()), true);
    }
    co_return false;
}

// The text arguments of these coroutines are taken by value, so they live in the coroutine frame
// and stay valid across each suspension. A reference could outlive the caller's string.
async_core::Task<bool> StatsRepository::record_golden_split(QString split_type, int number_count, int group_count) {
    try {
        co_await db->execute(kGoldenSplitSql, sql_params(split_type, number_count, group_count));
        // Reached only when the insert did not throw, so a failed record is not counted as a use.
        // The counter logs its own failure and returns false; the split is stored by then, so the
        // result stays true.
        co_await record_feature_usage(QStringLiteral("golden_split"));
        co_return true;
    } catch (const std::exception& e) {
        kLog.error("记录黄金分割使用失败: " + std::string(e.what()), true);
    }
    co_return false;
}

async_core::Task<bool> StatsRepository::record_history_verify(QString game_code, QString position,
                                                              QString verify_numbers, int total_periods,
                                                              int win_periods, double win_rate,
                                                              int max_consecutive_miss, int max_consecutive_hit) {
    try {
        co_await db->execute(kHistoryVerifySql,
                             sql_params(game_code, position, verify_numbers, total_periods, win_periods, win_rate,
                                        max_consecutive_miss, max_consecutive_hit));
        // `game_code` and `position` can be used again here because `sql_params` received them as
        // named variables, which `std::forward` does not turn into moves.
        co_await record_feature_usage(QStringLiteral("history_verify"), game_code, position);
        co_return true;
    } catch (const std::exception& e) {
        kLog.error("记录历史验证失败: " + std::string(e.what()), true);
    }
    co_return false;
}

async_core::Task<bool> StatsRepository::record_omission_hit(QString game_code, QString position, QString pattern_type,
                                                            QString pattern_value, int threshold, int current_omission,
                                                            QString period, QString draw_time, bool unless_stored) {
    try {
        // In the database's UTC form, so a hit's day follows the same clock as
        // the draws it is counted against (a draw of yesterday is yesterday's
        // hit, whenever it was recorded).
        const QDateTime drawn = beijing_time::parse(draw_time);
        // A Beijing draw time of "2024-05-02 07:30:00" is stored as "2024-05-01 23:30:00"; the
        // queries shift it back when they group by day.
        const QString hit_time = utc_stamp(drawn.isValid() ? drawn : app_clock::now());
        if (unless_stored) {
            // Fourteen values: the first eight fill the new row, the last six repeat those that
            // identify a hit, in the order of the NOT EXISTS conditions. `hit_time` is one of
            // them, so a repeat is recognised by its draw's time, which stays the same between
            // calls, unlike the clock's.
            const ExecResult r = co_await db->execute(
                kOmissionHitUnlessStoredSql,
                sql_params(game_code, position, pattern_type, pattern_value, threshold, current_omission, period,
                           hit_time, game_code, position, pattern_type, pattern_value, period, hit_time));
            // No row was inserted because the hit exists. This counts as success but returns
            // before the usage counter, so replaying old draws does not inflate the feature's use.
            if (r.rowcount <= 0) co_return true;  // stored before
        } else {
            // Without the check, each call adds a row, even for the same hit.
            co_await db->execute(kOmissionHitSql, sql_params(game_code, position, pattern_type, pattern_value,
                                                             threshold, current_omission, period, hit_time));
        }
        co_await record_feature_usage(QStringLiteral("omission_monitor"), game_code, position);
        co_return true;
    } catch (const std::exception& e) {
        kLog.error("记录监听命中失败: " + std::string(e.what()), true);
    }
    co_return false;
}

async_core::Task<bool> StatsRepository::record_pattern_analysis(QString game_code, QString position, int total_patterns,
                                                                int high_omission_count) {
    try {
        // The date is left to `today()`, so an analysis belongs to the local day it is recorded
        // on, while an omission hit belongs to the day of its draw.
        co_await db->execute(kPatternAnalysisSql,
                             sql_params(game_code, position, today(), total_patterns, high_omission_count));
        co_await record_feature_usage(QStringLiteral("pattern_analysis"), game_code, position);
        co_return true;
    } catch (const std::exception& e) {
        kLog.error("记录形态分析失败: " + std::string(e.what()), true);
    }
    co_return false;
}

// ------------------------------------------------------------------ queries

async_core::Task<FeatureUsageStats> StatsRepository::get_feature_usage_stats(QString feature_name, int days) {
    // The day-count overloads only build a window and hand over to the window overload, so changes
    // to a query belong there.
    co_return co_await get_feature_usage_stats(std::move(feature_name), UsageWindow::last_days(days));
}

async_core::Task<FeatureUsageStats> StatsRepository::get_feature_usage_stats(QString feature_name, UsageWindow window) {
    try {
        const std::optional<QString> cutoff = date_cutoff(window);
        // Built by hand because the feature name is a required condition, which `window` does not
        // offer. The name's placeholder comes first, so the cutoff has to be appended after it in
        // `params`.
        const std::string where = cutoff ? " WHERE feature_name = ? AND usage_date >= ?" : " WHERE feature_name = ?";
        PositionalParams params = sql_params(feature_name);
        if (cutoff) params.emplace_back(*cutoff);
        FeatureUsageStats stats;
        // An aggregate without GROUP BY yields one row even when nothing matches, so an unused
        // feature gives zero totals and an empty `daily` list.
        const std::optional<Row> totals = co_await db->fetch_one(
            "SELECT SUM(usage_count) as total_count, SUM(success_count) as total_success, "
            "SUM(fail_count) as total_fail FROM feature_usage_stats" +
                where,
            params);
        stats.total_count = int_or_zero(totals, "total_count");
        stats.total_success = int_or_zero(totals, "total_success");
        stats.total_fail = int_or_zero(totals, "total_fail");
        // Adds up the rows of all games and positions for each date. Dates without a use have no
        // entry; the list is not filled up with zeros.
        stats.daily = co_await db->fetch_all_as(
            "SELECT usage_date as date, SUM(usage_count) as count, SUM(success_count) as success_count, "
            "SUM(fail_count) as fail_count FROM feature_usage_stats" +
                where + " GROUP BY usage_date ORDER BY usage_date DESC",
            params, FetchOptions{}, [](const RowView& r) {
                return FeatureUsageDay{r.qstring(0), count_at(r, 1), count_at(r, 2), count_at(r, 3)};
            });
        co_return stats;
    } catch (const std::exception& e) {
        kLog.error("获取功能使用统计失败: " + std::string(e.what()), true);
    }
    // `stats` lives inside the try block, so when a later query fails the totals already read are
    // dropped and the caller gets a default summary, never a half-filled one.
    co_return FeatureUsageStats{};
}

async_core::Task<GoldenSplitStats> StatsRepository::get_golden_split_stats(int days) {
    co_return co_await get_golden_split_stats(UsageWindow::last_days(days));
}

async_core::Task<GoldenSplitStats> StatsRepository::get_golden_split_stats(UsageWindow range) {
    try {
        // No game filter: the insert into this table writes no `game_code`.
        const Window w = window("created_at", stamp_cutoff(range), std::nullopt);
        GoldenSplitStats stats;
        stats.total_count = int_or_zero(
            co_await db->fetch_one("SELECT COUNT(*) as total_count FROM golden_split_records" + w.where, w.params),
            "total_count");
        stats.by_type = co_await db->fetch_all_as("SELECT split_type, COUNT(*) as count FROM golden_split_records" +
                                                      w.where + " GROUP BY split_type ORDER BY count DESC",
                                                  w.params, FetchOptions{}, [](const RowView& r) {
                                                      return SplitTypeCount{r.qstring(0), count_at(r, 1)};
                                                  });
        // These dates are cut from the stored UTC stamp without a shift, unlike the days of
        // omission hits.
        stats.daily =
            co_await db->fetch_all_as("SELECT DATE(created_at) as date, COUNT(*) as count FROM golden_split_records" +
                                          w.where + " GROUP BY DATE(created_at) ORDER BY date DESC",
                                      w.params, FetchOptions{}, [](const RowView& r) {
                                          return DailyCount{r.qstring(0), count_at(r, 1)};
                                      });
        co_return stats;
    } catch (const std::exception& e) {
        kLog.error("获取黄金分割统计失败: " + std::string(e.what()), true);
    }
    co_return GoldenSplitStats{};
}

async_core::Task<HistoryVerifyStats> StatsRepository::get_history_verify_stats(std::optional<QString> game_code,
                                                                               int days) {
    co_return co_await get_history_verify_stats(std::move(game_code), UsageWindow::last_days(days));
}

async_core::Task<HistoryVerifyStats> StatsRepository::get_history_verify_stats(std::optional<QString> game_code,
                                                                               UsageWindow range) {
    try {
        // The clause is built once and used by all three queries, so they share one cutoff even
        // though the clock moves on while they are awaited.
        const Window w = window("created_at", stamp_cutoff(range), game_code);
        HistoryVerifyStats stats;
        const std::optional<Row> totals = co_await db->fetch_one(
            "SELECT COUNT(*) as total_count, AVG(win_rate) as avg_win_rate FROM history_verify_records" + w.where,
            w.params);
        if (totals) {
            stats.total_count = int_or_zero(totals, "total_count");
            // Each verification weighs the same however many periods it covered: rates of 0.5 over
            // 10 periods and 0.9 over 1000 average to 0.7.
            stats.avg_win_rate = optional_real((*totals)["avg_win_rate"]);
        }
        // A group exists only if it has a row, so its average is read as a plain double, while the
        // overall one above may be unset.
        stats.by_game = co_await db->fetch_all_as(
            "SELECT game_code, position, COUNT(*) as count, AVG(win_rate) as avg_win_rate "
            "FROM history_verify_records" +
                w.where + " GROUP BY game_code, position ORDER BY count DESC",
            w.params, FetchOptions{}, [](const RowView& r) {
                return HistoryVerifyGame{r.qstring(0), r.qstring(1), count_at(r, 2), r.real(3)};
            });
        stats.daily = co_await db->fetch_all_as(
            "SELECT DATE(created_at) as date, COUNT(*) as count, AVG(win_rate) as avg_win_rate "
            "FROM history_verify_records" +
                w.where + " GROUP BY DATE(created_at) ORDER BY date DESC",
            w.params, FetchOptions{}, [](const RowView& r) {
                return HistoryVerifyDay{r.qstring(0), count_at(r, 1), r.real(2)};
            });
        co_return stats;
    } catch (const std::exception& e) {
        kLog.error("获取历史验证统计失败: " + std::string(e.what()), true);
    }
    co_return HistoryVerifyStats{};
}

async_core::Task<OmissionHitStats> StatsRepository::get_omission_hit_stats(std::optional<QString> game_code, int days) {
    co_return co_await get_omission_hit_stats(std::move(game_code), UsageWindow::last_days(days));
}

async_core::Task<OmissionHitStats> StatsRepository::get_omission_hit_stats(std::optional<QString> game_code,
                                                                           UsageWindow range) {
    try {
        // A hit belongs to a draw: its day is the draws' date (Beijing time) on both sides.
        const Window w = window("hit_time", stamp_cutoff(range, DayOf::Draws), game_code);
        OmissionHitStats stats;
        stats.total_count = int_or_zero(
            co_await db->fetch_one("SELECT COUNT(*) as total_count FROM omission_hit_records" + w.where, w.params),
            "total_count");
        stats.by_type = co_await db->fetch_all_as("SELECT pattern_type, COUNT(*) as count FROM omission_hit_records" +
                                                      w.where + " GROUP BY pattern_type ORDER BY count DESC",
                                                  w.params, FetchOptions{}, [](const RowView& r) {
                                                      return PatternTypeCount{r.qstring(0), count_at(r, 1)};
                                                  });
        stats.by_game =
            co_await db->fetch_all_as("SELECT game_code, position, COUNT(*) as count FROM omission_hit_records" +
                                          w.where + " GROUP BY game_code, position ORDER BY count DESC",
                                      w.params, FetchOptions{}, [](const RowView& r) {
                                          return GamePositionCount{r.qstring(0), r.qstring(1), count_at(r, 2)};
                                      });
        // `kHitDay` must be the same expression in SELECT and GROUP BY. It moves the stamp to
        // Beijing time before cutting the date, so a hit stored as "2024-05-01 16:30:00" is listed
        // under 2024-05-02, in line with the midnight the window starts from.
        stats.daily =
            co_await db->fetch_all_as("SELECT " + kHitDay + " as date, COUNT(*) as count FROM omission_hit_records" +
                                          w.where + " GROUP BY " + kHitDay + " ORDER BY date DESC",
                                      w.params, FetchOptions{}, [](const RowView& r) {
                                          return DailyCount{r.qstring(0), count_at(r, 1)};
                                      });
        co_return stats;
    } catch (const std::exception& e) {
        kLog.error("获取监听命中统计失败: " + std::string(e.what()), true);
    }
    co_return OmissionHitStats{};
}

async_core::Task<PatternAnalysisStats> StatsRepository::get_pattern_analysis_stats(std::optional<QString> game_code,
                                                                                   int days) {
    co_return co_await get_pattern_analysis_stats(std::move(game_code), UsageWindow::last_days(days));
}

async_core::Task<PatternAnalysisStats> StatsRepository::get_pattern_analysis_stats(std::optional<QString> game_code,
                                                                                   UsageWindow range) {
    try {
        // `analysis_date` holds a local date without a time, hence `date_cutoff`; a full time
        // stamp as bound would sort after the bare date of the same day and leave that day out.
        const Window w = window("analysis_date", date_cutoff(range), game_code);
        PatternAnalysisStats stats;
        // The total counts runs, but the averages are taken over stored rows, each holding the
        // last figures of its day. Two runs on one day ending at 20 patterns and one run the next
        // day with 40 give a total of 3 and an average of 30.
        const std::optional<Row> totals = co_await db->fetch_one(
            "SELECT SUM(analysis_count) as total_count, AVG(total_patterns) as avg_patterns, "
            "AVG(high_omission_count) as avg_high_omission FROM pattern_analysis_stats" +
                w.where,
            w.params);
        stats.total_count = int_or_zero(totals, "total_count");
        if (totals) {
            stats.avg_patterns = optional_real((*totals)["avg_patterns"]);
            stats.avg_high_omission = optional_real((*totals)["avg_high_omission"]);
        }
        stats.by_game = co_await db->fetch_all_as(
            "SELECT game_code, position, SUM(analysis_count) as count, AVG(total_patterns) as avg_patterns "
            "FROM pattern_analysis_stats" +
                w.where + " GROUP BY game_code, position ORDER BY count DESC",
            w.params, FetchOptions{}, [](const RowView& r) {
                return PatternAnalysisGame{r.qstring(0), r.qstring(1), count_at(r, 2), r.real(3)};
            });
        // Each day's averages run over the game and position rows of that date, each weighing the
        // same regardless of its `analysis_count`.
        stats.daily = co_await db->fetch_all_as(
            "SELECT analysis_date as date, SUM(analysis_count) as count, AVG(total_patterns) as avg_patterns, "
            "AVG(high_omission_count) as avg_high_omission FROM pattern_analysis_stats" +
                w.where + " GROUP BY analysis_date ORDER BY analysis_date DESC",
            w.params, FetchOptions{}, [](const RowView& r) {
                return PatternAnalysisDay{r.qstring(0), count_at(r, 1), r.real(2), r.real(3)};
            });
        co_return stats;
    } catch (const std::exception& e) {
        kLog.error("获取形态分析统计失败: " + std::string(e.what()), true);
    }
    co_return PatternAnalysisStats{};
}
