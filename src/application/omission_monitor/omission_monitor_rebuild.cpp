// The one-click rebuild, the recalculation of maximum omissions over a range,
// and condition figures computed from the stored history.

#include "src/application/draws/pattern_data_hub.h"
#include "src/application/omission_monitor/enums.h"
#include "src/application/omission_monitor/omission_monitor_internal.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/infrastructure/database/store_fault.h"

#include <algorithm>
#include <set>

using omission_monitor_detail::log;
using omission_monitor_detail::num;

namespace {

// A position the figures can be computed for: configured, with a positive star and some index.
bool evaluable(const PositionConfigs& configs, const QString& position) {
    // A position that is not configured gives a null pointer, which the test below turns into
    // false before star is read.
    const PositionConfig* config = configs.find(position);
    return config && config->star > 0 && !config->positions.empty();
}

// The last processed period is used twice, as text and parsed into a sequence, so both fields
// describe the same draw as the figures.
ConditionStats stats_from(const ConditionFigures& f) {
    return {f, f.last_processed_period, parse_period_sequence(f.last_processed_period)};
}

// Progress of game i of n: 5 plus the part of 85 the games before it (and half of it) take.
int progress_at(double games_done, int n) { return 5 + static_cast<int>(games_done / n * 85); }

}  // namespace

// An empty start_time means that the range gave no start, or that the call returned before the
// start was worked out.
VariantDict RebuildResult::to_dict() const {
    VariantDict d;
    d.insert_or_assign("success", success);
    d.insert_or_assign("deleted_count", deleted_count);
    d.insert_or_assign("added_count", added_count);
    d.insert_or_assign("game_count", game_count);
    d.insert_or_assign("position_count", position_count);
    d.insert_or_assign("range_key", range_key);
    d.insert_or_assign("start_time", start_time);
    d.insert_or_assign("errors", errors);
    return d;
}

// updated_count can stay above zero when success is false: conditions without an id are brought up
// to date in memory and never depend on the store.
VariantDict SegmentSyncResult::to_dict() const {
    VariantDict d;
    d.insert_or_assign("success", success);
    d.insert_or_assign("updated_count", updated_count);
    d.insert_or_assign("game_count", game_count);
    d.insert_or_assign("errors", errors);
    return d;
}

// success is false as soon as errors holds one entry, while updated_count still reports the games
// that went through.
VariantDict RangeRecalculationResult::to_dict() const {
    VariantDict d;
    d.insert_or_assign("success", success);
    d.insert_or_assign("range_key", range_key);
    d.insert_or_assign("start_time", start_time);
    d.insert_or_assign("updated_count", updated_count);
    d.insert_or_assign("game_count", game_count);
    d.insert_or_assign("errors", errors);
    return d;
}

// ------------------------------------------------------------------ the rebuild

