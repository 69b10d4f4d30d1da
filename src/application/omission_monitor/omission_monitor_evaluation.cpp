// New and stored draws: the slots that start a game's pass, the pass's steps
// (go on or start afresh, recount, feed, alert and write back), clearing, and
// the statistics of one draw. The stored draws of the common road are read in
// omission_monitor_catch_up.cpp.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/omission_monitor/enums.h"
#include "src/application/omission_monitor/omission_monitor_internal.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/py_compat.h"

#include <QElapsedTimer>

#include <algorithm>
#include <map>

using omission_monitor_detail::log;
using omission_monitor_detail::num;

namespace {
TrackedDraw tracked(const LotteryData& d) { return {d.period, d.numbers, period_sort_key(d.period)}; }
}  // namespace

void OmissionMonitorService::_connect_signals() {
    if (!_subscribe_signals) return;
    SignalBus& bus = signalBus();
    connections_.push_back(QObject::connect(
        &bus, &SignalBus::pattern_data_updated,
        [this](const QString& game_code, const QString& position, const PositionPatternStats& patterns,
               bool whole_history) { _on_pattern_updated_signal(game_code, position, patterns, whole_history); }));
    connections_.push_back(
        QObject::connect(&bus, &SignalBus::pattern_batch_completed,
                         [this](const QString& game_code) { _on_pattern_batch_completed(game_code); }));
    connections_.push_back(QObject::connect(&bus, &SignalBus::lottery_data_updated,
                                            [this](const QString& game_code, const QList<LotteryData>& rows) {
                                                _on_lottery_data_updated_signal(game_code, rows);
                                            }));
    connections_.push_back(QObject::connect(
        &bus, &SignalBus::lottery_draws_stored,
        [this](const QString& game_code, const QStringList& periods) { on_draws_stored_(game_code, periods); }));
    connections_.push_back(QObject::connect(&bus, &SignalBus::draws_released,
                                            [this](const QString& game_code) { on_draws_released_(game_code); }));
}

void OmissionMonitorService::on_draws_released_(const QString& game_code) {
    if (_shutting_down) return;
    schedule_catch_up(py_strip(game_code).toString());
}

void OmissionMonitorService::_on_lottery_data_updated_signal(const QString& game_code,
                                                             const QList<LotteryData>& data_list) {
    if (_shutting_down) return;
    try {
        std::shared_ptr<OmissionMonitorService> self = shared_from_this();
        if (data_list.isEmpty()) {
            // No draw: the announcement of a clearing.
            auto reset = [self, game_code]() { return self->process_lottery_data_cleared_(game_code); };
            _create_background_task(std::move(reset), "omission_cleared_" + game_code);
            return;
        }
        // A copy: later changes to the announced list do not reach the pass.
        auto pass = [self, game_code, rows = data_list]() {
            return self->_process_lottery_incremental_update(game_code, rows);
        };
        if (!_create_background_task(std::move(pass), "omission_incremental_" + game_code)) return;
        ++announced_waiting_[py_strip(game_code).toString()];
    } catch (const std::exception& e) {
        log().error("安排遗漏增量计算失败: " + game_code + ", 错误: " + e.what(), true);
    }
}

void OmissionMonitorService::on_draws_stored_(const QString& game_code, const QStringList& periods) {
    if (_shutting_down || periods.isEmpty()) return;
    const QString game = py_strip(game_code).toString();
    if (game.isEmpty()) return;
    // Whatever nobody announced still reaches the conditions (an announced
    // save's own pass comes right behind and does it). Older draws saved
    // below them leave the store's recount mark, which the pass asks for.
    schedule_catch_up(game);
}

bool OmissionMonitorService::needs_recount_(const DrawRoad::Plan& plan, const ConditionList& conditions) {
    // From the older of the recount mark's period and the first draw to judge:
    // a condition that has processed it stands on a history the store no
    // longer holds, or went past a draw that is to be judged on its own figures.
    std::optional<PeriodKey> from;
    if (plan.recount) from = period_sort_key(plan.recount->oldest_period);
    if (!plan.judge.empty())
        if (PeriodKey key = period_sort_key(plan.judge.front().period); !from || key < *from) from = std::move(key);
    if (!from) return false;
    for (const ConditionPtr& c : conditions)
        if (!c->figures.last_processed_period.isEmpty() && !(period_sort_key(c->figures.last_processed_period) < *from))
            return true;
    return false;
}

