#pragma once

// 开奖进度: what decides when a game's announced draws may be judged for
// alerts, kept in one place. Per game: the announced draws not judged yet,
// the draws known to be missing below the stored ones and who can fetch
// them, the figures waiting for a recount, whether the game's history has
// come, and what the passes have judged or counted that no statistics write
// has recorded yet.
//
// The draw data hub owns it: it reads it from the store once, changes it only
// after the store has written the change (in the transaction of the save it
// belongs to) and answers the monitor's one question per pass from it
// (plan). Plain state on the GUI thread: no store, no clock.

#include "src/infrastructure/database/repositories/i_lottery_repository.h"

#include <QHashFunctions>  // std::hash<QString>
#include <QString>
#include <QStringList>

#include <optional>
#include <unordered_map>
#include <vector>

class DrawRoad {
public:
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
        // The oldest announced draw that must wait: it and every later draw are
        // not applied yet, so each is judged on its own figures once the wait ends.
        std::optional<WaitingDraw> held;
        Wait wait = Wait::None;
        std::optional<DrawGap> gap;  // the gap a held draw waits for
    };

    // The store's road as read at start (replaces what was known).
    void load(StoredRoad stored);
    bool loaded() const { return loaded_; }

    Plan plan(const QString& game) const;

    // ---- reads ----
    // Newest first.
    std::vector<DrawGap> gaps(const QString& game) const { return field_(game, &GameRoad::gaps); }
    std::optional<RecountMark> mark(const QString& game) const { return field_(game, &GameRoad::mark); }
    QString announced_through(const QString& game) const { return field_(game, &GameRoad::announced_through); }
    std::optional<WaitingDraw> waiting_draw(const QString& game, const QString& period) const;
    bool history_missing(const QString& game) const { return field_(game, &GameRoad::history_missing); }
    // The number the next recount mark gets: above every mark given so far.
    quint64 next_mark() const { return last_mark_ + 1; }

    // ---- changes the store has written ----
    void saved(const QString& game, const DrawSaveOptions& options, const std::optional<RecountMark>& mark);
    void source_changed(const DrawGap& gap);
    // The game's draws were deleted (none: every game's).
    void cleared(const std::optional<QString>& game);

    // ---- changes of this run ----
    void set_history_missing(const QString& game, bool missing);
    // Judged now; the store learns it with the next statistics write.
    void judged(const QString& game, const QStringList& periods);
    // The game's figures count the draws of every mark up to `mark`.
    void counted(const QString& game, quint64 mark);
    // What the next statistics write records, and that it did.
    RoadWrite to_write() const;
    void written(const RoadWrite& write);

    // The gap a run of older history holds until its next piece (polls leave it alone).
    void hold_run_gap(const QString& game, std::optional<DrawGap> gap);
    std::optional<DrawGap> run_gap(const QString& game) const { return field_(game, &GameRoad::run_gap); }

private:
    struct GameRoad {
        std::vector<DrawGap> gaps;         // newest first
        std::optional<RecountMark> mark;   // as the store holds it
        quint64 counted = 0;               // marks up to this one are counted, their end not written yet
        std::vector<WaitingDraw> waiting;  // oldest first
        QStringList judged_unwritten;
        QString announced_through;
        bool history_missing = false;
        std::optional<DrawGap> run_gap;
    };
    const GameRoad* find(const QString& game) const;
    // The game's value of a field; the field's empty value for a game not met yet.
    template <typename T>
    T field_(const QString& game, T GameRoad::*member) const {
        const GameRoad* road = find(game);
        return road ? road->*member : T{};
    }
    static void insert_gap(std::vector<DrawGap>& gaps, const DrawGap& gap);

    bool loaded_ = false;
    quint64 last_mark_ = 0;  // grows through the run, so a mark once ended is never given again
    std::unordered_map<QString, GameRoad> games_;
};