async_core::Task<RebuildResult> OmissionMonitorService::rebuild_all_omission_data(
    QStringList game_codes, PositionConfigs position_configs, ProgressCallback progress_callback,
    ConditionAddedCallback condition_added_callback, QString range_key) {
    RebuildResult result;
    // Set before the lock is tried, so a call that is turned away still reports its sizes and its
    // normalized range.
    result.game_count = static_cast<int>(game_codes.size());
    result.position_count = static_cast<int>(position_configs.size());
    result.range_key = _normalize_omission_range_key(range_key);
    // A second rebuild is refused at once instead of waiting in line behind the first.
    if (!_rebuild_lock.try_lock()) {
        result.success = false;
        result.errors << QStringLiteral("已有遗漏重建任务正在运行");
        co_return result;
    }
    // The guard takes over the lock that try_lock already holds and gives it back at whichever
    // co_return ends the rebuild.
    async_core::AsyncMutex::Guard guard(&_rebuild_lock);
    // An empty callback is allowed. The total is fixed at 100, so current is a percentage and not
    // a number of games.
    auto progress = [&](int current, const QString& message) {
        if (progress_callback) progress_callback(current, 100, message);
    };
    // Every game is made first and written together: until then the old
    // conditions stay in the store and in the cache, and go on being judged.
    auto fail = [&](const QString& text) {
        // Recording a failure does not end the rebuild; the code that calls this has to return by
        // itself.
        result.success = false;
        result.errors << text;
        log().error("遗漏数据重建失败，已保留原有遗漏监听条件: " + text);
    };
    try {
        _max_omission_range_key = result.range_key;
        // An absent start is handed to the pattern calculation as absent; just the result shows it
        // as an empty string.
        const std::optional<QString> start_time = _get_omission_range_start_time(result.range_key);
        result.start_time = start_time.value_or(QString());
        progress(0, QStringLiteral("正在准备重建遗漏数据..."));

        // With an empty game list the loop is skipped, but progress_at(n, n) below still divides
        // by n. Taking at least 1 avoids 0/0 and gives 5 + 85 = 90.
        const int n = std::max<int>(1, static_cast<int>(game_codes.size()));
        // Holds each finished game until the last one is made. The order matters later, when the
        // ids from the store are handed out.
        std::vector<std::pair<QString, PreparedPresets>> games;
        for (int i = 0; i < game_codes.size(); ++i) {
            const QString game = game_codes[i];
            try {
                // With four games, the second one (i = 1) starts at 5 + int(1 / 4 * 85) = 5 + 21 =
                // 26.
                progress(progress_at(i, n), "正在刷新 " + game + " 的形态数据...");
                PatternBulkSaveOptions options;
                options.start_time = start_time;
                // The patterns come back as the return value below, so this path does not depend
                // on the signals.
                options.emit_signals = false;
                PatternsByPosition stats =
                    co_await pattern_hub->calculate_and_save_bulk(game, position_configs, options);
                // The half step marks the change from patterns to conditions: for i = 1 of four
                // games, 5 + int(1.5 / 4 * 85) = 5 + 31 = 36.
                progress(progress_at(i + 0.5, n), "正在重建 " + game + " 的遗漏数据...");
                PresetBatchOptions presets;
                presets.pattern_stats_by_position = std::move(stats);
                // The result carries two lists: rows for the store, and created, the objects that
                // enter the cache once the store has taken the rows.
                games.emplace_back(game, co_await prepare_presets_(game, std::move(presets)));
            } catch (const std::exception& e) {
                // Caught for each game so that the message can name it; the outer catch has just
                // the text of the exception.
                fail("重建 " + game +
                     " 遗漏数据失败: " + QString::fromStdString(describe_store_failure(e, store_path_())));
            }
            // The games after a failed one would be made for nothing: the rebuild is written whole or not at all.
            if (!result.success) co_return result;
            // Lets other tasks on the loop run between two games.
            co_await async_core::yield_now();
        }

        // Without a repository the prepared games are dropped: the cache keeps its conditions and
        // both counts stay as they were.
        if (condition_repository) {
            progress(progress_at(n, n), QStringLiteral("正在替换原有遗漏数据..."));
            // Rows are joined in game order, and within a game in the order of its rows. The ids
            // are handed out in the same order below, so each game's created list must run
            // parallel to its rows.
            std::vector<OmissionConditionRow> rows;
            for (const auto& [game, prepared] : games)
                rows.insert(rows.end(), prepared.rows.begin(), prepared.rows.end());
            // No pass or reload runs with half of the cache replaced.
            auto reload_guard = co_await _reload_lock.lock();
            // Taken after _reload_lock, the same order as in reload_conditions_from_db. Two tasks
            // taking the two locks in opposite orders could wait for each other for ever.
            auto pass_guard = co_await _incremental_update_lock.lock();
            const ConditionReplacement replaced = co_await condition_repository->replace_all(std::move(rows));
            // Nothing in the cache has been touched yet, so returning here leaves the old
            // conditions in use, and the guards release both locks on the way out.
            if (!replaced.written()) {
                fail(QStringLiteral("写入重建的遗漏数据失败: ") + replaced.error);
                co_return result;
            }
            result.deleted_count = replaced.deleted;
            log().info("清空遗漏监听条件: " + num(replaced.deleted) + "条");
            // The whole cache is emptied, including conditions of games that are not in
            // game_codes; afterwards it holds just what this rebuild made. No co_await stands
            // between here and the refilled cache, so no other task on the loop sees it empty.
            _conditions.clear();
            // Runs on across the games. If the first has three conditions and the second two, the
            // first gets ids[0] to ids[2] and the second ids[3] and ids[4].
            size_t next_id = 0;
            for (auto& [game, prepared] : games) {
                for (const ConditionPtr& c : prepared.created) {
                    // Should the store return fewer ids than there are conditions, the rest keep
                    // the id they had and are cached all the same.
                    if (next_id < replaced.ids.size()) c->id = replaced.ids[next_id++];
                    _conditions.insert_or_assign(c->get_unique_key(), c);
                }
            }
            // game_conditions_ notices by itself just a change in the number of conditions.
            // Replacing 500 by 500 others would escape it, so the change has to be announced.
            cache_changed_();
            // The cache now matches the store, so a later initialize() returns at once instead of
            // loading it again.
            _is_initialized = true;
            // Both locks are released before catch-ups are scheduled and the callback is called,
            // so that no caller's code runs while they are held.
            pass_guard.unlock();
            reload_guard.unlock();
            for (const auto& [game, prepared] : games) {
                const int added = static_cast<int>(prepared.created.size());
                result.added_count += added;
                log().info("重建遗漏数据: " + game + ", 添加" + num(added) + "条");
                // A game that produced nothing has no condition to catch up and nothing to tell
                // the callback.
                if (added == 0) continue;
                schedule_catch_up(game);  // draws after the figures they started from
                tell_conditions_added_(condition_added_callback, prepared.created);
            }
        }
        // Reached on the success path alone; a rebuild that fails leaves the progress at the last
        // step it reported.
        progress(100, QStringLiteral("遗漏数据重建完成"));
        log().info("遗漏数据重建完成: 删除" + num(result.deleted_count) + "条, 新增" + num(result.added_count) +
                   "条, 彩种" + num(result.game_count) + "个");
    } catch (const std::exception& e) {
        // Takes what is thrown outside the loop's own try, for example by the replacement. Leaving
        // the try block has already released the reload and pass locks, while _rebuild_lock is
        // held until the return.
        result.success = false;
        result.errors << QString::fromStdString(e.what());
        log().error("遗漏数据重建失败: " + std::string(e.what()), true);
    }
    co_return result;
}