void OmissionMonitorService::schedule_catch_up(const QString& game_code) {
    if (_shutting_down || !lottery_hub || catch_up_pending_.contains(game_code)) return;
    catch_up_pending_.insert(game_code);
    std::shared_ptr<OmissionMonitorService> self = shared_from_this();
    auto pass = [self, game_code]() { return self->_process_lottery_incremental_update(game_code, {}); };
    if (!_create_background_task(std::move(pass), "omission_incremental_" + game_code))
        catch_up_pending_.remove(game_code);
}

std::vector<LotteryData> OmissionMonitorService::_normalize_lottery_update_rows(const QList<LotteryData>& data_list) {
    std::vector<LotteryData> out;
    out.reserve(static_cast<size_t>(data_list.size()));
    for (const LotteryData& d : data_list)
        if (!d.period.isEmpty()) out.push_back(d);
    sort_oldest_first(out, [](const LotteryData& d) -> const QString& { return d.period; });
    return out;
}

async_core::Task<OmissionMonitorService::StoredDraws> OmissionMonitorService::_load_new_lottery_rows_for_conditions(
    QString game_code, ConditionList conditions) {
    StoredDraws stored;
    if (!lottery_hub) co_return stored;
    std::optional<PeriodKey> oldest;
    QString oldest_period;
    for (const ConditionPtr& c : conditions) {
        if (c->figures.last_processed_period.isEmpty()) continue;
        PeriodKey key = period_sort_key(c->figures.last_processed_period);
        if (!oldest || key < *oldest) {
            oldest = std::move(key);
            oldest_period = c->figures.last_processed_period;
        }
    }
    if (oldest) {
        // From the oldest processed period on (it included, to see that it is
        // still stored), oldest first, until the bound: a longer gap is
        // computed afresh anyway.
        CalculationScan scan;
        scan.from_period = oldest_period;
        scan.period_and_numbers_only = true;
        const size_t bound = static_cast<size_t>(max_catch_up_draws_) + 64;
        stored.complete = true;
        auto batches = lottery_hub->iter_calculation_batches(game_code, scan);
        auto it = co_await batches.begin();
        while (it != batches.end()) {
            for (const LotteryData& d : *it) stored.rows.push_back(tracked(d));
            if (stored.rows.size() > bound) {
                stored.complete = false;
                break;
            }
            co_await ++it;
        }
    }
    stored.store_has_draws = !stored.rows.empty();
    if (!stored.store_has_draws) {
        // Nothing from that period on: is there anything at all?
        stored.store_has_draws =
            (co_await lottery_hub->newest_draw(game_code, LotteryDataHub::CacheUse::Skip)).has_value();
    }
    co_return stored;
}

std::shared_ptr<const CustomHitTest> OmissionMonitorService::custom_test_(const OmissionCondition& c) {
    if (!is_custom_type(c.omission_type)) return nullptr;
    // Only stored conditions get a test, as before; it is kept while the
    // numbers and the split type stay the same.
    if (!c.id || *c.id == 0) return nullptr;
    auto it = custom_tests_.find(*c.id);
    if (it != custom_tests_.end() && it->second.omission_type == c.omission_type &&
        same_text(it->second.pattern_value, c.pattern_value) && same_text(it->second.custom_numbers, c.custom_numbers))
        return it->second.test;
    std::shared_ptr<const CustomHitTest> test = CustomHitTest::build(c);
    custom_tests_[*c.id] = CachedTest{c.omission_type, c.pattern_value, c.custom_numbers, test};
    return test;
}

// One incremental pass over a game's conditions: what its steps hand on.
struct OmissionMonitorService::IncrementalPass {
    IncrementalPass(std::shared_ptr<const ConditionList> held, PositionConfigs configs,
                    ConditionTracker::Options options, bool refilling, bool cut_history)
        : held(std::move(held)),
          conditions(*this->held),
          configs(std::move(configs)),
          options(options),
          refilling(refilling),
          cut_history(cut_history) {}

