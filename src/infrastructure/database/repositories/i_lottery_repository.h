#pragma once

// What the draw data hub needs of a draw store (LotteryRepository is the one).

#include "src/core/records/lottery_models.h"
#include "src/core/records/road_records.h"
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
    virtual async_core::Task<> write_judging(Transaction& /*tx*/, JudgingWrite /*write*/) { co_return; }
    // Writes `write` in a transaction of its own.
    virtual async_core::Task<> write_judging(JudgingWrite /*write*/) { co_return; }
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
