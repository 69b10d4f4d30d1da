#pragma once

// The records of the road of a game's draws (which draws wait for their
// judgement, the known gaps, the recount marks, the times the program ran) as
// the draw data hub, its road and the draw store hand them to each other.

#include "src/core/records/lottery_models.h"

#include <QHashFunctions>  // std::hash<QString>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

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
struct JudgingWrite {
    std::vector<std::pair<QString, QString>> judged;  // (game, period)
    std::vector<RecountMark> counted;
    bool empty() const { return judged.empty() && counted.empty(); }
};
