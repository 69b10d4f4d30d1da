/*
 * Keeps, per game, an in-memory picture of the draws waiting to be judged and of what holds them
 * back: missing history, known gaps, early draws. load fills it from stored rows, and saved,
 * gap_changed and cleared carry later changes into it. plan changes nothing and works out which
 * waiting draws may be judged at a given moment. reported takes the results in, to_write lists
 * those the store still lacks, and written drops them once they are stored. Results therefore stay
 * here between judging and writing, and a load in between does not bring judged draws back.
 */
#include "src/application/draws/draw_road.h"

#include "src/core/utils/beijing_time.h"
#include "src/core/utils/period_order.h"

#include <algorithm>

namespace {
bool older(const QString& a, const QString& b) { return period_sort_key(a) < period_sort_key(b); }

// A Beijing time text moved by `seconds`; an unreadable one stays as it is.
QString later_text(const QString& text, qint64 seconds) {
    const QDateTime t = beijing_time::parse(text);
    return t.isValid() ? beijing_time::text(t.addSecs(seconds)) : text;
}

// The instant `seconds` after a Beijing time text (none when it does not read).
std::optional<QDateTime> after(const QString& text, std::chrono::seconds seconds) {
    const QDateTime t = beijing_time::parse(text);
    if (!t.isValid()) return std::nullopt;
    return t.addSecs(seconds.count());
}
}  // namespace

void DrawRoad::load(StoredRoad stored) {
    // What this run learnt itself stays: a cloud sync's gap, judged draws not written, a clearing's flags.
    for (auto& [game, road] : games_) {
        road.gaps.clear();
        road.mark.reset();
        road.waiting.clear();
        road.history_since.clear();
        road.judged_from.clear();
    }
    // Runs and judged-from times have to be in place before the waiting draws are read below,
    // because drawn_while_running consults them.
    runs_ = std::move(stored.runs);
    std::sort(runs_.begin(), runs_.end(),
              [](const RunPeriod& a, const RunPeriod& b) { return a.started_at < b.started_at; });
    all_judged_from_.clear();
    for (auto& [game, from] : stored.judged_from) {
        // A row with an empty game code sets the limit for all games; drawn_while_running applies
        // it beside the game's own.
        if (game.isEmpty())
            all_judged_from_ = from;
        else
            games_[game].judged_from = from;
    }
    for (auto& [game, since] : stored.history_missing_since) games_[game].history_since = since;
    for (DrawGap& gap : stored.gaps) insert_gap(games_[gap.game_code].gaps, gap);
    for (RecountMark& m : stored.marks) {
        last_mark_ = std::max(last_mark_, m.mark);
        games_[m.game_code].mark = std::move(m);
    }
    for (WaitingDraw& w : stored.waiting) {
        GameRoad& road = games_[w.game_code];
        // Judged in this run but not yet written, so the store still lists it as waiting; queuing
        // it again would judge it twice.
        if (road.judged_unwritten.contains(w.period)) continue;
        // Saved early and its time came after the run ended: drawn while nothing ran.
        if (w.early && !drawn_while_running(w.game_code, w.open_time)) {
            // Counted as judged without ever being planned, so the next to_write takes it off the
            // store's waiting list too.
            road.judged_unwritten << w.period;
            continue;
        }
        insert_waiting(road.waiting, w);
    }
    loaded_ = true;
}

const DrawRoad::GameRoad* DrawRoad::find(const QString& game) const {
    const auto it = games_.find(game);
    return it == games_.end() ? nullptr : &it->second;
}

// Keeps the gaps newest first with one entry per after_period: a gap with the same lower end
// replaces the old one, which is how a narrowed gap takes effect.
void DrawRoad::insert_gap(std::vector<DrawGap>& gaps, const DrawGap& gap) {
    std::erase_if(gaps, [&](const DrawGap& g) { return g.after_period == gap.after_period; });
    const auto at = std::find_if(gaps.begin(), gaps.end(),
                                 [&](const DrawGap& g) { return older(g.after_period, gap.after_period); });
    gaps.insert(at, gap);
}

// Keeps the waiting draws oldest first and one per period, the order plan relies on when it stops
// at the first held draw.
void DrawRoad::insert_waiting(std::vector<WaitingDraw>& waiting, const WaitingDraw& w) {
    std::erase_if(waiting, [&](const WaitingDraw& x) { return x.period == w.period; });
    const auto at =
        std::find_if(waiting.begin(), waiting.end(), [&](const WaitingDraw& x) { return older(w.period, x.period); });
    waiting.insert(at, w);
}

