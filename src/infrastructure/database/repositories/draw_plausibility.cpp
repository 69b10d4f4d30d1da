/*
 * Decides which incoming draws may be stored and builds the SQL conditions that keep reads of
 * `lottery_data` to periods of a game's own form. A form is learned from the stored rows, then
 * kept in forms_. The two filter builders run no query, so they narrow by a form only once
 * period_form, the store check or first_stored has put one there. plausible_draws drops draws by
 * time first and by period second, and the store check relearns each form and marks the games
 * whose rows break it. After a game's rows are deleted, forget has to run, or the old form goes on
 * judging the new draws.
 */
#include "src/infrastructure/database/repositories/draw_plausibility.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/log_escape.h"
#include "src/core/utils/source_clock.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/database/repositories/draw_period_sql.h"
#include "src/infrastructure/database/repositories/sql_params.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {
// Messages from here appear under the lottery repository's logger name.
const Logger kLog = get_logger("src.infrastructure.database.repositories.lottery_repository");

using draw_period_sql::kDigitPeriod;
using draw_period_sql::kDrawPeriod;

// The newest and the oldest draw period of a game, each one walk of the index
// from its end: when both have one form, that is the game's.
const std::string kNewestDrawPeriodSql =
    "SELECT period FROM lottery_data WHERE game_code = ? AND " + kDrawPeriod + " ORDER BY period DESC LIMIT 1";
const std::string kOldestDrawPeriodSql =
    "SELECT period FROM lottery_data WHERE game_code = ? AND " + kDrawPeriod + " ORDER BY period ASC LIMIT 1";
// A game's periods by length and kind (digits or not): how many, the oldest
// and the newest of each. One walk over the game's rows.
const std::string kPeriodShapesSql =
    "SELECT length(period) AS digits, (" + kDigitPeriod +
    ") AS is_digit, COUNT(*) AS count, MIN(period) AS sample, MAX(period) AS newest FROM lottery_data "
    "WHERE game_code = ? GROUP BY digits, is_digit";
// Within one length, text order of digit strings is numeric order, so `period >= ?` counts
// correctly. The aggregate yields one row even when nothing matches: count 0 and a NULL sample.
const std::string kCountFromSql =
    "SELECT COUNT(*) AS count, MAX(period) AS sample FROM lottery_data WHERE game_code = ? AND length(period) = ? "
    "AND period >= ? AND " +
    kDigitPeriod;
// The check reads every stored period, one game at a time (each game one walk
// of its part of the period index), so other reads never wait long behind it.
const std::string kFirstGameCodeSql = "SELECT MIN(game_code) AS game_code FROM lottery_data";
// The strict `>` steps past the game just read. After the last game MIN has no input and gives a
// row holding NULL, which is what ends the walk.
const std::string kNextGameCodeSql = "SELECT MIN(game_code) AS game_code FROM lottery_data WHERE game_code > ?";
}  // namespace

DrawPlausibility::DrawPlausibility(std::shared_ptr<AsyncDB> db) : db_(std::move(db)) {}

// A cached form answers without a query. Otherwise the two ends of the index are compared, and
// only when they disagree are all the game's rows grouped. A game without a fitting row gives
// nullopt and caches nothing, so the next call asks the store again.
async_core::Task<std::optional<PeriodForm>> DrawPlausibility::period_form(QString game_code) {
    if (const auto known = forms_.find(game_code); known != forms_.end()) co_return known->second;
    const std::optional<Row> newest = co_await db_->fetch_one(kNewestDrawPeriodSql, sql_params(game_code));
    if (!newest) co_return std::nullopt;
    const std::optional<Row> oldest = co_await db_->fetch_one(kOldestDrawPeriodSql, sql_params(game_code));
    const std::optional<PeriodForm> high = period_form_of((*newest)["period"].to_qstring());
    const std::optional<PeriodForm> low = oldest ? period_form_of((*oldest)["period"].to_qstring()) : std::nullopt;
    // The first test matters: two empty optionals compare equal, and `*high` would then be read
    // from an empty one.
    if (high && high == low) {
        forms_.insert_or_assign(game_code, *high);
        co_return high;
    }
    // The ends disagree (a stray row at one of them): the form most rows have.
    const std::vector<Row> shapes = co_await db_->fetch_all(kPeriodShapesSql, sql_params(game_code));
    // Marked so that off_form_filter narrows this game's scans from now on, without waiting for
    // the store check.
    off_form_games_.insert(game_code);
    co_return learn_form_(game_code, shapes);
}