    // The announced draws, oldest first, each period once.
    void collect_announced(const std::vector<LotteryData>& rows) {
        for (const LotteryData& d : rows) {
            TrackedDraw draw = tracked(d);
            if (!announced.empty() && !(announced.back().key < draw.key)) continue;
            announced_periods.insert(draw.period);
            announced.push_back(std::move(draw));
        }
    }

    // What the draw hub answered: the draws to judge, and where the pass stops.
    void take_plan(const DrawRoad::Plan& plan) {
        for (const WaitingDraw& w : plan.judge) to_judge.insert(w.period, w);
        if (plan.held) hold = period_sort_key(plan.held->period);
    }

    // Drops whatever was fed: a new tracker without tracks.
    void start_over() {
        alerting.clear();
        met.clear();
        newest_fed.reset();
        rows_seen = 0;
        tracker = std::make_unique<ConditionTracker>(configs, options);
        tracker->reserve(conditions.size());
    }

    // Applies draws in order, up to the first draw that waits; a judged draw
    // on its own, followed by the alert check of the conditions it reached.
    void feed(std::span<const TrackedDraw> draws) {
        if (hold) {
            const auto stop = std::lower_bound(draws.begin(), draws.end(), *hold,
                                               [](const TrackedDraw& d, const PeriodKey& k) { return d.key < k; });
            draws = draws.first(static_cast<size_t>(stop - draws.begin()));
        }
        if (draws.empty()) return;
        if (!newest_fed || *newest_fed < draws.back().key) newest_fed = draws.back().key;
        size_t i = 0;
        while (i < draws.size()) {
            size_t j = i;
            if (to_judge.isEmpty())
                j = draws.size();
            else
                while (j < draws.size() && !to_judge.contains(draws[j].period)) ++j;
            if (j > i) {
                tracker->process(draws.subspan(i, j - i));
                i = j;
                continue;
            }
            std::vector<qint64> before(conditions.size());
            for (size_t k = 0; k < conditions.size(); ++k) before[k] = tracker->applied(static_cast<int>(k));
            tracker->process(draws.subspan(i, 1));
            if (!met.contains(draws[i].period)) met << draws[i].period;
            for (size_t k = 0; k < conditions.size(); ++k) {
                // The tracker's own figures first: a hit (no omission) never alerts.
                const ConditionTracker::Figures& f = tracker->figures(static_cast<int>(k));
                if (tracker->applied(static_cast<int>(k)) == before[k] || f.current_omission <= 0) continue;
                if (!conditions[k]->is_active) continue;
                if (refilling && !conditions[k]->threshold) continue;
                // Only an omission that reaches the alert rule can alert: the others
                // are not copied to be asked.
                if (!reaches_threshold(conditions[k]->threshold, f.current_omission, f.max_omission)) continue;
                OmissionCondition c = *conditions[k];
                tracker->write_back(static_cast<int>(k), c);
                if (cut_history && !c.threshold && !c.has_earlier_run()) continue;
                if (!c.is_triggered()) continue;
                // Each judged draw alerts on its own figures, in order.
                alerting.push_back(std::move(c));
            }
            ++i;
        }
    }

