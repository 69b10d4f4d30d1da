#pragma once

// 开奖进度: what decides when a game's draws are judged for alerts, kept in one
// place. A draw is judged when it was drawn while the program ran (its draw
// time falls within one of the program's run periods), once, in order, on the
// figures as of that draw, whichever save stored it; the draws of the time the
// program did not run are history, applied silently. Per game: the draws
// waiting for their judgement, the draws known to be missing below the
// stored ones and who can fetch them, the figures waiting for a recount,
// whether the game's history has come, and what the passes have judged or
// counted that no statistics write has recorded yet.
//
// Every wait has a bound, kept in the store with the wait: a draw waits for
// the game's history at most kHistoryWait from when it went missing, for a gap
// below it at most kGapHold from when the gap was first known, and for the
// confirmation of an early draw at most kEarlyConfirm after its draw time.
// Then it is judged on what is stored; a later fill recounts the figures.
//
// The draw data hub owns it: it reads it from the store once and answers the
// monitor's one question per pass from it (plan). What a save means for
// judging (waiting draws, gaps opened and closed, recount marks), a gap
// handed to the cloud and a clearing change it only after the store has
// written them (a save's in the save's own transaction): a restart reads
// what the road held. Three changes come first, each safe when the store
// does not take it: the run periods (the run watch hands them in as it sees
// them; the store takes them within kAliveTick, which a period read back
// reaches past, and a stop keeps aside what it did not take); a gap's failed
// fills and next try (kept when the store refuses them: they only put the
// next fill off, and a store behind only tries sooner after a restart);
// whether the game's history is missing (kept when the store refuses it: the
// wait it starts is bounded, and each start's synchronisation sets it
// again). What the passes judged and counted is this run's until the next
// statistics write records it. Plain state on the GUI thread: no store, no
// clock (the time, the source's, is handed in).

#include "src/core/records/road_records.h"

#include <QDateTime>
#include <QHashFunctions>  // std::hash<QString>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <unordered_map>
#include <vector>

class DrawRoad {
public:
    static constexpr std::chrono::seconds kHistoryWait{600};
    static constexpr std::chrono::seconds kGapHold{600};
    static constexpr std::chrono::seconds kEarlyConfirm{60};
    // A run period whose end was not seen (a kill) reaches this far past the
    // last moment it was known to run: the program records that moment every
    // kAliveTick, so a kill loses no more.
    static constexpr std::chrono::seconds kAliveTick{15};

    // Why a draw waits for its judgement.
    enum class Wait {
        None,
        Unread,   // the store's road could not be read
        History,  // the game's history has not come yet
        Gap,      // draws known to be missing below it
        Early,    // saved before its draw time, not confirmed since
    };

    // The answer to a pass: recount from where, judge which draws, and where judging stops.
    struct Plan {
        // Figures counted from draws before this mark's period stand on a
        // history the store no longer holds: recounted before anything is judged.
        std::optional<RecountMark> recount;
        // Oldest first: judged by the pass, each on the figures as of that draw.
        std::vector<WaitingDraw> judge;
        // The oldest waiting draw that must wait: it and every later draw are
        // not applied yet, so each is judged on its own figures once the wait ends.
        std::optional<WaitingDraw> held;
        Wait wait = Wait::None;
        std::optional<DrawGap> gap;  // the gap a held draw waits for
        // When the wait ends by itself (none: only a save or a change ends it).
        std::optional<QDateTime> until;
        // The game's draws were cleared this run: the first draws after it
        // are the whole history of its conditions (`refilling` until a pass
        // has applied some), and that history stays short (`cut_history`).
        bool refilling = false;
        bool cut_history = false;
    };

    // The store's road as read at start (replaces what was known).
    void load(StoredRoad stored);
    bool loaded() const { return loaded_; }

    Plan plan(const QString& game, const QDateTime& now) const;

