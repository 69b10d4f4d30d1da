// Positions, the stored draw history read in batches, and the longest miss run over it.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_internal.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/application/position/position_service.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/py_compat.h"

#include <QSet>

using omission_monitor_detail::log;
using omission_monitor_detail::num;

// Trims and lower-cases the key before matching, so " 7D " gives "week". Whatever matches no
// alias, an empty key included, becomes "all". The four results map to themselves, so a key may
// safely be normalised twice, as happens when the stored range key is passed on to the start time
// lookup.
QString OmissionMonitorService::_normalize_omission_range_key(const QString& range_key) {
    const QString key = py_strip(range_key).toString().toLower();
    if (key == "7d" || key == "1w" || key == QStringLiteral("最近1周") || key == "week") return QStringLiteral("week");
    if (key == "30d" || key == "1m" || key == QStringLiteral("最近1月") || key == "month")
        return QStringLiteral("month");
    if (key == "1y" || key == "365d" || key == QStringLiteral("最近1年") || key == "year")
        return QStringLiteral("year");
    return QStringLiteral("all");
}

void OmissionMonitorService::set_omission_range_key(const QString& range_key) {
    _max_omission_range_key = _normalize_omission_range_key(range_key);
}

// Returns nullopt for "all", meaning no lower bound. "30d", for instance, becomes "month" and then
// the text of the moment 30 days before now; months and years are fixed day counts, not calendar
// steps.
std::optional<QString> OmissionMonitorService::_get_omission_range_start_time(const QString& range_key) {
    const QString key = _normalize_omission_range_key(range_key);
    const int days = key == u"week" ? 7 : key == u"month" ? 30 : key == u"year" ? 365 : 0;
    if (days == 0) return std::nullopt;
    // Compared as text with stored draw times, so written on the draws' clock.
    return beijing_time::text(beijing_time::now().addDays(-days));
}

// The result is a copy, so a caller can keep it for a whole scan.
PositionConfigs OmissionMonitorService::_get_position_configs_for_conditions() const {
    if (pattern_hub && pattern_hub->position_service) return pattern_hub->position_service->get_all_positions();
    return PositionService::PRESET_POSITIONS;
}

QString OmissionMonitorService::_extract_position_numbers(const QString& numbers, const QString& position,
                                                          const PositionConfigs* configs) {
    return extract_position_numbers(numbers, position, configs);
}

// Yields the draws batch by batch, so a long history is not held in memory at once. The parameters
// are taken by value because the generator's frame outlives the call expression and is resumed
// later.
async_core::AsyncGenerator<std::vector<LotteryData>> OmissionMonitorService::_iter_lottery_rows_for_calculation(
    QString game_code, std::optional<QString> start_time, std::optional<QString> end_time, int batch_size) {
    if (lottery_hub) {
        CalculationScan scan;
        scan.start_time = start_time;
        scan.end_time = end_time;
        scan.batch_size = batch_size;
        scan.period_and_numbers_only = true;
        auto batches = lottery_hub->iter_calculation_batches(game_code, scan);
        auto it = co_await batches.begin();
        while (it != batches.end()) {
            // The batch is moved out to the consumer, so it must not be read here again before the
            // iterator advances.
            co_yield std::move(*it);
            co_await ++it;
        }
        co_return;
    }
    // Without a hub: the same draws straight from the condition store's database.
    if (!condition_repository || !condition_repository->db) co_return;
    std::string sql = "SELECT period, numbers FROM lottery_data WHERE game_code = ?";
    PositionalParams params{DbValue(game_code)};
    // An empty bound counts the same as an absent one. Both bounds are inclusive, and each
    // parameter is appended together with its placeholder to keep the two in the same order.
    if (start_time && !start_time->isEmpty()) {
        sql += " AND open_time >= ?";
        params.emplace_back(*start_time);
    }
    if (end_time && !end_time->isEmpty()) {
        sql += " AND open_time <= ?";
        params.emplace_back(*end_time);
    }
    // Run counting depends on this order: shuffled draws would give different miss runs.
    sql += " ORDER BY period ASC";
    auto reader = [](const RowView& r) {
        LotteryData d;
        d.period = r.qstring(0);
        d.numbers = r.qstring(1);
        return d;
    };
    auto rows =
        condition_repository->db->fetch_many_as(sql, std::move(params), FetchOptions{batch_size, std::nullopt}, reader);
    auto it = co_await rows.begin();
    while (it != rows.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

// Counts misses in a row and keeps the highest count. Miss, miss, hit, miss, miss, miss moves the
// current run through 1, 2, 0, 1, 2, 3 and returns 3. The peak is updated on each miss, so a run
// still open at the newest draw counts too.
async_core::Task<int> OmissionMonitorService::_calculate_max_consecutive_miss_streaming(
    QString game_code, std::optional<QString> start_time, QString position,
    std::function<bool(const QString&)> is_hit_callback) {
    // Read once and kept in the frame: the pointer passed below stays valid across suspensions,
    // and the whole scan uses one set of positions.
    const PositionConfigs configs = _get_position_configs_for_conditions();
    int longest = 0, current = 0;
    qint64 processed = 0;
    auto stream = _iter_lottery_rows_for_calculation(game_code, start_time);
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        for (const LotteryData& draw : *it) {
            const QString digits = _extract_position_numbers(draw.numbers, position, &configs);
            // A draw that gives no digits for this position neither extends nor ends the run.
            if (digits.isEmpty()) continue;
            ++processed;
            if (is_hit_callback(digits)) {
                current = 0;
            } else {
                ++current;
                longest = std::max(longest, current);
            }
        }
        // Gives other tasks a turn between batches, as the loop above runs without suspending.
        co_await async_core::yield_now();
        co_await ++it;
    }
    // Also reached when draws were read but none gave digits. The 0 returned then looks the same
    // as a history of hits only.
    if (processed == 0) log().warning("未获取到历史数据: " + game_code);
    co_return longest;
}

async_core::Task<int> OmissionMonitorService::_calculate_history_max_omission(QString game_code, QString position,
                                                                              QStringList verify_numbers) {
    if (!lottery_hub) {
        log().warning("lottery_hub未注入，无法计算历史最大遗漏");
        co_return 0;
    }
    try {
        // Numbers are matched as whole strings, so "012" and "12" differ and duplicates have no
        // effect. With an empty list nothing hits, and the result is the number of usable draws.
        const QSet<QString> numbers(verify_numbers.begin(), verify_numbers.end());
        auto hit = [numbers](const QString& digits) { return numbers.contains(digits); };
        const int result = co_await _calculate_max_consecutive_miss_streaming(game_code, std::nullopt, position, hit);
        log().info("计算历史最大遗漏: " + game_code + " " + position + ", 号码数=" + num(verify_numbers.size()) +
                   ", 最大遗漏=" + num(result));
        co_return result;
    } catch (const std::exception& e) {
        log().error("计算历史最大遗漏失败: " + std::string(e.what()), true);
    }
    co_return 0;
}