// ------------------------------------------------------------------ figures from the history

async_core::Task<OrderedMap<QString, ConditionStats>> OmissionMonitorService::_calculate_conditions_stats_streaming(
    QString game_code, ConditionList conditions, PositionConfigs position_configs, std::optional<QString> start_time,
    std::optional<QString> end_time) {
    // From nothing, every draw in stream order: a pattern type the position's
    // digits never give is a miss on every draw.
    ConditionTracker tracker(position_configs,
                             {.raise_max = true, .missing_type_is_miss = true, .compare_periods = false});
    OrderedMap<QString, int> track_of;  // one track per identity, the later condition's
    for (const ConditionPtr& c : conditions) {
        // Skipped conditions get no track and so no entry in the result; callers must expect a key
        // to be missing.
        if (!evaluable(position_configs, c->position)) continue;
        // The track starts from nothing, so the condition's present figures have no part in the
        // result. The condition itself is not changed here; callers decide whether to apply the
        // figures.
        track_of.insert_or_assign(c->get_unique_key(), tracker.add(*c, CustomHitTest::build(*c), /*fresh=*/true));
    }
    OrderedMap<QString, ConditionStats> result;
    // Returns before the history is opened, since there is nobody to read it for.
    if (track_of.empty()) co_return result;

    // The history comes in batches and is never held whole in this function. One tracker serves
    // the whole stream, so a run of misses continues over the border between two batches.
    auto stream = _iter_lottery_rows_for_calculation(game_code, start_time, end_time);
    auto it = co_await stream.begin();
    std::vector<TrackedDraw> batch;
    while (it != stream.end()) {
        batch.clear();
        // A draw without a period or numbers is left out, neither hit nor miss. The period key
        // stays empty because compare_periods is off.
        for (const LotteryData& d : *it)
            if (!d.period.isEmpty() && !d.numbers.isEmpty()) batch.push_back({d.period, d.numbers, PeriodKey{}});
        tracker.process(batch);
        // A long history would otherwise keep the loop busy from the first batch to the last.
        co_await async_core::yield_now();
        co_await ++it;
    }
    // A track to which no draw was applied is left out, so that callers keep a condition's old
    // figures instead of overwriting them with blank ones.
    for (const auto& [key, track] : track_of)
        if (tracker.applied(track) > 0) result.insert_or_assign(key, stats_from(tracker.figures(track)));
    co_return result;
}