// Picks the largest digit group and judges its form by the oldest period in it. Groups counting
// 40, 900 and 3 in turn leave the second one's form. When no group gives a form, an entry already
// in forms_ stays as it was.
std::optional<PeriodForm> DrawPlausibility::learn_form_(const QString& game_code, const std::vector<Row>& shapes) {
    // The length most of the game's draw periods have (the longer on a tie).
    std::int64_t best = 0;
    std::optional<PeriodForm> form;
    for (const Row& row : shapes) {
        if (row["is_digit"].to_int() == 0) continue;
        const std::int64_t count = row["count"].to_int();
        const std::optional<PeriodForm> of = period_form_of(row["sample"].to_qstring());
        // Only a smaller count is skipped, so a later group with an equal count replaces the
        // earlier pick.
        if (!of || count < best) continue;
        best = count;
        form = of;
    }
    if (form) forms_.insert_or_assign(game_code, *form);
    return form;
}

// Appends parameters in the order of the placeholders it returns: the length, then for a dated
// form the date bound. The caller must put the text after its own earlier placeholders and before
// any later ones, or the values shift. Without a known form the text has no placeholder and params
// stays untouched.
std::string DrawPlausibility::period_filter(const QString& game_code, PositionalParams& params) const {
    const auto known = forms_.find(game_code);
    if (known == forms_.end()) return " AND " + kDrawPeriod;
    const PeriodForm& form = known->second;
    params.emplace_back(form.digits);
    if (!form.dated) return " AND " + kDigitPeriod + " AND length(period) = ?";
    params.emplace_back(first_period_after_tomorrow_(form));
    return " AND " + kDigitPeriod + " AND length(period) = ? AND period < ?";
}

// An exclusive upper bound for dated periods. With 11 digits on 30 January 2025 in Beijing, two
// days on is 20250201, padded to 20250201000, so 20250131999 still lies below it. It must be
// worked out for each use, as it moves with the day.
QString DrawPlausibility::first_period_after_tomorrow_(const PeriodForm& form) {
    const QString day = beijing_time::at(source_clock().now()).date().addDays(2).toString(QStringLiteral("yyyyMMdd"));
    return day.leftJustified(form.digits, QLatin1Char('0'));
}

// A draw is dropped only when its time reads and lies past the tolerance. With the source's clock
// at 12:00:00 the limit is 12:03:00: a draw at 12:03:00 stays, one at 12:03:01 goes.
QList<LotteryData> DrawPlausibility::without_future_draws_(QList<LotteryData> draws) {
    // The source's now: a machine clock off the source refuses nothing the source serves in time.
    const QDateTime now = source_clock().now();
    const QDateTime latest_time =
        now.addSecs(std::chrono::duration_cast<std::chrono::seconds>(kFutureDrawTolerance).count());
    // Compared as instants: the draw's time is Beijing time, the clock the machine's.
    // Its text orders as the instant does, so only a time past the bound's text is read.
    const QString bound = beijing_time::text(latest_time);
    // An invalid QDateTime stands for "not in the future", which also covers a time text that
    // cannot be parsed.
    const auto future_time = [&latest_time, &bound](const LotteryData& draw) {
        if (draw.open_time <= bound) return QDateTime();
        const QDateTime open_time = beijing_time::parse(draw.open_time);
        return open_time.isValid() && open_time > latest_time ? open_time : QDateTime();
    };
    // Runs before the early return below, so remembered draws are released even by batches that
    // hold no future draw.
    if (!future_draws_logged_.empty()) forget_due_draws_(latest_time.toMSecsSinceEpoch());
    const bool any_future =
        std::any_of(draws.cbegin(), draws.cend(), [&](const LotteryData& d) { return future_time(d).isValid(); });
    // The usual batch goes back as it came, without building a second list.
    if (!any_future) return draws;
    QList<LotteryData> kept;
    kept.reserve(draws.size());
    for (const LotteryData& draw : std::as_const(draws)) {
        const QDateTime open_time = future_time(draw);
        if (!open_time.isValid()) {
            kept.append(draw);
            continue;
        }
        // A source that keeps serving it must not fill the log at every poll.
        if (!remember_future_draw_(draw, open_time.toMSecsSinceEpoch())) continue;
        // Reached once per remembered period. The draw is already left out of `kept` either way;
        // only the message depends on the memory.
        kLog.warning(QStringLiteral("拒绝开奖时间未到的开奖数据: ") + escape_for_log(draw.game_code, 40) +
                     QStringLiteral(", 期号: ") + escape_for_log(draw.period, 40) + QStringLiteral(", 开奖时间: ") +
                     escape_for_log(draw.open_time, 40));
    }
    return kept;
}