    // The game's conditions as the pass began, shared with the cache (a change
    // to the cache makes a new list).
    const std::shared_ptr<const ConditionList> held;
    const ConditionList& conditions;
    const PositionConfigs configs;
    const ConditionTracker::Options options;
    // The first draws after a clearing are the whole history of the game's
    // conditions: a condition without a threshold of its own stands at a
    // record of those few draws on nearly every value, which is no news.
    const bool refilling;
    // After that its history is still short: its record counts once a run of
    // misses ended before the one in progress.
    const bool cut_history;
    std::vector<TrackedDraw> announced;
    QSet<QString> announced_periods;
    // The draws this pass is to judge (period -> the draw), as the draw
    // hub named them; the older draws an announcement repeats (a poll lists
    // the latest draws, mostly stored silently by the start-up
    // synchronisation) are applied silently.
    QHash<QString, WaitingDraw> to_judge;
    // The first draw that waits for its judgement: it and every later draw are not applied by this pass.
    std::optional<PeriodKey> hold;
    std::unique_ptr<ConditionTracker> tracker;
    // The conditions each judged draw made alert, as they were then, in the
    // order of the draws: sent once every draw is applied, so a pass that
    // starts over sends none twice.
    std::vector<OmissionCondition> alerting;
    // The judged draws applied, and the newest draw applied at all.
    QStringList met;
    std::optional<PeriodKey> newest_fed;
    qint64 rows_seen = 0;  // draws of the pass that were not announced, and the announced ones
    // Unless every condition went on while the stored draws were read: which
    // are computed afresh, and the stored draws read to decide it.
    StoredDraws stored;
    bool any_fresh = false;
    // The draw store's saves recorded before this pass read the store (0: unknown).
    quint64 store_mark = 0;
    // The store's recount mark of the game as the pass began: its draws are counted once this pass is written.
    std::optional<RecountMark> recount_mark;
};

async_core::Task<> OmissionMonitorService::_process_lottery_incremental_update(QString game_code,
                                                                               QList<LotteryData> data_list) {
    game_code = py_strip(game_code).toString();
    if (game_code.isEmpty()) co_return;
    auto guard = co_await _incremental_update_lock.lock();
    catch_up_pending_.remove(game_code);
    if (const auto waiting = announced_waiting_.find(game_code); waiting != announced_waiting_.end()) {
        // An announced pass still waits: it reads what was stored meanwhile, this one need not.
        if (data_list.isEmpty()) co_return;
        if (--waiting->second <= 0) announced_waiting_.erase(waiting);
    }
    if (!_is_initialized) co_await initialize();

    std::shared_ptr<const ConditionList> conditions = game_conditions_(game_code);
    // One question to the draw hub: what to recount, what to judge, where to stop.
    DrawRoad::Plan plan;
    if (lottery_hub) plan = co_await lottery_hub->judging(game_code);
    if (plan.wait == DrawRoad::Wait::Unread) {
        // Whether older draws wait for a recount is not known: nothing is counted or judged until it is.
        log().warning("开奖进度未能读取，暂不计算遗漏: " + game_code);
        co_return;
    }
    if (conditions->empty()) {
        idle_trackers_.erase(game_code);
        // Nothing is counted from the draws, nothing judged on them.
        if (lottery_hub) {
            DrawRoad::Report report;
            for (const WaitingDraw& w : plan.judge) report.judged << w.period;
            if (plan.recount) report.counted = plan.recount->mark;
            lottery_hub->report(game_code, report);
            if (!lottery_hub->pending_judging_write().empty()) co_await flush_pending_updates();
        }
        co_return;
    }
    const bool recount = needs_recount_(plan, *conditions);
    IncrementalPass pass(std::move(conditions), _get_position_configs_for_conditions(),
                         {.raise_max = _max_omission_range_key == QStringLiteral("all")}, plan.refilling,
                         plan.cut_history);
    pass.recount_mark = plan.recount;
    pass.take_plan(plan);
    pass.collect_announced(_normalize_lottery_update_rows(data_list));
    if (recount)
        co_await recount_from_history_(game_code, pass);
    else
        co_await continue_or_start_afresh_(game_code, pass);
    co_await feed_pass_(game_code, pass);
    co_await send_alerts_and_write_back_(game_code, pass, plan);
}

async_core::Task<> OmissionMonitorService::recount_from_history_(QString game_code, IncrementalPass& pass) {
    log().info("较早的开奖已补存，按已存开奖重新计算遗漏统计: " + game_code);
    idle_trackers_.erase(game_code);
    pass.start_over();
    // Taken before the store is read: saves recorded after it may or may not be read.
    const RecentDrawSaves* saves = lottery_hub ? lottery_hub->recent_saves() : nullptr;
    pass.store_mark = saves ? saves->mark() : 0;
    pass.any_fresh = true;
    pass.stored.store_has_draws = true;
    QElapsedTimer turn;
    turn.start();
    for (const ConditionPtr& c : pass.conditions) {
        pass.tracker->add(*c, custom_test_(*c), true);
        if (turn.elapsed() >= 4) {
            co_await async_core::yield_now();
            turn.restart();
        }
    }
}