// Figures, latest period and sequence are replaced together; changing one alone would make the
// condition point at two different draws.
void OmissionMonitorService::_apply_condition_stats(OmissionCondition& c, const ConditionStats& s) {
    c.figures = s.figures;
    c.latest_period = s.latest_period;
    // Figures without a processed period take over the latest one. For statistics from stats_from
    // the two are equal, so this changes nothing there.
    if (s.figures.last_processed_period.isEmpty()) c.figures.last_processed_period = s.latest_period;
    c.last_processed_seq = s.last_processed_seq;
}

async_core::Task<SegmentSyncResult> OmissionMonitorService::sync_omission_segments(QStringList game_codes,
                                                                                   PositionConfigs position_configs) {
    // Figures are applied to the cached objects game by game, while the store gets one batch after
    // the last game.
    SegmentSyncResult result;
    result.game_count = static_cast<int>(game_codes.size());
    std::vector<ConditionStatisticsUpdate> updates;
    try {
        for (const QString& game : game_codes) {
            // This is a copy of the list with shared objects, so a change of the cache during the
            // co_await below cannot invalidate the loop.
            const ConditionList conditions = get_conditions_by_game(game);
            if (conditions.empty()) continue;
            const OrderedMap<QString, ConditionStats> stats =
                co_await _calculate_conditions_stats_streaming(game, conditions, position_configs);
            if (stats.empty()) continue;
            for (const ConditionPtr& c : conditions) {
                const ConditionStats* s = stats.find(c->get_unique_key());
                // No figures means that the position could not be evaluated or no draw was
                // applied; the condition stays as it is.
                if (!s) continue;
                _apply_condition_stats(*c, *s);
                // Counted as soon as memory is changed and taken back below if the store fails.
                // With 10 conditions applied, 8 of them with an id, a failed write leaves 2.
                ++result.updated_count;
                if (condition_repository && c->id) updates.push_back(_build_condition_statistics_update(*c));
            }
        }
        if (!updates.empty() && condition_repository) {
            // The number of rows written is the signal here: zero is treated as a failure,
            // anything else as success.
            if (co_await condition_repository->batch_update_statistics(updates) == 0) {
                // Those figures live in memory only: not counted as brought up to date.
                result.success = false;
                result.updated_count -= static_cast<int>(updates.size());
                result.errors << QStringLiteral("批量更新遗漏统计失败");
            }
        }
    } catch (const std::exception& e) {
        result.success = false;
        result.errors << QString::fromStdString(e.what());
        log().error("同步遗漏快照失败: " + std::string(e.what()), true);
    }
    co_return result;
}

// A pure query: the figures go into the result by condition id, and the cached conditions are left
// alone.
async_core::Task<std::map<qint64, ConditionStats>> OmissionMonitorService::get_omission_stats_by_date_range(
    QString start_time, QString end_time, std::optional<QStringList> game_codes) {
    // An absent list stands for the games in the cache, an empty list for no games at all.
    QStringList games;
    if (game_codes) {
        games = *game_codes;
    } else {
        std::set<QString> distinct;
        for (const auto& [key, c] : _conditions) distinct.insert(c->game_code);
        for (const QString& g : distinct) games << g;
    }
    const PositionConfigs configs = _get_position_configs_for_conditions();
    std::map<qint64, ConditionStats> result;
    for (const QString& game : games) {
        // The result is keyed by id, so conditions without one, or with 0, cannot be reported and
        // are not calculated.
        ConditionList with_id;
        for (const ConditionPtr& c : get_conditions_by_game(game))
            if (c->id && *c->id != 0) with_id.push_back(c);
        if (with_id.empty()) continue;
        const OrderedMap<QString, ConditionStats> stats =
            co_await _calculate_conditions_stats_streaming(game, with_id, configs, start_time, end_time);
        // An id missing from the result tells the caller that no figures could be made for the
        // period asked.
        for (const ConditionPtr& c : with_id)
            if (const ConditionStats* s = stats.find(c->get_unique_key())) result[*c->id] = *s;
    }
    co_return result;
}

// ------------------------------------------------------------------ maximum omission over a range