// time_of answers whether a period is known, by_time orders the same entries by draw time; each
// change must touch both. A period served again with another time counts as known and keeps its
// first time.
bool DrawPlausibility::remember_future_draw_(const LotteryData& draw, qint64 time) {
    FutureDraws& game = future_draws_logged_[draw.game_code];
    if (game.time_of.contains(draw.period)) return false;
    game.time_of.emplace(draw.period, time);
    game.by_time.emplace(time, draw.period);
    // One entry goes in per call, so removing one restores the limit. The one removed has the
    // earliest time and may be the entry just added; if refused again it is logged again. time_of
    // is erased first because its key is read through the by_time iterator.
    if (game.by_time.size() > kFutureDrawsRemembered) {
        const auto nearest = game.by_time.begin();
        game.time_of.erase(nearest->second);
        game.by_time.erase(nearest);
    }
    return true;
}

// Uses the same limit as the refusal: a time equal to it is no longer in the future, so `<=` here
// matches `>` there.
void DrawPlausibility::forget_due_draws_(qint64 latest_time) {
    for (auto it = future_draws_logged_.begin(); it != future_draws_logged_.end();) {
        FutureDraws& game = it->second;
        // by_time is ascending, so the loop can stop at the first draw still ahead.
        while (!game.by_time.empty() && game.by_time.begin()->first <= latest_time) {
            game.time_of.erase(game.by_time.begin()->second);
            game.by_time.erase(game.by_time.begin());
        }
        // A game with nothing left is removed as well, which lets the caller's empty() test skip
        // this work. erase returns the next valid iterator.
        it = game.by_time.empty() ? future_draws_logged_.erase(it) : std::next(it);
    }
}