async_core::Task<> OmissionMonitorService::continue_or_start_afresh_(QString game_code, IncrementalPass& pass) {
    const ConditionList& conditions = pass.conditions;
    // Mostly every condition goes on from a processed period still stored:
    // the draws after it are applied as they are read. The game's tracker from
    // its last pass serves when it follows these conditions (building one
    // costs more than the pass's draw).
    bool reused = false;
    quint64 kept_mark = 0;
    if (auto idle = idle_trackers_.find(game_code); idle != idle_trackers_.end()) {
        KeptTracker kept = std::move(idle->second);
        idle_trackers_.erase(idle);
        ConditionTracker& tracker = *kept.tracker;
        bool same = tracker.size() == conditions.size() && tracker.restart(pass.configs, pass.options);
        for (size_t k = 0; same && k < conditions.size(); ++k)
            same = tracker.readd(static_cast<int>(k), *conditions[k]);
        if (same) {
            pass.tracker = std::move(kept.tracker);
            kept_mark = tracker.figures_kept() ? kept.store_mark : 0;
            reused = true;
        }
    }
    if (!reused) {
        pass.start_over();
        // A game's first pass builds the custom hit tests, a parse of each
        // one's numbers: with hundreds of them, a few milliseconds of them a turn.
        QElapsedTimer turn;
        turn.start();
        for (const ConditionPtr& c : conditions) {
            pass.tracker->add(*c, custom_test_(*c), false);
            if (turn.elapsed() >= 4) {
                co_await async_core::yield_now();
                turn.restart();
            }
        }
    }
    // An announced draw the program saved itself: what the store holds after
    // the conditions is known without reading it.
    if (reused && announced_are_all_saved_(game_code, pass, kept_mark)) co_return;
    // Taken before the store is read: saves recorded after it may or may not be read.
    const RecentDrawSaves* saves = lottery_hub ? lottery_hub->recent_saves() : nullptr;
    pass.store_mark = saves ? saves->mark() : 0;
    const std::function<void(std::span<const TrackedDraw>)> feed_stored = [&pass](std::span<const TrackedDraw> d) {
        pass.feed(d);
    };
    if (co_await feed_stored_draws_streamed_(game_code, conditions, feed_stored, pass.announced_periods,
                                             pass.rows_seen))
        co_return;
    pass.start_over();

    // Which conditions go on from their processed period and which are
    // computed afresh from the stored history.
    pass.stored = co_await _load_new_lottery_rows_for_conditions(game_code, conditions);
    const StoredDraws& stored = pass.stored;
    std::vector<bool> fresh(conditions.size(), false);
    if (stored.store_has_draws) {
        for (size_t i = 0; i < conditions.size(); ++i) {
            const QString& period = conditions[i]->figures.last_processed_period;
            bool afresh = period.isEmpty();
            if (!afresh) {
                // The processed period must still be stored, and the draws after it few enough.
                const PeriodKey key = period_sort_key(period);
                const auto after = std::upper_bound(stored.rows.begin(), stored.rows.end(), key,
                                                    [](const PeriodKey& k, const TrackedDraw& d) { return k < d.key; });
                const bool is_stored = after != stored.rows.begin() && (after - 1)->key == key;
                const bool few = stored.complete && stored.rows.end() - after <= max_catch_up_draws_;
                afresh = !is_stored || !few;
            }
            fresh[i] = afresh;
            pass.any_fresh = pass.any_fresh || afresh;
        }
    }
    for (size_t i = 0; i < conditions.size(); ++i)
        pass.tracker->add(*conditions[i], custom_test_(*conditions[i]), fresh[i]);
}