    // ---- reads ----
    // Newest first.
    std::vector<DrawGap> gaps(const QString& game) const { return field_(game, &GameRoad::gaps); }
    std::optional<RecountMark> mark(const QString& game) const { return field_(game, &GameRoad::mark); }
    std::optional<WaitingDraw> waiting_draw(const QString& game, const QString& period) const;
    bool history_missing(const QString& game) const { return !field_(game, &GameRoad::history_since).isEmpty(); }
    QString history_missing_since(const QString& game) const { return field_(game, &GameRoad::history_since); }
    // The number the next recount mark gets: above every mark given so far.
    quint64 next_mark() const { return last_mark_ + 1; }
    // Whether a draw of the game drawn at `open_time` (Beijing time text, the source's) is judged.
    bool drawn_while_running(const QString& game, const QString& open_time) const;
    // The periods before this run's current one, oldest first, and the current one (none: not begun, or ended).
    const std::vector<RunPeriod>& runs() const { return runs_; }
    const std::optional<RunPeriod>& current_run() const { return current_; }

    // ---- changes the store has written ----
    void saved(const QString& game, const DrawSaveOptions& options, const SavedDraws& stored);
    // A gap's source (written first), or its failed fills (kept when the store refused them).
    void gap_changed(const DrawGap& gap);
    // The game's draws were deleted (none: every game's), at `now` (Beijing time).
    void cleared(const std::optional<QString>& game, const QString& now);
    // Kept when the store refused it, too (empty `since`: the history came).
    void set_history_missing(const QString& game, const QString& since);
    // ---- the program's run periods, as the run watch sees them (before the store has them) ----
    // This run's current period as it stands: it reaches to now, whatever it
    // says, until it ends.
    void ran(const RunPeriod& current);
    // The current period ended as `ended` says (a sleep, a stop or the quit);
    // the next `ran` starts another.
    void run_ended(const RunPeriod& ended);

    // ---- changes of this run ----
    // What a pass did with its plan; the store learns it with the next statistics write.
    struct Report {
        // Judged now (their alerts sent): not asked about again.
        QStringList judged;
        // The game's figures count the draws of every mark up to this one.
        std::optional<quint64> counted;
        // The pass applied draws after a clearing: the history is no longer just refilled.
        bool refilled = false;
    };
    void reported(const QString& game, const Report& report);
    // What the next statistics write records, and that it did.
    JudgingWrite to_write() const;
    void written(const JudgingWrite& write);

    // The gap a cloud sync of older history holds until its next piece (polls leave it alone).
    void hold_sync_gap(const QString& game, std::optional<DrawGap> gap);
    std::optional<DrawGap> sync_gap(const QString& game) const { return field_(game, &GameRoad::sync_gap); }

private:
    struct GameRoad {
        std::vector<DrawGap> gaps;         // newest first
        std::optional<RecountMark> mark;   // as the store holds it
        quint64 counted = 0;               // marks up to this one are counted, their end not written yet
        std::vector<WaitingDraw> waiting;  // oldest first
        QStringList judged_unwritten;
        QString history_since;  // empty: the history has come
        QString judged_from;    // draws drawn before it are history (a clearing)
        bool refilling = false;
        bool cut_history = false;
        std::optional<DrawGap> sync_gap;
    };
    const GameRoad* find(const QString& game) const;
    // The game's value of a field; the field's empty value for a game not met yet.
    template <typename T>
    T field_(const QString& game, T GameRoad::*member) const {
        const GameRoad* road = find(game);
        return road ? road->*member : T{};
    }
    static void insert_gap(std::vector<DrawGap>& gaps, const DrawGap& gap);
    static void insert_waiting(std::vector<WaitingDraw>& waiting, const WaitingDraw& w);

    bool loaded_ = false;
    quint64 last_mark_ = 0;        // grows through the run, so a mark once ended is never given again
    std::vector<RunPeriod> runs_;  // oldest first
    std::optional<RunPeriod> current_;
    QString all_judged_from_;  // of a clearing of every game
    std::unordered_map<QString, GameRoad> games_;
};
