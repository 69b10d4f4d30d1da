#pragma once

// 开奖数据仓储: the one writer of `lottery_data`, and every query on it.
// Periods and draw times are text; every order and bound on them compares text.
//
// Only the writes catch failures: they log them, then pass them on (a save that
// failed is never mistaken for a save of 0 rows). Every other operation lets
// the engine's failure (already logged by the engine) through.

#include "src/core/utils/draw_period.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/draw_plausibility.h"
#include "src/infrastructure/database/repositories/draw_road_rows.h"
#include "src/infrastructure/database/repositories/i_lottery_repository.h"

#include <QHashFunctions>  // std::hash<QString>

#include <chrono>
#include <memory>
#include <unordered_map>
#include <vector>

class LotteryRepository : public ILotteryRepository {
public:
    explicit LotteryRepository(std::shared_ptr<AsyncDB> db);

    // Writes every draw (game_code, period, numbers, open_time; id and
    // created_at are the table's) in one all-or-nothing batch; a stored
    // (game, period) is replaced. Draws whose period breaks the game's form
    // (plausible_draws) are left out. Returns the number of rows written
    // (replacements included). A database failure is logged, then rethrown. Once
    // written, the periods that were new or got other numbers are announced
    // with `lottery_draws_stored`, in the same turn of the event loop.
    async_core::Task<int> save_batch(QList<LotteryData> lottery_data_list) override;
    // The same, with the draws taken. A save at or before the game's newest
    // stored draw leaves a recount mark (when the options give it a number),
    // and the options' gap changes and the new draws that wait for their
    // judgement (those `options.waits` names) are written, in the
    // batch's own transaction: a kill leaves the draws and what they mean for
    // the figures and the alerts together or not at all.
    async_core::Task<SavedDraws> save_draws(QList<LotteryData> draws, DrawSaveOptions options = {}) override;
    // One draw; false (logged) on any failure.
    async_core::Task<bool> save(LotteryData lottery_data) override;
    // The rows of one game, or of every game for none or empty text.
    async_core::Task<int> delete_all_data(std::optional<QString> game_code = std::nullopt) override;
    // Keeps the newest `keep_count` periods of the game (negative: keeps all).
    async_core::Task<int> delete_old_data(QString game_code, int keep_count = 1000) override;
    // Every write above is recorded here once it has ended.
    const RecentDrawSaves* recent_saves() const override { return &recent_saves_; }
    // The game's period form and the draws' plausibility: see DrawPlausibility.
    async_core::Task<std::optional<PeriodForm>> period_form(QString game_code);
    async_core::Task<QList<LotteryData>> plausible_draws(QList<LotteryData> draws) override;
    static constexpr std::chrono::minutes kFutureDrawTolerance = DrawPlausibility::kFutureDrawTolerance;

    // The road's rows (see DrawRoadRows); a save writes its own in its transaction.
    async_core::Task<StoredRoad> load_road(QString now) override;
    async_core::Task<std::optional<qint64>> stored_clock_offset() override;
    async_core::Task<std::optional<QString>> oldest_period_after(QString game_code, QString period) override;
    async_core::Task<std::optional<QString>> newest_period_before(QString game_code, QString period) override;
    async_core::Task<> write_judging(Transaction& tx, JudgingWrite write) override;
    async_core::Task<> write_judging(JudgingWrite write) override;
    async_core::Task<> set_gap_source(DrawGap gap) override;
    async_core::Task<> set_gap_tries(DrawGap gap) override;
    async_core::Task<> write_run(RunPeriod run, QString replaces = {}) override;
    bool keep_runs_aside(const std::vector<RunPeriod>& runs, QString& error) override {
        return road_rows_.keep_runs_aside(runs, error);
    }
    async_core::Task<> write_history_missing(QString game_code, std::optional<QString> since) override;

    async_core::Task<int> get_count(QString game_code) override;
    async_core::Task<int> count(QString game_code) override;
    async_core::Task<int> count_all() override;
    async_core::Task<bool> exists(QString game_code, QString period) override;
    // The game's draws, and of them those drawn on `date` ("YYYY-MM-DD"), in one query.
    struct DrawCounts {
        int total = 0;
        int on_date = 0;
    };
    async_core::Task<DrawCounts> count_total_and_on_date(QString game_code, QString date);
    // Each stored game code once, ascending (byte order).
    async_core::Task<QStringList> get_all_game_codes() override;

    // Logs the games holding stored periods of no draw's form (see DrawPlausibility); reads only.
    async_core::Task<int> report_non_digit_periods(std::chrono::milliseconds pause = std::chrono::milliseconds(0));

    // Newest first, draws whose period is not all digits left out.
    // Without a limit: every draw of the game (the offset is ignored).
    async_core::Task<std::vector<LotteryData>> get_latest(QString game_code, std::optional<int> limit = std::nullopt,
                                                          int offset = 0) override;
    DrawBatchStream iter_latest_batches(QString game_code, std::optional<int> limit = std::nullopt, int offset = 0,
                                        int batch_size = 1000) override;
    // Draw time at or after `start_time`.
    async_core::Task<std::vector<LotteryData>> get_since_open_time(QString game_code, QString start_time) override;
    // Draw time within [start_time, end_time]; an unset or empty end is no bound.
    DrawBatchStream iter_since_open_time_batches(QString game_code, QString start_time,
                                                 std::optional<QString> end_time = std::nullopt,
                                                 int batch_size = 1000) override;
    DrawBatchStream iter_calculation_batches(QString game_code, CalculationScan scan = {}) override;
    DrawTextStream iter_calculation_texts(QString game_code, CalculationScan scan = {}) override;
    async_core::Task<std::optional<LotteryData>> get_by_period(QString game_code, QString period) override;
    // Periods within [start_period, end_period], compared as text.
    async_core::Task<std::vector<LotteryData>> get_range(QString game_code, QString start_period,
                                                         QString end_period) override;

    const std::shared_ptr<AsyncDB> db;

private:
    // Per game, the periods of a batch not stored yet or stored with other numbers.
    using FreshDraws = std::unordered_map<QString, QStringList>;
    async_core::Task<FreshDraws> _fresh_draws(const QList<LotteryData>& draws);
    void _announce_fresh(const FreshDraws& fresh);
    // The mark the save's game gets: its fresh periods at or before its newest stored draw.
    async_core::Task<std::optional<RecountMark>> _recount_mark_for(const FreshDraws& fresh,
                                                                   const DrawSaveOptions& options);
    void _record_saved(const QList<LotteryData>& draws);
    void _record_unknown_writes(const QList<LotteryData>& draws);

    RecentDrawSaves recent_saves_;
    DrawPlausibility plausibility_;
    DrawRoadRows road_rows_;
    // The statement of a calculation scan, its parameters and its row limit.
    struct CalculationQuery {
        std::string sql;
        PositionalParams params;
        std::optional<std::int64_t> max_rows;
    };
    async_core::Task<CalculationQuery> _calculation_query(QString game_code, CalculationScan scan);
    // Batches of the statement's draws, read without a row mapping per row.
    // `period_and_numbers_only`: the statement selects those two columns, in that order.
    DrawBatchStream _stream(std::string sql, PositionalParams params, int batch_size,
                            std::optional<std::int64_t> max_rows, bool period_and_numbers_only = false);
};