bool OmissionMonitorService::announced_are_all_saved_(const QString& game_code, IncrementalPass& pass,
                                                      quint64 kept_mark) const {
    const RecentDrawSaves* saves = lottery_hub ? lottery_hub->recent_saves() : nullptr;
    if (!saves || kept_mark == 0 || pass.announced.empty()) return false;
    // The tracker stands at one processed period for every condition.
    const QString& processed = pass.conditions.front()->figures.last_processed_period;
    if (processed.isEmpty()) return false;
    for (const ConditionPtr& c : pass.conditions)
        if (c->figures.last_processed_period != processed) return false;
    const quint64 now = saves->mark();
    const std::optional<std::vector<RecentDrawSaves::Draw>> saved = saves->since(game_code, kept_mark);
    if (!saved) return false;
    // What the store holds after that period: the saved draws after it, the
    // last save of a period standing.
    const PeriodKey from = period_sort_key(processed);
    std::map<PeriodKey, const RecentDrawSaves::Draw*> after;
    for (const RecentDrawSaves::Draw& d : *saved)
        if (PeriodKey key = period_sort_key(d.period); from < key) after.insert_or_assign(std::move(key), &d);
    if (after.size() > static_cast<size_t>(std::max(0, max_catch_up_draws_))) return false;
    auto announced = std::find_if(pass.announced.begin(), pass.announced.end(),
                                  [&from](const TrackedDraw& d) { return from < d.key; });
    if (static_cast<size_t>(pass.announced.end() - announced) != after.size()) return false;
    for (const auto& [key, draw] : after) {
        if (announced->key != key || announced->period != draw->period || announced->numbers != draw->numbers)
            return false;
        ++announced;
    }
    pass.store_mark = now;
    return true;
}

async_core::Task<> OmissionMonitorService::feed_pass_(QString game_code, IncrementalPass& pass) {
    if (pass.any_fresh) {
        // The whole stored history, oldest first; the conditions that go on
        // take only what comes after their processed period.
        auto stream = _iter_lottery_rows_for_calculation(game_code);
        auto it = co_await stream.begin();
        std::vector<TrackedDraw> batch;
        while (it != stream.end()) {
            batch.clear();
            for (const LotteryData& d : *it) {
                batch.push_back(tracked(d));
                pass.rows_seen += pass.announced_periods.contains(d.period) ? 0 : 1;
            }
            pass.feed(batch);
            co_await async_core::yield_now();
            co_await ++it;
        }
    } else if (pass.stored.store_has_draws) {
        // The read began at the oldest processed draw (stored, or the condition
        // would be computed afresh): each condition takes what follows its own.
        const std::vector<TrackedDraw>& rows = pass.stored.rows;
        for (size_t i = 1; i < rows.size(); ++i)
            pass.rows_seen += pass.announced_periods.contains(rows[i].period) ? 0 : 1;
        pass.feed(rows);
    }
    // Announced draws the store does not hold (those it holds were applied above).
    pass.feed(pass.announced);
    pass.rows_seen += static_cast<qint64>(pass.announced.size());
}

