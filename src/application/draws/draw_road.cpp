#include "src/application/draws/draw_road.h"

#include "src/core/utils/period_order.h"

#include <algorithm>

namespace {
bool older(const QString& a, const QString& b) { return period_sort_key(a) < period_sort_key(b); }
}  // namespace

void DrawRoad::load(StoredRoad stored) {
    // What this run learnt itself stays: whether a history is missing, a run's gap, judged draws not written.
    for (auto& [game, road] : games_) {
        road.gaps.clear();
        road.mark.reset();
        road.waiting.clear();
        road.announced_through.clear();
    }
    for (DrawGap& gap : stored.gaps) insert_gap(games_[gap.game_code].gaps, gap);
    for (RecountMark& m : stored.marks) {
        last_mark_ = std::max(last_mark_, m.mark);
        games_[m.game_code].mark = std::move(m);
    }
    for (auto& [game, through] : stored.announced_through) games_[game].announced_through = through;
    for (WaitingDraw& w : stored.waiting) {
        GameRoad& road = games_[w.game_code];
        if (road.judged_unwritten.contains(w.period)) continue;
        road.waiting.push_back(std::move(w));
    }
    for (auto& [game, road] : games_)
        std::stable_sort(road.waiting.begin(), road.waiting.end(),
                         [](const WaitingDraw& a, const WaitingDraw& b) { return older(a.period, b.period); });
    loaded_ = true;
}

const DrawRoad::GameRoad* DrawRoad::find(const QString& game) const {
    const auto it = games_.find(game);
    return it == games_.end() ? nullptr : &it->second;
}

void DrawRoad::insert_gap(std::vector<DrawGap>& gaps, const DrawGap& gap) {
    std::erase_if(gaps, [&](const DrawGap& g) { return g.after_period == gap.after_period; });
    const auto at = std::find_if(gaps.begin(), gaps.end(),
                                 [&](const DrawGap& g) { return older(g.after_period, gap.after_period); });
    gaps.insert(at, gap);
}

DrawRoad::Plan DrawRoad::plan(const QString& game) const {
    Plan plan;
    if (!loaded_) {
        plan.wait = Wait::Unread;
        return plan;
    }
    const GameRoad* road = find(game);
    if (!road) return plan;
    if (road->mark && road->mark->mark > road->counted) plan.recount = road->mark;
    for (const WaitingDraw& w : road->waiting) {
        if (road->history_missing) {
            plan.held = w;
            plan.wait = Wait::History;
            break;
        }
        // A gap the API or a running history run will fill, below the draw: its
        // figures would count the two sides of the gap as neighbours.
        for (const DrawGap& g : road->gaps) {
            const bool held =
                g.source == GapSource::Api || (road->run_gap && road->run_gap->after_period == g.after_period);
            if (held && !older(w.period, g.before_period)) {
                plan.gap = g;
                break;
            }
        }
        if (plan.gap) {
            plan.held = w;
            plan.wait = Wait::Gap;
            break;
        }
        if (w.early) {
            plan.held = w;
            plan.wait = Wait::Early;
            break;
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

void DrawRoad::saved(const QString& game, const DrawSaveOptions& options, const std::optional<RecountMark>& mark) {
    GameRoad& road = games_[game];
    for (const DrawGap& gap : options.close_gaps)
        std::erase_if(road.gaps, [&](const DrawGap& g) { return g.after_period == gap.after_period; });
    if (options.open_gap) insert_gap(road.gaps, *options.open_gap);
    for (const WaitingDraw& w : options.announce) {
        if (road.announced_through.isEmpty() || older(road.announced_through, w.period))
            road.announced_through = w.period;
        std::erase_if(road.waiting, [&](const WaitingDraw& x) { return x.period == w.period; });
        const auto at = std::find_if(road.waiting.begin(), road.waiting.end(),
                                     [&](const WaitingDraw& x) { return older(w.period, x.period); });
        road.waiting.insert(at, w);
    }
    for (const WaitingDraw& c : options.confirm)
        for (WaitingDraw& w : road.waiting)
            if (w.period == c.period) w.early = false;
    if (mark) {
        last_mark_ = std::max(last_mark_, mark->mark);
        road.mark = mark;
    }
}

void DrawRoad::source_changed(const DrawGap& gap) {
    for (DrawGap& g : games_[gap.game_code].gaps)
        if (g.after_period == gap.after_period) g.source = gap.source;
}

void DrawRoad::cleared(const std::optional<QString>& game) {
    const auto clear = [](GameRoad& road) {
        road.gaps.clear();
        road.mark.reset();
        road.counted = 0;
        road.waiting.clear();
        road.judged_unwritten.clear();
        road.announced_through.clear();
        road.run_gap.reset();
    };
    if (game) {
        if (const auto it = games_.find(*game); it != games_.end()) clear(it->second);
        return;
    }
    for (auto& [code, road] : games_) clear(road);
}

void DrawRoad::set_history_missing(const QString& game, bool missing) { games_[game].history_missing = missing; }

void DrawRoad::judged(const QString& game, const QStringList& periods) {
    if (periods.isEmpty()) return;
    GameRoad& road = games_[game];
    for (const QString& period : periods) {
        std::erase_if(road.waiting, [&](const WaitingDraw& w) { return w.period == period; });
        if (!road.judged_unwritten.contains(period)) road.judged_unwritten << period;
    }
}

void DrawRoad::counted(const QString& game, quint64 mark) {
    GameRoad& road = games_[game];
    road.counted = std::max(road.counted, mark);
}

RoadWrite DrawRoad::to_write() const {
    RoadWrite write;
    for (const auto& [game, road] : games_) {
        for (const QString& period : road.judged_unwritten) write.judged.emplace_back(game, period);
        if (road.counted > 0) write.counted.push_back({game, QString(), road.counted});
    }
    return write;
}

void DrawRoad::written(const RoadWrite& write) {
    for (const auto& [game, period] : write.judged) games_[game].judged_unwritten.removeAll(period);
    for (const RecountMark& m : write.counted) {
        GameRoad& road = games_[m.game_code];
        if (road.mark && road.mark->mark <= m.mark) road.mark.reset();
        if (road.counted <= m.mark) road.counted = 0;
    }
}

void DrawRoad::hold_run_gap(const QString& game, std::optional<DrawGap> gap) { games_[game].run_gap = std::move(gap); }
