#pragma once

// What the draw data hub needs of a draw store. The hub tests at run time
// which of the optional operations its store offers (a store may lack some and
// the hub then pages or refuses), so a reduced store can stand in for tests.

#include "src/core/records/lottery_models.h"
#include "src/infrastructure/database/repositories/recent_draw_saves.h"

#include <QList>
#include <QString>
#include <QStringList>

#include "src/infrastructure/async_core/coro.h"

#include <optional>
#include <vector>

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

// Draws known to be missing from a game's store: those after `after_period`
// and before `before_period`, both stored. The draws above were saved while
// the ones in between could not be fetched.
struct DrawGap {
    QString game_code;
    QString after_period;
    QString before_period;
    bool operator==(const DrawGap&) const = default;
};

// Draws saved at or before a game's newest stored draw (older history, or
// other numbers for a stored period): the figures counted from the draws
// before them wait for a recount. `mark` grows with every such save.
struct RecountMark {
    QString game_code;
    QString oldest_period;
    quint64 mark = 0;
};

// What a save does besides writing the draws, in the same transaction.
struct DrawSaveOptions {
    // Opens (or narrows: same game and `after_period`) a gap below these draws.
    std::optional<DrawGap> open_gap;
    // Closes this gap (found by game and `after_period`): its draws are among these.
    std::optional<DrawGap> close_gap;
};

// The outcome of a save: the rows written and the draws the store took
// (those whose period breaks the game's form are left out).
struct SavedDraws {
    int saved = 0;
    QList<LotteryData> kept;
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

    // What the store knows of its own holes and of figures waiting for a
    // recount (a store that keeps no record: none). Read once, then mirrored.
    virtual async_core::Task<std::vector<DrawGap>> draw_gaps(QString /*game_code*/) {
        co_return std::vector<DrawGap>{};
    }
    virtual async_core::Task<std::vector<RecountMark>> recount_marks() { co_return std::vector<RecountMark>{}; }
    // The game's oldest stored draw after `period` (none: there is none, or the store keeps no gaps).
    virtual async_core::Task<std::optional<QString>> oldest_period_after(QString /*game_code*/, QString /*period*/) {
        co_return std::nullopt;
    }
    // The game's newest mark (none: nothing waits for a recount).
    virtual std::optional<RecountMark> recount_mark(const QString& /*game_code*/) const { return std::nullopt; }
    // The game's figures were recounted over the draws of every mark up to `mark`.
    virtual async_core::Task<> recount_done(QString /*game_code*/, quint64 /*mark*/) { co_return; }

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