async_core::Task<> OmissionMonitorService::send_alerts_and_write_back_(QString game_code, IncrementalPass& pass,
                                                                       const DrawRoad::Plan& plan) {
    qint64 alert_count = 0;
    // A draw that waited since before this run may have been judged by it,
    // its alerts sent and kept, before it could record the draw as judged:
    // those are not sent again.
    QStringList earlier;
    for (const OmissionCondition& c : pass.alerting)
        if (const QString& period = c.figures.last_processed_period;
            pass.to_judge.value(period).earlier_run && !earlier.contains(period))
            earlier << period;
    const QSet<std::pair<qint64, QString>> kept = co_await alerts_kept_(game_code, earlier);
    // One clock reading for the alerts of the draw (a local time costs a time-zone lookup).
    const QDateTime now = pass.alerting.empty() ? QDateTime() : app_clock::now();
    std::vector<OmissionAlertPayload> held;
    for (const OmissionCondition& c : pass.alerting) {
        const WaitingDraw draw = pass.to_judge.value(c.figures.last_processed_period);
        if (draw.earlier_run && c.id && kept.contains({*c.id, draw.period})) {
            log().info("该期提醒已在上次运行时发送，不再重复: " + game_code + " " + c.get_unique_key() +
                       ", 期号: " + draw.period);
            continue;
        }
        _send_alert(game_code, c, now, draw.open_time, draw.earlier_run, &held);
        ++alert_count;
    }
    // What is sent is kept first: a stop after this finds the alerts' rows
    // (or their side file) and does not send them again.
    if (!held.empty()) co_await alert_records_written_();
    for (const OmissionAlertPayload& payload : held) _emit_omission_alert(payload);
    if (lottery_hub) {
        DrawRoad::Report report;
        // Judged: what the pass applied on its own, and what it went past
        // without meeting (no longer stored). The rest is asked about again.
        for (const WaitingDraw& w : plan.judge)
            if (pass.met.contains(w.period) || (pass.newest_fed && !(*pass.newest_fed < period_sort_key(w.period))))
                report.judged << w.period;
        // The mark's draws are counted unless the pass stopped before them.
        if (pass.recount_mark && (!pass.hold || period_sort_key(pass.recount_mark->oldest_period) < *pass.hold))
            report.counted = pass.recount_mark->mark;
        report.refilled = pass.rows_seen > 0;
        lottery_hub->report(game_code, report);
    }
    // The alerts reached the store above, before the write that ends their
    // draws' wait: a kill in between judges the draws again and finds their rows.

    const ConditionList& conditions = pass.conditions;
    qint64 updated_count = 0;
    // Queued straight behind whatever waits for the write already.
    const size_t queued = _pending_updates.size();
    if (condition_repository) _pending_updates.reserve(queued + conditions.size());
    for (size_t k = 0; k < conditions.size(); ++k) {
        const qint64 applied = pass.tracker->applied(static_cast<int>(k));
        if (applied == 0) continue;
        updated_count += applied;
        OmissionCondition& c = *conditions[k];
        pass.tracker->write_back(static_cast<int>(k), c);
        if (condition_repository && c.id && *c.id != 0)
            _pending_updates.push_back(_build_condition_statistics_update(c));
    }
    // Every condition of the game is followed by the tracker now: kept for the
    // next pass. One that stopped before a waiting draw has not taken what the
    // store holds from there on, so the next pass reads the store.
    idle_trackers_[game_code] = KeptTracker{std::move(pass.tracker), pass.hold ? 0 : pass.store_mark};
    if (_pending_updates.size() > queued || (lottery_hub && !lottery_hub->pending_judging_write().empty()))
        co_await flush_pending_updates();
    if (updated_count > 0) {
        if (Logger::enabled(LogLevel::INFO))
            log().info("遗漏增量计算完成: " + game_code + ", 开奖" + num(pass.rows_seen) + "期, 更新" +
                       num(updated_count) + "次, 提醒" + num(alert_count) + "次");
        Q_EMIT signalBus().pattern_batch_completed(game_code);
    }
}

async_core::Task<> OmissionMonitorService::process_lottery_data_cleared_(QString game_code) {
    game_code = py_strip(game_code).toString();
    if (game_code.isEmpty()) co_return;
    {
        // In the order a reload takes them: no reload or pass works on the game meanwhile.
        auto reload_guard = co_await _reload_lock.lock();
        auto pass_guard = co_await _incremental_update_lock.lock();
        if (!_is_initialized) co_await initialize();
        const ConditionList conditions = get_conditions_by_game(game_code);
        std::set<qint64> ids;
        for (const ConditionPtr& c : conditions)
            if (c->id) ids.insert(*c->id);
        {
            // A write in flight ends first; what is still queued for the game
            // describes draws that are gone, and the store is reset again in
            // case such a write landed after the clearing's own reset.
            auto write_guard = co_await _update_lock.lock();
            std::erase_if(_pending_updates, [&ids](const ConditionStatisticsUpdate& u) {
                return u.condition_id && ids.contains(*u.condition_id);
            });
            if (condition_repository && !conditions.empty()) co_await condition_repository->reset_statistics(game_code);
        }
        for (const ConditionPtr& c : conditions) c->reset_statistics();
        log().info("开奖数据已清空，遗漏统计已重置: " + game_code + ", 条件" +
                   num(static_cast<qint64>(conditions.size())) + "个");
        if (!conditions.empty()) Q_EMIT signalBus().pattern_batch_completed(game_code);
    }
    // Draws stored since the clearing reach the conditions from the start.
    schedule_catch_up(game_code);
}
