#pragma once

// What the draw data hub needs of a draw store. The hub tests at run time
// which of the optional operations its store offers (a store may lack some and
// the hub then pages or refuses), so a reduced store can stand in for tests.

#include "src/core/records/lottery_models.h"
#include "src/infrastructure/database/repositories/recent_draw_saves.h"

#include <QHashFunctions>  // std::hash<QString>
#include <QList>
#include <QString>
#include <QStringList>

#include "src/infrastructure/async_core/coro.h"

#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class Transaction;

// Whether a check of draws may open or end the notice of a clock behind the
// draw source: only the first check of an answer speaks for the source; a
// check of draws already checked (before a save) leaves it as it stands.

// Operations a draw store may lack; LotteryRepository offers all of them.
enum class LotteryRepositoryFeature {
    GetLatest,
    IterLatestBatches,
    GetCount,
    Count,
    IterSinceOpenTimeBatches,
    IterCalculationBatches,
    DeleteAllData,
};

// Bounds of an oldest-first scan: the newest `limit` draws (all when unset)
// whose draw time lies within [start_time, end_time]; an unset or empty bound
// is no bound.
struct CalculationScan {
    std::optional<int> limit;
    std::optional<QString> start_time;
    std::optional<QString> end_time;
    int batch_size = 1000;
    // Only periods at or after this one (compared as text); unset or empty: no bound.
    std::optional<QString> from_period;
    // Read only what a pattern calculation looks at: each record carries its
    // period and numbers and nothing else (a much cheaper scan).
    bool period_and_numbers_only = false;
    // The same draws newest period first (a history verification walks back in time).
    bool newest_first = false;
};

// Who can fetch the draws of a gap: the draw-data API (the polls ask for
// them), or only the cloud export (beyond what the API serves).
enum class GapSource { Api, Cloud };

// Draws known to be missing from a game's store: those after `after_period`
// and before `before_period`, both stored. The draws above were saved while
// the ones in between could not be fetched.
struct DrawGap {
    QString game_code;
    QString after_period;
    QString before_period;
    GapSource source = GapSource::Api;
    // When it was first known (Beijing time; kept while it narrows): it holds
    // the draws above it back for a bounded time from then.
    QString opened_at;
    // The fills that brought none of it in a row, and when the next one is due
    // (Beijing time; empty: at the next chance).
    int tries = 0;
    QString next_try_at;
    // The same gap: the same game, ends and source, whatever its fills.
    bool operator==(const DrawGap& o) const {
        return game_code == o.game_code && after_period == o.after_period && before_period == o.before_period &&
               source == o.source;
    }
};

// Draws saved at or before a game's newest stored draw (older history, or
// other numbers for a stored period): the figures counted from the draws
// before them wait for a recount. `mark` grows with every such save.
struct RecountMark {
    QString game_code;
    QString oldest_period;
    quint64 mark = 0;
};

// A draw drawn while the program ran that has not been judged for alerts yet.
struct WaitingDraw {
    QString game_code;
    QString period;
    QString open_time;
    // Saved before its draw time: it waits until a save after that time confirms its numbers.
    bool early = false;
    // Waiting since before this run: its alerts may have reached the store before the run ended.
    bool earlier_run = false;
};

// A time the program ran, on the draw source's clock (Beijing time texts,
// "YYYY-MM-DD HH:MM:SS"): from its start to the last moment it was known to
// be running. The draws drawn within one are judged for alerts; the others
// are history.
struct RunPeriod {
    QString started_at;
    QString alive_at;
    // Its end was seen (a sleep, a stop or a quit came after it): it reaches
    // no further than alive_at; else as far as a kill may have cut it short.
    bool ended = false;
    // The source's clock minus the machine's when it was written, in
    // milliseconds (none: nothing measured).
    std::optional<qint64> clock_offset_ms;
};

