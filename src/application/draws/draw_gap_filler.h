#pragma once

// 开奖缺口补齐: fetches the draws a game's store is known to miss. Answers
// of growing size reach back to the stored draws; the draws missed below a
// poll's answer come before it; a known gap is asked for again at the polls,
// each failed fill (a refusal, a time-out, a store that refuses the save)
// putting the next one off a little longer, the count kept with the gap in the
// store. A gap goes to the cloud sync only when the API answered and did not
// offer its draws (a short answer: they lie beyond its reach); that is told
// once on screen, with an estimate of how many draws are missing.
//
// The draw data hub owns it and calls it with the game's lock held; it saves
// through the hub (silently) and changes the road only through it or after
// the store has written the change.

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

    // What the filler asks of the draw data hub, with the game's lock held.
    struct Door {
        // The API's answer of `count` draws, newest first, contradictions left
        // out; `refused`, when given, says whether the API refused the request
        // (an HTTP 4xx: it will not serve that many).
        std::function<async_core::Task<QList<LotteryData>>(QString game_code, int count, bool* refused)> fetch;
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
};
