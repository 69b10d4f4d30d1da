#pragma once

// The rows of the draws' road in the draw store: the known gaps (draw_gaps),
// the figures waiting for a recount (draw_recounts), the draws waiting for
// their judgement (draw_announcements), each game's history and clearing
// (draw_games) and the times the program ran (program_runs). The draw store
// writes them in the transaction of the save they belong to; the rest are
// small writes of their own.

#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/i_lottery_repository.h"

#include <QList>
#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>
#include <vector>

class DrawRoadRows {
public:
    explicit DrawRoadRows(std::shared_ptr<AsyncDB> db);

    // Every row, gap rows set right from the stored draws first: an end that
    // is not stored moves outward to the stored draw next to it, and a gap
    // that misses no draw between its ends (judged by the game's draw times)
    // is dropped, as is one that describes no gap at all.
    // Run periods kept aside by a stop are taken in, in one transaction (one
    // past `now` is not believed); a damaged side file is set aside and told.
    async_core::Task<StoredRoad> load(QString now);
    async_core::Task<std::optional<qint64>> stored_clock_offset();
    // In a save's transaction, before the draws are written: the periods of
    // `draws` the store does not hold yet.
    async_core::Task<QSet<QString>> new_periods(Transaction& tx, const QList<LotteryData>& draws);
    // In a save's transaction: the mark, the gaps closed and opened, the new
    // draws that wait for their judgement (returned) and the confirmations.
    async_core::Task<std::vector<WaitingDraw>> write_save(Transaction& tx, const QList<LotteryData>& fresh,
                                                          const DrawSaveOptions& options,
                                                          const std::optional<RecountMark>& mark);
    // The judged draws' waits and the counted marks ended.
    async_core::Task<> write_judging(Transaction& tx, const JudgingWrite& write);
    // In a clearing's transaction: the road of the game (none: every game)
    // goes with its draws, and its draws drawn before `now` are history from then on.
    async_core::Task<> clear(Transaction& tx, const std::optional<QString>& game, const QString& now);

    async_core::Task<> set_gap_source(DrawGap gap);
    async_core::Task<> set_gap_tries(DrawGap gap);
    async_core::Task<> write_run(RunPeriod run, QString replaces);
    // When the store takes no write at the stop: the periods in a side file
    // beside it (or in the user's application data folder), taken in by the
    // next load. False, with `error`, when no folder took them.
    bool keep_runs_aside(const std::vector<RunPeriod>& runs, QString& error);
    async_core::Task<> write_history_missing(QString game_code, std::optional<QString> since);

private:
    async_core::Task<std::optional<DrawGap>> set_right_(DrawGap gap);
    // The runs kept in side files, and the files they were read from (sound,
    // damaged, not readable).
    std::vector<RunPeriod> runs_kept_aside_(QStringList& files, QStringList& damaged, QStringList& unreadable) const;
    async_core::Task<> take_in_runs_aside_(std::vector<RunPeriod>& runs, const QString& now);
    const std::shared_ptr<AsyncDB> db_;
};