// Future draws go first so that they have no say in the form chosen for a new game. Refusals are
// collected as indexes into `draws`, which therefore must not change until the end. A form chosen
// from the batch serves this call only; first_stored is what records one.
async_core::Task<QList<LotteryData>> DrawPlausibility::plausible_draws(QList<LotteryData> draws) {
    draws = without_future_draws_(std::move(draws));
    // Per game in the order met; most batches hold one game.
    QStringList games;
    for (const LotteryData& draw : std::as_const(draws))
        if (!games.contains(draw.game_code)) games << draw.game_code;
    // Taken once, so every game in the batch is judged against the same date even if midnight
    // passes during the reads.
    const QDate today = beijing_time::at(source_clock().now()).date();
    QSet<int> refused;
    for (const QString& game : games) {
        std::optional<PeriodForm> form = co_await period_form(game);
        if (!form) {
            // Nothing stored yet: the form most of these draws share (the first one's on a tie).
            std::vector<std::pair<PeriodForm, int>> counts;
            for (const LotteryData& draw : std::as_const(draws)) {
                if (draw.game_code != game) continue;
                const std::optional<PeriodForm> of = period_form_of(draw.period);
                if (!of) continue;
                auto it = std::find_if(counts.begin(), counts.end(), [&of](const auto& c) { return c.first == *of; });
                if (it == counts.end())
                    counts.emplace_back(*of, 1);
                else
                    ++it->second;
            }
            // The strict comparison below keeps the form met first on a tie: forms A, B, B, A
            // count two each and give A.
            int most = 0;
            for (const auto& [of, n] : counts)
                if (n > most) {
                    most = n;
                    form = of;
                }
        }
        std::optional<QString> newest;
        // An undated period has no date to limit it, so the newest stored one serves as the
        // reference. It stays unset for a dated form or an empty store, and the fit is then judged
        // without it.
        if (form && !form->dated) newest = co_await newest_period_(game);
        QStringList samples;
        int count = 0;
        for (qsizetype i = 0; i < draws.size(); ++i) {
            if (draws.at(i).game_code != game) continue;
            const QString& period = draws.at(i).period;
            // A view into `newest`, which outlives this loop.
            const std::optional<QStringView> bound = newest ? std::optional<QStringView>(*newest) : std::nullopt;
            // Without any form, as when no period in the batch has one, every remaining draw of
            // the game is refused.
            if (form && fits_period_form(period, *form, today, bound)) continue;
            refused.insert(static_cast<int>(i));
            // The count covers all refused draws, the message quotes the first three.
            if (++count <= 3) samples << QStringLiteral("'") + escape_for_log(period, 40) + QStringLiteral("'");
        }
        if (count == 0) continue;
        const QString expected = form ? QString::number(form->digits) + QStringLiteral("位数字") +
                                            (form->dated ? QStringLiteral("、以不晚于明天的日期开头") : QString())
                                      : QStringLiteral("开奖期号");
        kLog.warning(QStringLiteral("拒绝期号异常的开奖数据: ") + escape_for_log(game, 40) + QStringLiteral(", ") +
                     QString::number(count) + QStringLiteral("条 (如 ") + samples.join(QStringLiteral(", ")) +
                     QStringLiteral("), 该游戏期号应为") + expected);
    }
    if (refused.isEmpty()) co_return draws;
    QList<LotteryData> kept;
    kept.reserve(draws.size() - refused.size());
    for (qsizetype i = 0; i < draws.size(); ++i)
        if (!refused.contains(static_cast<int>(i))) kept.append(draws.at(i));
    co_return kept;
}

// Besides logging, it refreshes forms_ and off_form_games_, so later filters follow what was
// found. Each game takes a grouped read, for a dated form one more, and the lookup of the next
// game.
async_core::Task<int> DrawPlausibility::report_non_digit_periods(std::chrono::milliseconds pause) {
    int total = 0;
    int off_form = 0;
    QStringList games;
    QStringList off_form_games;
    // The games in the store's byte order, each found from the one before through the index.
    std::optional<Row> next = co_await db_->fetch_one(kFirstGameCodeSql);
    // An empty table still returns a row, with a NULL game code, so the row's presence alone does
    // not mean there is a game.
    while (next && !(*next)["game_code"].is_null()) {
        const QString game_code = (*next)["game_code"].to_qstring();
        const std::vector<Row> shapes = co_await db_->fetch_all(kPeriodShapesSql, sql_params(game_code));
        int non_digit = 0;
        QString non_digit_sample;
        for (const Row& shape : shapes) {
            if (shape["is_digit"].to_int() != 0) continue;
            non_digit += static_cast<int>(shape["count"].to_int());
            // The newest in text order, as such a row would have stood above every real draw.
            if (const QString newest = shape["newest"].to_qstring(); newest > non_digit_sample)
                non_digit_sample = newest;
        }
        if (non_digit > 0) {
            total += non_digit;
            games << escape_for_log(game_code, 40) + QStringLiteral(" ") + QString::number(non_digit) +
                         QStringLiteral(" 条 (如 '") + escape_for_log(non_digit_sample, 40) + QStringLiteral("')");
        }
        // The game's form, and the digit periods that break it: another length, or dated after tomorrow.
        if (const std::optional<PeriodForm> form = learn_form_(game_code, shapes)) {
            int count = 0;
            QString sample;
            for (const Row& shape : shapes) {
                if (shape["is_digit"].to_int() == 0 || shape["digits"].to_int() == form->digits) continue;
                count += static_cast<int>(shape["count"].to_int());
                if (sample.isEmpty()) sample = shape["sample"].to_qstring();
            }
            // The grouped rows cannot show dates ahead, so these need their own count. It covers
            // only the form's own length, which the loop above left out, so no row counts twice: 4
            // rows of another length and 2 dated ahead make 6.
            if (form->dated) {
                const std::optional<Row> ahead = co_await db_->fetch_one(
                    kCountFromSql, sql_params(game_code, form->digits, first_period_after_tomorrow_(*form)));
                if (const int n = ahead ? static_cast<int>((*ahead)["count"].to_int()) : 0; n > 0) {
                    count += n;
                    if (sample.isEmpty()) sample = (*ahead)["sample"].to_qstring();
                }
            }
            // Clearing the mark matters as much as setting it: a game whose rows all fit gets its
            // scans back without the extra conditions.
            if (count > 0)
                off_form_games_.insert(game_code);
            else
                off_form_games_.remove(game_code);
            if (count > 0) {
                off_form += count;
                off_form_games << escape_for_log(game_code, 40) + QStringLiteral(" ") + QString::number(count) +
                                      QStringLiteral(" 条 (如 '") + escape_for_log(sample, 40) +
                                      QStringLiteral("', 应为") + QString::number(form->digits) + QStringLiteral("位)");
            }
        }
        if (pause.count() > 0) co_await async_core::sleep(pause);
        // Found from the last code after the pause, so no read stays open meanwhile. A game stored
        // in the meantime under a lower code is not visited.
        next = co_await db_->fetch_one(kNextGameCodeSql, sql_params(game_code));
    }
    if (total > 0)
        kLog.warning(QStringLiteral("数据库中有 ") + QString::number(total) +
                     QStringLiteral(" 条开奖记录的期号不是数字，最新开奖读取将忽略它们 (记录保留未删除): ") +
                     games.join(QStringLiteral(", ")));
    if (off_form > 0)
        kLog.warning(QStringLiteral("数据库中有 ") + QString::number(off_form) +
                     QStringLiteral(" 条开奖记录的期号与该游戏的期号格式不符或日期超前，读取与统计将忽略它们 "
                                    "(记录保留未删除): ") +
                     off_form_games.join(QStringLiteral(", ")));
    // The two sums do not overlap: one counts rows with a non-digit period, the other digit
    // periods only.
    co_return total + off_form;
}