bool DrawRoad::drawn_while_running(const QString& game, const QString& open_time) const {
    if (open_time.isEmpty()) return false;
    // Texts of one shape ("YYYY-MM-DD HH:MM:SS", Beijing time) order as the instants do.
    if (!all_judged_from_.isEmpty() && open_time < all_judged_from_) return false;
    if (const GameRoad* road = find(game); road && !road->judged_from.isEmpty() && open_time < road->judged_from)
        return false;
    // This run's current period has no end yet.
    if (current_ && !(open_time < current_->started_at)) return true;
    for (const RunPeriod& run : runs_) {
        if (open_time < run.started_at) continue;
        // A run that ended properly counts up to and including alive_at. One that did not may have
        // lived on after its last sign of life, so it gets kAliveTick more: with alive_at
        // 10:30:00, a draw at 10:30:01 belongs to the second kind only.
        if (open_time <= (run.ended ? run.alive_at : later_text(run.alive_at, kAliveTick.count()))) return true;
    }
    return false;
}

// Walks the waiting draws from the oldest and stops at the first that must wait, so a newer draw
// is never judged ahead of an older one. The held draw, the reason and the end of the wait, if it
// has one, go into the plan; the draws before it are in judge.
DrawRoad::Plan DrawRoad::plan(const QString& game, const QDateTime& now) const {
    Plan plan;
    if (!loaded_) {
        plan.wait = Wait::Unread;
        return plan;
    }
    const GameRoad* road = find(game);
    if (!road) return plan;
    plan.refilling = road->refilling;
    plan.cut_history = road->cut_history;
    // A mark already counted but not yet written is still here, so it is compared with counted to
    // avoid a second recount.
    if (road->mark && road->mark->mark > road->counted) plan.recount = road->mark;
    const auto hold = [&](const WaitingDraw& w, Wait why, std::optional<QDateTime> until) {
        plan.held = w;
        plan.wait = why;
        plan.until = until;
    };
    for (const WaitingDraw& w : road->waiting) {
        if (!road->history_since.isEmpty()) {
            if (const std::optional<QDateTime> end = after(road->history_since, kHistoryWait); end && now < *end) {
                hold(w, Wait::History, end);
                break;
            }
        }
        // A gap the API or a running cloud sync will fill, below the draw: its
        // figures would count the two sides of the gap as neighbours.
        for (const DrawGap& g : road->gaps) {
            // A gap matters only to draws at or above its upper end. With a gap from 100 to 105,
            // draw 105 waits while draw 100 passes.
            if (older(w.period, g.before_period)) continue;
            // The gap of a running sync holds whatever its source or age, and until stays empty:
            // the wait ends when the sync's gap is released or the gap is closed.
            if (road->sync_gap && road->sync_gap->after_period == g.after_period) {
                plan.gap = g;
                break;
            }
            if (g.source != GapSource::Api) continue;
            // A gap whose opening does not read holds nothing: no wait without an end.
            const std::optional<QDateTime> end = after(g.opened_at, kGapHold);
            if (end && now < *end) {
                plan.gap = g;
                plan.until = end;
                break;
            }
        }
        if (plan.gap) {
            hold(w, Wait::Gap, plan.until);
            break;
        }
        if (w.early) {
            if (const std::optional<QDateTime> end = after(w.open_time, kEarlyConfirm); end && now < *end) {
                hold(w, Wait::Early, end);
                break;
            }
        }
        plan.judge.push_back(w);
    }
    return plan;
}

std::optional<WaitingDraw> DrawRoad::waiting_draw(const QString& game, const QString& period) const {
    if (const GameRoad* road = find(game))
        for (const WaitingDraw& w : road->waiting)
            if (w.period == period) return w;
    return std::nullopt;
}