// What the store keeps of the road of its games' draws (draw_gaps,
// draw_recounts, draw_announcements, draw_games, program_runs), as read at start.
struct StoredRoad {
    std::vector<DrawGap> gaps;
    std::vector<RecountMark> marks;
    std::vector<WaitingDraw> waiting;  // oldest first per game
    std::vector<RunPeriod> runs;       // oldest first
    // Per game, since when its history has been missing (Beijing time).
    std::unordered_map<QString, QString> history_missing_since;
    // Per game, the time before which its draws are history whatever the runs
    // say (set when its draws were cleared); the empty game's is every game's.
    std::unordered_map<QString, QString> judged_from;
};

// What a save does besides writing the draws, in the same transaction.
struct DrawSaveOptions {
    // Opens (or narrows: same game and `after_period`) a gap below these draws.
    std::optional<DrawGap> open_gap;
    // Closes these gaps (found by game and `after_period`): their draws are among these, or will not come.
    std::vector<DrawGap> close_gaps;
    // For a draw new to the store: whether it waits for its judgement (it was
    // drawn while the program ran), and how. Unset: no draw waits.
    std::function<std::optional<WaitingDraw>(const LotteryData&)> waits;
    // Waiting draws saved again after their draw time: no longer early.
    std::vector<WaitingDraw> confirm;
    // The game's mark as it stands (its oldest period is kept when older) and
    // the number a new mark gets. No number: the save leaves no mark.
    std::optional<QString> marked_oldest;
    quint64 next_mark = 0;
};

// The outcome of a save: the rows written, the draws the store took (those
// whose period breaks the game's form are left out), the recount mark written
// and the draws that now wait for their judgement.
struct SavedDraws {
    int saved = 0;
    QList<LotteryData> kept;
    std::optional<RecountMark> mark;
    std::vector<WaitingDraw> waiting;
};

// What a pass's statistics write ends in the same transaction: the draws
// judged, and the recount marks whose draws its figures count.
struct RoadWrite {
    std::vector<std::pair<QString, QString>> judged;  // (game, period)
    std::vector<RecountMark> counted;
    bool empty() const { return judged.empty() && counted.empty(); }
};

// Draws in stream order; never empty.
using DrawBatch = std::vector<LotteryData>;
// A stream of batches: nothing runs until the first batch is asked for; a
// store's stream holds the engine's read lock until it ends or is dropped.
using DrawBatchStream = async_core::AsyncGenerator<DrawBatch>;
// The same for the stored texts of draws; never empty.
using DrawTextBatch = std::vector<DrawText>;
using DrawTextStream = async_core::AsyncGenerator<DrawTextBatch>;

class ILotteryRepository {
public:
    virtual ~ILotteryRepository() = default;

    virtual bool supports(LotteryRepositoryFeature feature) const = 0;

    // Writes (see LotteryRepository for the contracts).
    virtual async_core::Task<int> save_batch(QList<LotteryData> lottery_data_list) = 0;
    // The same, saying which draws were taken; a store that keeps no gaps or
    // recount marks ignores the options.
    virtual async_core::Task<SavedDraws> save_draws(QList<LotteryData> draws, DrawSaveOptions /*options*/ = {}) {
        SavedDraws out;
        out.kept = co_await plausible_draws(std::move(draws));
        if (!out.kept.isEmpty()) out.saved = co_await save_batch(out.kept);
        co_return out;
    }
    virtual async_core::Task<bool> save(LotteryData lottery_data) = 0;
    virtual async_core::Task<int> delete_all_data(std::optional<QString> game_code = std::nullopt) = 0;
    virtual async_core::Task<int> delete_old_data(QString game_code, int keep_count = 1000) = 0;
    // The draws this store saved lately (none: a store that keeps no such record).
    virtual const RecentDrawSaves* recent_saves() const { return nullptr; }
    // The draws whose period can be a draw of their game; the others are logged and left out.
    virtual async_core::Task<QList<LotteryData>> plausible_draws(QList<LotteryData> draws) { co_return draws; }

