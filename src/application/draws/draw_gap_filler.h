#pragma once

// 开奖缺口补齐: fetches the draws a game's store is known to miss. Answers
// of growing size reach back to the stored draws; the draws missed below a
// poll's answer come before it; a known gap is asked for again at the polls,
// each failed fill (a refusal, a time-out, a store that refuses the save)
// putting the next one off a little longer, the count kept with the gap in the
// store. A gap goes to the cloud sync only when the API answered and did not
// offer its draws (a short answer: they lie beyond its reach), or refused a
// larger request with a 4xx: then the largest size it serves is searched
// for, and what lies beyond that is the cloud's at once. A 5xx, a time-out or
// any other failure keeps the gap the API's, asked again after the wait. A
// cloud gap is told once on screen, with an estimate of how many draws are
// missing. It also
// keeps the gap rules of the two syncs of history: the start-up
// synchronisation's (halved, then growing answers back to the stored draws)
// and the cloud sync's pieces (the gap a sync holds until its next piece).
//
// The draw data hub owns it and calls it with the game's lock held; it saves
// through the hub (silently) and changes the road only through it or after
// the store has written the change, with two exceptions: a failed fill's
// count and next try are kept for the run when the store refuses them (they
// only put the next fill off), and the gap a cloud sync holds is this run's
// alone (never stored: a restart's sync holds its own).

#include "src/application/draws/draw_road.h"
#include "src/application/draws/gap_ranges.h"
#include "src/core/records/lottery_models.h"
#include "src/infrastructure/database/repositories/i_lottery_repository.h"

#include <QDateTime>
#include <QHashFunctions>  // std::hash<QString>
#include <QList>
#include <QString>
#include <QStringList>

#include "src/infrastructure/async_core/coro.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class DrawGapFiller {
public:
    // Most draws one answer is asked for (a week of draws a minute apart; about 1 MB of answer).
    static constexpr int kMaxGapSyncCount = 10000;
    // A failed fill puts the next one off: 15 s after the first, twice as
    // long after each further one, at most 5 minutes.
    static constexpr std::chrono::seconds kFirstRetry{15};
    static constexpr std::chrono::seconds kLongestRetry{300};
    // The smallest request a refused history request falls back to (halving from the first).
    static constexpr int kSmallestHistoryRequest = 10;

    // What the filler asks of the draw data hub, with the game's lock held.
    struct Door {
        // The API's answer of `count` draws, newest first, contradictions left
        // out; `failed`, when given, says whether the request failed, and
        // `refused` whether the API refused it (an HTTP 4xx: it will not serve that many).
        std::function<async_core::Task<QList<LotteryData>>(QString game_code, int count, bool* failed, bool* refused)>
            fetch;
        // Saves silently with the road's changes; a failure reaches the caller.
        std::function<async_core::Task<int>(QString game_code, QList<LotteryData> draws, DrawSaveOptions options)> save;
        // After a change of a gap's source: draws that waited may be judged now.
        std::function<void(const QString& game_code, const DrawRoad::Plan& before)> released;
    };

    DrawGapFiller(std::shared_ptr<ILotteryRepository> repository, DrawRoad& road, Door door);

    // Answers of growing size (from `count`, up to kMaxGapSyncCount) until
    // one reaches back to `stored`; `answer` is the API's answer to `count`.
    // When none does, `reach` says why: a larger request failed (the polls
    // try again), or the API offers no more (only the cloud has the rest).
    struct FetchedBack {
        QList<LotteryData> draws;
        bool reached = true;
        GapSource reach = GapSource::Api;
    };
    async_core::Task<FetchedBack> fetch_back_to(QString game_code, QString stored, int count,
                                                QList<LotteryData> answer);
    // When `answer` (newest first, its periods checked) does not reach back to
    // the newest stored draw, fetches the draws in between and saves them
    // silently; what cannot be fetched is returned as the gap to save with the answer.
    async_core::Task<DrawSaveOptions> fill_hole_below(QString game_code, QList<LotteryData> answer);
    // Each known gap of the API's, newest first, until one cannot be fetched;
    // with `due_only`, only those whose next fill is due.
    async_core::Task<> fill_known_gaps(QString game_code, bool due_only);
    // The start-up synchronisation's history back to `stored` (the newest
    // stored draw): from `count` draws, halved while a request fails (down to
    // kSmallestHistoryRequest), then answers of growing size. What cannot be
    // fetched is the gap the options open; the gaps the draws span close.
    struct History {
        QList<LotteryData> draws;
        DrawSaveOptions options;
    };
    async_core::Task<History> fetch_history(QString game_code, QString stored, int count);
    // After the history's save: the gap it left is logged, and told when it is the cloud's.
    async_core::Task<> history_saved(std::optional<DrawGap> gap, int saved);

    // A piece of older history (the cloud sync, oldest first), saved
    // silently: the gap the sync held closes, and when more of it may still
    // come between the piece and the stored draws above it (`next`: the
    // oldest draw still to come, empty while unknown, none when nothing more
    // comes), that stretch is the gap it holds until its next piece.
    async_core::Task<int> save_history_piece(QString game_code, QList<LotteryData> piece, std::optional<QString> next);
    // The sync's every piece came: the gap it holds closes, and so does every
    // gap its draws span (`oldest` to `newest`); one it reaches into from below
    // narrows. Closes the store refuses are tried again with the game's next save.
    async_core::Task<> finish_history_sync(QString game_code, QString oldest, QString newest);
    // The closes to try again with the game's next save (taken: none are kept
    // after), and those its failure gives back.
    std::vector<DrawGap> take_closes_to_retry(const QString& game_code);
    void retry_closes(const QString& game_code, std::vector<DrawGap> closes);

    // A gap only the cloud sync can fill: said once (with an estimate of its draws).
    async_core::Task<> tell_cloud_gap(DrawGap gap);
    // After gaps were closed: the notice goes once the game has no cloud gap left.
    void cloud_gaps_closed(const QString& game_code);
    // The game's notice is told again at the next cloud gap (its gap changed).
    void forget_told(const QString& game_code) { told_cloud_gaps_.erase(game_code); }

private:
    async_core::Task<bool> fill_gap_(DrawGap gap);
    // A fill that brought none of the gap: the next one is put off.
    async_core::Task<> tried_(DrawGap gap);
    async_core::Task<> give_to_cloud_(DrawGap gap);
    async_core::Task<QString> newest_stored_(QString game_code);

    const std::shared_ptr<ILotteryRepository> repository_;
    DrawRoad& road_;
    const Door door_;
    // Per game, the largest request the API serves, once it refused a larger one (an HTTP 4xx).
    std::unordered_map<QString, int> largest_served_;
    // The gaps already told to the user as the cloud's, per game.
    std::unordered_map<QString, QStringList> told_cloud_gaps_;
    // Gap closes the store refused (a full disk at a cloud sync's end), tried again with the game's next save.
    std::unordered_map<QString, std::vector<DrawGap>> closes_to_retry_;
};
