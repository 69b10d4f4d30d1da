// The built-in presets of a game: which are missing, and creating them in one batch.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_internal.h"
#include "src/application/omission_monitor/omission_monitor_service.h"

#include <algorithm>
#include <stdexcept>

using omission_monitor_detail::log;
using omission_monitor_detail::num;

namespace {

// The three overloads build the same triple from a generated preset, a stored row and a live
// condition, so that they can be compared. Threshold, omission type and custom numbers are left
// out: a preset that differs from an existing condition only in those counts as present.
PresetKey key_of(const PresetConditionData& d) { return {d.position, d.pattern_type, d.pattern_value}; }
PresetKey key_of(const OmissionConditionRow& r) { return {r.position, r.pattern_type, r.pattern_value}; }
PresetKey key_of(const OmissionCondition& c) { return {c.position, c.pattern_type, c.pattern_value}; }

// Starting figures of a preset: from a computation over the draw history
// (with its miss-run totals and the draw it ended at), or from a stored
// pattern row (without either).
struct Seed {
    // last_processed_period and last_draw_number: computed seeds only, the
    // newest draw taken into account.
    ConditionFigures figures;
};

// The initialisers must follow the declaration order of the fields in ConditionFigures, or the
// code does not compile.
Seed seed_from(const PatternValueStats& s) {
    return {{.current_omission = s.omission,
             .max_omission = s.max_omission,
             .avg_omission = s.avg_omission,
             .appear_count = s.appear_count,
             .last_hit_period = s.last_period,
             .last_draw_number = s.latest_draw_number,
             .last_processed_period = s.latest_period,
             .omission_total = s.omission_total,
             .omission_count = s.omission_count}};
}

// Absent values become zero or an empty string. Fields not named here keep their defaults, and the
// empty processed period is what later marks these figures as provisional.
Seed seed_from(const PatternData& p) {
    return {{.current_omission = static_cast<int>(p.omission.value_or(0)),
             .max_omission = static_cast<int>(p.max_omission.value_or(0)),
             .avg_omission = p.avg_omission.value_or(0.0),
             .appear_count = static_cast<int>(p.appear_count.value_or(0)),
             .last_hit_period = p.last_period.value_or(QString())}};
}

// Both the filling and the lookup of the seed maps go through this function, so the format can
// change only here. Type "x" with value "1" gives "x:1".
QString cache_key(const QString& type, const QString& value) { return type + u':' + value; }

}  // namespace

// Games are handled one after another, and a failure in one does not stop the rest. A count of 0
// therefore means either nothing added or an error, which only the log tells apart. A code listed
// twice is run twice, and its second count replaces the first.
async_core::Task<OrderedMap<QString, int>> OmissionMonitorService::ensure_preset_conditions_for_games(
    QStringList game_codes) {
    OrderedMap<QString, int> result;
    for (const QString& code : game_codes) {
        try {
            result.insert_or_assign(code, co_await ensure_preset_conditions_for_game(code));
        } catch (const std::exception& e) {
            log().error("补齐内置遗漏预设失败: " + code + ", 错误: " + e.what(), true);
            result.insert_or_assign(code, 0);
        }
    }
    co_return result;
}

// The stored rows decide when there is a repository; the conditions held in memory are consulted
// only without one. An empty row list is a valid answer and leaves every preset to be added,
// unlike a failed read.
async_core::Task<std::set<PresetKey>> OmissionMonitorService::existing_preset_keys_(const QString& game_code) {
    std::set<PresetKey> keys;
    if (condition_repository) {
        const std::optional<std::vector<OmissionConditionRow>> rows = co_await condition_repository->get_all(game_code);
        // Not "no conditions": every preset would be added again.
        if (!rows) throw std::runtime_error("读取已有遗漏监听条件失败: " + game_code.toStdString());
        for (const OmissionConditionRow& row : *rows) keys.insert(key_of(row));
    } else {
        for (const ConditionPtr& c : get_conditions_by_game(game_code)) keys.insert(key_of(*c));
    }
    co_return keys;
}