    // What the store keeps of its games' road (a store that keeps none: nothing).
    // Gap rows whose ends are not stored periods are set right from the stored
    // draws, and rows with no draw missing between their ends dropped, first.
    // Run periods a stop kept aside are taken in (in one transaction); one that
    // reaches past `now` (the source's time) is not believed.
    virtual async_core::Task<StoredRoad> load_road(QString /*now*/) { co_return StoredRoad{}; }
    // The source's clock against the machine's as the newest run period
    // recorded it (none: never measured).
    virtual async_core::Task<std::optional<qint64>> stored_clock_offset() { co_return std::nullopt; }
    // The game's oldest stored draw after `period` (none: there is none, or the store keeps no gaps).
    virtual async_core::Task<std::optional<QString>> oldest_period_after(QString /*game_code*/, QString /*period*/) {
        co_return std::nullopt;
    }
    // The game's newest stored draw before `period` (none: there is none).
    virtual async_core::Task<std::optional<QString>> newest_period_before(QString /*game_code*/, QString /*period*/) {
        co_return std::nullopt;
    }
    // Writes `write` on the given transaction (a store that keeps no road: nothing).
    virtual async_core::Task<> write_road(Transaction& /*tx*/, RoadWrite /*write*/) { co_return; }
    // Writes `write` in a transaction of its own.
    virtual async_core::Task<> write_road(RoadWrite /*write*/) { co_return; }
    // Gives a gap up to the cloud (or back to the polls).
    virtual async_core::Task<> set_gap_source(DrawGap /*gap*/) { co_return; }
    // Records a gap's failed fills and when the next one is due.
    virtual async_core::Task<> set_gap_tries(DrawGap /*gap*/) { co_return; }
    // Records that the program runs: a new period, or the last moment of one;
    // `replaces` names the start the period was recorded with before (its
    // start moved as the source's clock became known).
    virtual async_core::Task<> write_run(RunPeriod /*run*/, QString /*replaces*/ = {}) { co_return; }
    // At a stop whose store takes no write: the periods not written kept aside
    // for the next load (false: nowhere took them, `error` says why).
    virtual bool keep_runs_aside(const std::vector<RunPeriod>& /*runs*/, QString& /*error*/) { return false; }
    // Since when a game's history has been missing (none: it has come).
    virtual async_core::Task<> write_history_missing(QString /*game_code*/, std::optional<QString> /*since*/) {
        co_return;
    }

    // Counts.
    virtual async_core::Task<int> get_count(QString game_code) = 0;
    virtual async_core::Task<int> count(QString game_code) = 0;
    virtual async_core::Task<int> count_all() = 0;
    virtual async_core::Task<bool> exists(QString game_code, QString period) = 0;
    virtual async_core::Task<QStringList> get_all_game_codes() = 0;

    // Reads; lists are newest period first unless said otherwise.
    virtual async_core::Task<std::vector<LotteryData>> get_latest(QString game_code,
                                                                  std::optional<int> limit = std::nullopt,
                                                                  int offset = 0) = 0;
    virtual DrawBatchStream iter_latest_batches(QString game_code, std::optional<int> limit = std::nullopt,
                                                int offset = 0, int batch_size = 1000) = 0;
    virtual async_core::Task<std::vector<LotteryData>> get_since_open_time(QString game_code, QString start_time) = 0;
    virtual DrawBatchStream iter_since_open_time_batches(QString game_code, QString start_time,
                                                         std::optional<QString> end_time = std::nullopt,
                                                         int batch_size = 1000) = 0;
    // Oldest period first, unless the scan asks for the newest first.
    virtual DrawBatchStream iter_calculation_batches(QString game_code, CalculationScan scan = {}) = 0;
    // The draws of that scan as their stored period and numbers texts: a
    // statistics pass reads them without a record per draw.
    virtual DrawTextStream iter_calculation_texts(QString game_code, CalculationScan scan = {}) = 0;
    virtual async_core::Task<std::optional<LotteryData>> get_by_period(QString game_code, QString period) = 0;
    virtual async_core::Task<std::vector<LotteryData>> get_range(QString game_code, QString start_period,
                                                                 QString end_period) = 0;
};