async_core::Task<RangeRecalculationResult> OmissionMonitorService::recalculate_max_omission_by_range(
    QStringList game_codes, PositionConfigs position_configs, QString range_key, ProgressCallback progress_callback) {
    const QString key = _normalize_omission_range_key(range_key);
    _max_omission_range_key = key;
    const std::optional<QString> start_time = _get_omission_range_start_time(key);
    RangeRecalculationResult result;
    result.range_key = key;
    result.start_time = start_time.value_or(QString());
    result.game_count = static_cast<int>(game_codes.size());
    // Without games the range key is still remembered above, but no progress is reported.
    if (game_codes.isEmpty()) co_return result;
    const int total = static_cast<int>(game_codes.size());
    try {
        for (int i = 0; i < total; ++i) {
            const QString game = game_codes[i];
            // Progress counts finished games here, not percent: three games give 0, 1 and 2 of 3,
            // then 3 of 3 at the end.
            if (progress_callback) progress_callback(i, total, "正在计算 " + game + " 的最大遗漏...");
            // Games are independent: one that fails is recorded and the next goes on, unlike in
            // the rebuild, where one failure stops the whole.
            try {
                PatternCalculationWindow window;
                window.start_time = start_time;
                PatternsByPosition patterns = co_await pattern_hub->calculate_bulk(game, position_configs, window);
                // Conditions of a custom type are measured apart, by their own hit test over the
                // draws; the others take their maximum from the patterns.
                ConditionList custom;
                for (const ConditionPtr& c : get_conditions_by_game(game))
                    if (is_custom_type(c->omission_type)) custom.push_back(c);
                std::map<qint64, int> custom_max;
                if (!custom.empty())
                    custom_max = co_await _calculate_custom_max_omissions_streaming(game, start_time, custom);
                // No draw list is passed, so for custom conditions the figures come from
                // custom_max; one without an entry there gets 0.
                const RangeApplyOutcome outcome = co_await _apply_range_max_omission_stats(
                    game, std::move(patterns), std::nullopt, std::move(custom_max));
                // Thrown to the catch just below, which names the game; its count is then not
                // added.
                if (!outcome.written) throw std::runtime_error("批量更新遗漏统计失败");
                result.updated_count += outcome.count;
                log().info("按范围重算最大遗漏: " + game + ", range=" + key + ", 更新" + num(outcome.count) + "条");
            } catch (const std::exception& e) {
                const QString text = "重算 " + game + " 最大遗漏失败: " + e.what();
                log().error(text, true);
                result.errors << text;
            }
            co_await async_core::yield_now();
        }
        if (progress_callback) progress_callback(total, total, QStringLiteral("最大遗漏重算完成"));
    } catch (const std::exception& e) {
        // Progress callbacks run outside the inner try, so an exception from one ends the whole
        // recalculation here.
        result.success = false;
        result.errors << QString::fromStdString(e.what());
        log().error("按日期范围重算最大遗漏失败: " + std::string(e.what()), true);
    }
    // One failed game is enough to make the result a failure, though the other games keep their
    // new maxima.
    if (!result.errors.isEmpty()) result.success = false;
    co_return result;
}

async_core::Task<OmissionMonitorService::RangeApplyOutcome> OmissionMonitorService::_apply_range_max_omission_stats(
    QString game_code, PatternsByPosition patterns_by_position,
    std::optional<std::vector<LotteryData>> lottery_data_list, std::map<qint64, int> custom_max_omission_by_id) {
    RangeApplyOutcome outcome;
    const std::vector<LotteryData> no_draws;
    // Both branches are existing vectors, so this binds a reference without copying the draws.
    // no_draws must live as long as draws does.
    const std::vector<LotteryData>& draws = lottery_data_list ? *lottery_data_list : no_draws;
    // Separates an empty range, which sets the pattern conditions to 0, from a range with data
    // that lacks a certain position.
    const bool no_range_data = patterns_by_position.empty() && draws.empty();
    std::vector<ConditionStatisticsUpdate> updates;
    for (const ConditionPtr& c : get_conditions_by_game(game_code)) {
        int maximum = 0;
        if (is_custom_type(c->omission_type)) {
            // An absent id is looked up as 0, a key the streaming calculation never stores, so
            // such a condition falls back to the draws passed in.
            const auto found = custom_max_omission_by_id.find(c->id.value_or(0));
            maximum = found != custom_max_omission_by_id.end() ? found->second
                                                               : _calculate_custom_history_max_omission(draws, *c);
        } else if (!no_range_data) {
            const PositionPatternStats* types = patterns_by_position.find(c->position);
            // A position or type that was not calculated says nothing about the condition: its old
            // maximum stays and it is not counted.
            if (!types) continue;
            const PatternTypeStats* values = types->find(c->pattern_type);
            if (!values) continue;
            const PatternValueStats* stats = values->find(c->pattern_value);
            // The current omission may be the longest of the range: a maximum of 12 and a current
            // run of 15 give 15. A value missing from a calculated type gives 0.
            maximum = stats ? std::max(stats->max_omission, stats->omission) : 0;
        }
        c->figures.max_omission = maximum;  // a range's maximum may be lower than the old one
        ++outcome.count;
        if (condition_repository && c->id && *c->id != 0) updates.push_back(_build_condition_statistics_update(*c));
    }
    // Without a repository, or without ids, the new maxima live in memory alone and written keeps
    // its initial value.
    if (!updates.empty() && condition_repository)
        outcome.written = co_await condition_repository->batch_update_statistics(std::move(updates)) > 0;
    co_return outcome;
}