// Adds only what is missing, so it can be repeated. With a repository the missing presets go
// through one batch; without one they are added singly.
async_core::Task<int> OmissionMonitorService::ensure_preset_conditions_for_game(QString game_code) {
    const QStringList positions = PresetConditionManager::get_all_positions();
    std::set<PresetKey> existing = co_await existing_preset_keys_(game_code);
    int added = 0;
    if (condition_repository) {
        QStringList missing_positions;
        for (const QString& position : positions) {
            for (const PresetConditionData& d :
                 PresetConditionManager::generate_preset_conditions(game_code, position)) {
                // One missing preset is enough to select the position. The batch preparation
                // filters the presets one by one against the same key set.
                if (!existing.contains(key_of(d))) {
                    missing_positions << position;
                    break;
                }
            }
        }
        // Leaves before the batch, which would otherwise query the newest draw for nothing.
        if (missing_positions.isEmpty()) co_return 0;
        PresetBatchOptions options;
        options.positions = missing_positions;
        // Points at a local of this coroutine. That holds because the batch is awaited here,
        // before the set goes out of scope.
        options.existing_keys = &existing;
        added = co_await _batch_initialize_preset_conditions(game_code, std::move(options));
    } else {
        for (const QString& position : positions) {
            for (const PresetConditionData& d :
                 PresetConditionManager::generate_preset_conditions(game_code, position)) {
                if (existing.contains(key_of(d))) continue;
                if (co_await add_condition_with_init(d.game_code, d.position, d.pattern_type, d.pattern_value,
                                                     d.threshold, d.omission_type, d.is_preset, d.custom_numbers)) {
                    ++added;
                    // Recorded at once, so a key generated again later in the loops is not added
                    // twice.
                    existing.insert(key_of(d));
                }
            }
        }
    }
    if (added != 0) log().info("补齐内置遗漏预设: " + game_code + ", 新增" + num(added) + "个条件");
    co_return added;
}

// No list means all positions, while an empty list means none and adds nothing.
async_core::Task<int> OmissionMonitorService::initialize_preset_conditions(QString game_code,
                                                                           std::optional<QStringList> positions) {
    const QStringList chosen = positions ? *positions : PresetConditionManager::get_all_positions();
    int added = 0;
    if (condition_repository) {
        std::set<PresetKey> existing = co_await existing_preset_keys_(game_code);
        PresetBatchOptions options;
        options.positions = chosen;
        options.existing_keys = &existing;
        added = co_await _batch_initialize_preset_conditions(game_code, std::move(options));
    } else {
        for (const QString& position : chosen) {
            for (const PresetConditionData& d :
                 PresetConditionManager::generate_preset_conditions(game_code, position)) {
                if (co_await add_condition_with_init(d.game_code, d.position, d.pattern_type, d.pattern_value,
                                                     d.threshold, d.omission_type, d.is_preset, d.custom_numbers))
                    ++added;
            }
        }
    }
    log().info("初始化内置遗漏预设: " + game_code + ", 添加" + num(added) + "个条件");
    co_return added;
}

// Works in a fixed order: prepare rows and conditions, store the rows, give the conditions their
// ids, register them, request the catch-up, then notify. Conditions whose rows received no id are
// never registered. Returns the number registered.
async_core::Task<int> OmissionMonitorService::_batch_initialize_preset_conditions(QString game_code,
                                                                                  PresetBatchOptions options) {
    // Both are taken out first because the options are moved away in the preparation call.
    std::set<PresetKey>* const existing = options.existing_keys;
    const ConditionAddedCallback callback = options.condition_added_callback;
    PreparedPresets prepared = co_await prepare_presets_(game_code, std::move(options));
    if (!condition_repository || prepared.rows.empty()) co_return 0;
    const std::vector<qint64> ids = co_await condition_repository->add_batch(std::move(prepared.rows));
    if (ids.empty()) co_return 0;
    ConditionList& created = prepared.created;
    // Ids and conditions are paired by index, so the ids must come back in row order. With 10 rows
    // and 8 ids, the first 8 conditions are kept and the last 2 dropped.
    created.resize(std::min(ids.size(), created.size()));
    for (size_t i = 0; i < created.size(); ++i) {
        // The id has to be set before the condition is registered and shown to the callback.
        created[i]->id = ids[i];
        remember_(created[i]);
        // Keeps the caller's set in step with what was just stored.
        if (existing) existing->insert(key_of(*created[i]));
    }
    schedule_catch_up(game_code);  // draws after the figures they started from
    tell_conditions_added_(callback, created);
    co_return static_cast<int>(created.size());
}

// By now the conditions are stored and registered, so an exception from the callback is logged and
// does not turn the batch into a failure.
void OmissionMonitorService::tell_conditions_added_(const ConditionAddedCallback& callback,
                                                    const ConditionList& added) {
    if (!callback) return;
    try {
        callback(added);
    } catch (const std::exception& e) {
        log().error("条件添加回调失败: " + std::string(e.what()), true);
    }
}