void DrawRoad::saved(const QString& game, const DrawSaveOptions& options, const SavedDraws& stored) {
    GameRoad& road = games_[game];
    // Closes come before the open, so a gap named in both starts anew with the times and tries it
    // was given.
    for (const DrawGap& gap : options.close_gaps)
        std::erase_if(road.gaps, [&](const DrawGap& g) { return g.after_period == gap.after_period; });
    if (options.open_gap) {
        DrawGap gap = *options.open_gap;
        // A gap narrowed keeps when it was first known and its failed fills.
        for (const DrawGap& g : road.gaps)
            if (g.after_period == gap.after_period) {
                gap.opened_at = g.opened_at;
                gap.tries = g.tries;
                gap.next_try_at = g.next_try_at;
            }
        insert_gap(road.gaps, gap);
    }
    for (const WaitingDraw& w : stored.waiting) insert_waiting(road.waiting, w);
    // Runs after the new waiting draws are in, so a draw stored and confirmed by one save ends up
    // not early.
    for (const WaitingDraw& c : options.confirm)
        for (WaitingDraw& w : road.waiting)
            if (w.period == c.period) w.early = false;
    if (stored.mark) {
        last_mark_ = std::max(last_mark_, stored.mark->mark);
        road.mark = stored.mark;
    }
}

// Takes over only the source and the retry state; the bounds and opened_at stay, so the hold in
// plan is not prolonged.
void DrawRoad::gap_changed(const DrawGap& gap) {
    for (DrawGap& g : games_[gap.game_code].gaps)
        if (g.after_period == gap.after_period) {
            g.source = gap.source;
            g.tries = gap.tries;
            g.next_try_at = gap.next_try_at;
        }
}

void DrawRoad::cleared(const std::optional<QString>& game, const QString& now) {
    const auto clear = [&now](GameRoad& road) {
        road.gaps.clear();
        road.mark.reset();
        road.counted = 0;
        road.waiting.clear();
        road.judged_unwritten.clear();
        road.history_since.clear();
        // Draws opened before the clearing no longer count as drawn while running, even if a run
        // covers their time.
        road.judged_from = now;
        road.refilling = true;
        road.cut_history = true;
        road.sync_gap.reset();
    };
    if (game) {
        clear(games_[*game]);
        return;
    }
    // Also covers games that have no entry yet, which the loop below cannot reach.
    all_judged_from_ = now;
    for (auto& [code, road] : games_) clear(road);
}

void DrawRoad::set_history_missing(const QString& game, const QString& since) { games_[game].history_since = since; }

void DrawRoad::ran(const RunPeriod& current) { current_ = current; }

void DrawRoad::run_ended(const RunPeriod& ended) {
    current_.reset();
    // Moved to the past runs so that draws opened during it are still recognised once current_ is
    // empty.
    runs_.push_back(ended);
}

void DrawRoad::reported(const QString& game, const Report& report) {
    if (!report.judged.isEmpty()) {
        GameRoad& road = games_[game];
        for (const QString& period : report.judged) {
            std::erase_if(road.waiting, [&](const WaitingDraw& w) { return w.period == period; });
            // Remembered until written confirms it, since load would otherwise queue the draw
            // again from the store.
            if (!road.judged_unwritten.contains(period)) road.judged_unwritten << period;
        }
    }
    if (report.counted) {
        GameRoad& road = games_[game];
        // The larger value wins, so a late report of an older recount cannot bring a newer one
        // back into the plan.
        road.counted = std::max(road.counted, *report.counted);
    }
    if (report.refilled)
        if (const auto it = games_.find(game); it != games_.end()) it->second.refilling = false;
}

// Only copies: the entries stay until written is called with the same list, so a failed write
// loses nothing and the next call offers them again.
JudgingWrite DrawRoad::to_write() const {
    JudgingWrite write;
    for (const auto& [game, road] : games_) {
        for (const QString& period : road.judged_unwritten) write.judged.emplace_back(game, period);
        if (road.counted > 0) write.counted.push_back({game, QString(), road.counted});
    }
    return write;
}

// Removes just what the write contained, as more may have been reported meanwhile. If mark 5 was
// written while counted rose to 7, both counted and a mark of 7 stay for the next write.
void DrawRoad::written(const JudgingWrite& write) {
    for (const auto& [game, period] : write.judged) games_[game].judged_unwritten.removeAll(period);
    for (const RecountMark& m : write.counted) {
        GameRoad& road = games_[m.game_code];
        if (road.mark && road.mark->mark <= m.mark) road.mark.reset();
        if (road.counted <= m.mark) road.counted = 0;
    }
}

// Passing none releases the hold. The gap is compared in plan with the known gaps by after_period,
// so it holds draws only while such a gap is listed too.
void DrawRoad::hold_sync_gap(const QString& game, std::optional<DrawGap> gap) {
    games_[game].sync_gap = std::move(gap);
}