// Needs both a mark and a known form; otherwise it returns an empty text and adds no parameter.
// Parameters follow the placeholders, length before date bound, as in period_filter.
std::string DrawPlausibility::off_form_filter(const QString& game_code, PositionalParams& params) const {
    const auto known = forms_.find(game_code);
    if (known == forms_.end() || !off_form_games_.contains(game_code)) return {};
    std::string where = " AND length(period) = ?";
    params.emplace_back(known->second.digits);
    if (known->second.dated) {
        where += " AND period < ?";
        params.emplace_back(first_period_after_tomorrow_(known->second));
    }
    return where;
}

// A form already known is kept, so one stray period cannot change it. A period that has no form
// records nothing and leaves the choice to a later one.
void DrawPlausibility::first_stored(const QString& game_code, const QString& period) {
    if (forms_.contains(game_code)) return;
    if (const std::optional<PeriodForm> form = period_form_of(period)) forms_.emplace(game_code, *form);
}

// The form and the mark go together, so the next period_form call learns from the store afresh.
// The memory of refused future draws stays, as those draws were not stored.
void DrawPlausibility::forget(const std::optional<QString>& game_code) {
    if (game_code) {
        forms_.erase(*game_code);
        off_form_games_.remove(*game_code);
        return;
    }
    forms_.clear();
    off_form_games_.clear();
}

// Text order finds the newest only among periods of one length, since "99" sorts above "100"; with
// a known form, period_filter ensures that.
async_core::Task<std::optional<QString>> DrawPlausibility::newest_period_(QString game_code) {
    // The game code goes in first because its placeholder precedes those period_filter appends.
    PositionalParams params{game_code};
    const std::string where = " WHERE game_code = ?" + period_filter(game_code, params);
    const std::optional<Row> row = co_await db_->fetch_one(
        "SELECT period FROM lottery_data" + where + " ORDER BY period DESC LIMIT 1", DbParams(std::move(params)));
    if (!row) co_return std::nullopt;
    co_return (*row)["period"].to_qstring();
}