// Only reads and builds; nothing is stored or registered here. The two lists it returns run
// parallel: row i was made from condition i, which the id assignment after the write relies on.
async_core::Task<OmissionMonitorService::PreparedPresets> OmissionMonitorService::prepare_presets_(
    QString game_code, PresetBatchOptions options) {
    QStringList positions = options.positions ? *options.positions : PresetConditionManager::get_all_positions();
    const std::set<PresetKey>* existing = options.existing_keys;

    // Narrows the work to positions that lack something, so that no pattern data is loaded for
    // complete ones.
    if (existing) {
        QStringList with_missing;
        for (const QString& position : positions) {
            for (const PresetConditionData& d :
                 PresetConditionManager::generate_preset_conditions(game_code, position)) {
                if (!existing->contains(key_of(d))) {
                    with_missing << position;
                    break;
                }
            }
        }
        positions = with_missing;
        if (positions.isEmpty()) co_return PreparedPresets{};
    }

    // Both stay empty when there is no hub, no draw or a failed read. The presets are still
    // created in that case.
    QString latest_draw_number, latest_period;
    try {
        if (lottery_hub) {
            const std::optional<LotteryData> latest =
                co_await lottery_hub->newest_draw(game_code, LotteryDataHub::CacheUse::Use);
            if (latest) {
                latest_draw_number = latest->numbers;
                latest_period = latest->period;
            }
        } else {
            log().warning("lottery_hub未注入，无法获取最新开奖号码: " + game_code);
        }
    } catch (const std::exception& e) {
        log().warning("获取最新开奖号码失败: " + game_code + ", " + e.what());
    }

    // position -> "type:value" -> starting figures
    OrderedMap<QString, OrderedMap<QString, Seed>> seeds;
    // Chosen once for the whole call. If statistics were supplied but lack a position, that
    // position gets no seeds; stored pattern rows are not used to fill the gap.
    const bool computed = options.pattern_stats_by_position && !options.pattern_stats_by_position->empty();
    for (const QString& position : positions) {
        OrderedMap<QString, Seed> by_value;
        if (computed) {
            if (const PositionPatternStats* stats = options.pattern_stats_by_position->find(position)) {
                for (const auto& [type, values] : *stats)
                    for (const auto& [value, figures] : values)
                        by_value.insert_or_assign(cache_key(type, value), seed_from(figures));
            }
        } else {
            try {
                if (!pattern_hub) throw std::runtime_error("pattern_hub未注入");
                const std::vector<PatternData> records = co_await pattern_hub->get_patterns(game_code, position);
                for (const PatternData& record : records)
                    by_value.insert_or_assign(cache_key(record.pattern_type, record.pattern_value), seed_from(record));
            } catch (const std::exception& e) {
                log().warning("预加载形态数据失败: " + game_code + " " + position + ", " + e.what());
                // Drops whatever was converted before the failure, so a position is seeded from
                // all of its records or from none. Its presets are still created, with default
                // figures.
                by_value.clear();
            }
        }
        seeds.insert_or_assign(position, std::move(by_value));
    }

    PreparedPresets prepared;
    for (const QString& position : positions) {
        const OrderedMap<QString, Seed>* by_value = seeds.find(position);
        for (const PresetConditionData& d : PresetConditionManager::generate_preset_conditions(game_code, position)) {
            if (existing && existing->contains(key_of(d))) continue;
            auto c = std::make_shared<OmissionCondition>();
            c->game_code = d.game_code;
            c->position = d.position;
            c->pattern_type = d.pattern_type;
            c->pattern_value = d.pattern_value;
            c->threshold = d.threshold;
            c->omission_type = d.omission_type;
            c->is_preset = d.is_preset;
            c->custom_numbers = d.custom_numbers;
            c->is_active = true;
            // The starting point for a condition without a seed: it knows the newest draw, but its
            // processed period stays at the default.
            c->figures.last_draw_number = latest_draw_number;
            c->latest_period = latest_period;
            if (const Seed* seed = by_value ? by_value->find(cache_key(d.pattern_type, d.pattern_value)) : nullptr) {
                ConditionFigures figures = seed->figures;
                // Keeps the maximum from falling below the running omission: a current value of 12
                // with a maximum of 9 is stored as 12.
                figures.max_omission = std::max(figures.max_omission, figures.current_omission);
                // Figures computed over the history count as processed up to
                // the draw the computation ended at. Stored pattern rows may
                // cover a window or an older state: those figures stay
                // provisional (no processed period) until the next pass
                // computes them from the stored draws.
                if (!computed || figures.last_processed_period.isEmpty()) {
                    // Only these two fields are replaced; the counts, average and last hit period
                    // of the seed remain. A computed seed that ended at period 100 while the
                    // newest draw is 103 keeps 100, which leaves the later draws to the catch-up
                    // requested after the batch is stored.
                    figures.last_processed_period = c->figures.last_processed_period;
                    figures.last_draw_number = c->figures.last_draw_number;
                }
                c->figures = std::move(figures);
            }
            // The row is taken after the figures are final and before the pointer is moved away.
            // Both lists must grow together.
            prepared.rows.push_back(c->to_row());
            prepared.created.push_back(std::move(c));
        }
    }
    co_return prepared;
}