async_core::Task<std::map<qint64, int>> OmissionMonitorService::_calculate_custom_max_omissions_streaming(
    QString game_code, std::optional<QString> start_time, ConditionList conditions) {
    std::map<qint64, int> result;
    // The longest miss run of each condition from nothing: the tracker's
    // maximum, draws without position digits neither ending nor extending a run.
    const PositionConfigs configs = _get_position_configs_for_conditions();
    ConditionTracker tracker(configs, {.raise_max = true, .compare_periods = false});
    std::vector<std::pair<qint64, int>> tracks;
    for (const ConditionPtr& c : conditions) {
        // The result is keyed by id, so a condition without one could not be looked up by the
        // caller.
        if (!c->id || *c->id == 0) continue;
        tracks.emplace_back(*c->id, tracker.add(*c, CustomHitTest::build(*c), /*fresh=*/true));
    }
    if (tracks.empty()) co_return result;
    qint64 processed = 0;
    auto stream = _iter_lottery_rows_for_calculation(game_code, start_time);
    auto it = co_await stream.begin();
    std::vector<TrackedDraw> batch;
    while (it != stream.end()) {
        batch.clear();
        // An empty period is accepted here, since periods are not compared and just the order of
        // the draws counts.
        for (const LotteryData& d : *it)
            if (!d.numbers.isEmpty()) batch.push_back({d.period, d.numbers, PeriodKey{}});
        processed += static_cast<qint64>(batch.size());
        tracker.process(batch);
        co_await async_core::yield_now();
        co_await ++it;
    }
    // An empty history is not an error: the warning is logged and the tracks are still reported.
    if (processed == 0) log().warning("未获取到历史数据: " + game_code);
    // Each track gets an entry, even without draws, so that _apply_range_max_omission_stats finds
    // it and does not turn to its fallback.
    for (const auto& [id, track] : tracks) result[id] = tracker.figures(track).max_omission;
    co_return result;
}

// Walks the draws once with a counter that a hit resets. From oldest to newest, miss, miss, hit,
// miss, miss, miss gives 3.
int OmissionMonitorService::_calculate_max_consecutive_miss(const std::vector<LotteryData>& draws,
                                                            const QString& position,
                                                            const std::function<bool(const QString&)>& is_hit) const {
    const PositionConfigs configs = _get_position_configs_for_conditions();
    int longest = 0, current = 0;
    for (auto it = draws.rbegin(); it != draws.rend(); ++it) {  // newest first in, oldest first walked
        const QString digits = _extract_position_numbers(it->numbers, position, &configs);
        // A draw that yields no digits for the position is passed over and leaves the current run
        // as it stands.
        if (digits.isEmpty()) continue;
        if (is_hit(digits)) {
            current = 0;
        } else {
            ++current;
            // Compared at every miss and not at the next hit, so a run still open at the newest
            // draw counts too.
            longest = std::max(longest, current);
        }
    }
    return longest;
}

int OmissionMonitorService::_calculate_custom_history_max_omission(const std::vector<LotteryData>& draws,
                                                                   const OmissionCondition& condition) const {
    if (!is_custom_type(condition.omission_type)) return 0;
    const std::shared_ptr<const CustomHitTest> test = CustomHitTest::build(condition);
    // A condition for which no hit test can be built has nothing to measure and reports 0.
    if (!test) return 0;
    return _calculate_max_consecutive_miss(draws, condition.position,
                                           [&test](const QString& digits) { return test->hit(digits); });
}
