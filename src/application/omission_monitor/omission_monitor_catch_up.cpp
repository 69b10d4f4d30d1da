// The common road of an incremental pass: every condition of the game goes on
// from a processed period that is still stored, a few draws behind at most.
// The stored draws are applied batch by batch while the store reads the next
// one, instead of being gathered first.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/infrastructure/database/sqlite_handle.h"

#include <algorithm>

async_core::Task<bool> OmissionMonitorService::feed_stored_draws_streamed_(
    QString game_code, const ConditionList& conditions, const std::function<void(std::span<const TrackedDraw>)>& feed,
    const QSet<QString>& announced_periods, qint64& rows_seen) {
    if (!lottery_hub || conditions.empty()) co_return false;
    // The distinct processed periods (mostly one), oldest first.
    struct Baseline {
        PeriodKey key;
        QString period;
        long long index = -1;  // its row in the stream, once seen
    };
    std::vector<Baseline> baselines;
    for (const ConditionPtr& c : conditions) {
        if (c->figures.last_processed_period.isEmpty()) co_return false;  // computed afresh
        if (std::any_of(baselines.begin(), baselines.end(),
                        [&c](const Baseline& b) { return b.period == c->figures.last_processed_period; }))
            continue;
        baselines.push_back({period_sort_key(c->figures.last_processed_period), c->figures.last_processed_period});
    }
    std::sort(baselines.begin(), baselines.end(), [](const Baseline& a, const Baseline& b) { return a.key < b.key; });

    CalculationScan scan;
    scan.from_period = baselines.front().period;
    scan.period_and_numbers_only = true;
    // The oldest processed draw and at most `max_catch_up_draws_` after it;
    // one more means that condition is computed afresh.
    const long long most = static_cast<long long>(max_catch_up_draws_) + 1;
    long long total = 0;
    qint64 seen = 0;
    std::vector<TrackedDraw> batch;
    // The stored texts, read a few batches ahead while these are applied.
    auto batches = lottery_hub->iter_calculation_texts(game_code, scan);
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        // Converted into the records of the batch before, whose texts are
        // mostly held by nobody else by now: no allocation per draw.
        batch.resize((*it).size());
        for (size_t i = 0; i < batch.size(); ++i) {
            const DrawText& d = (*it)[i];
            TrackedDraw& draw = batch[i];
            assign_text(draw.period, d.period);
            assign_text(draw.numbers, d.numbers);
            draw.key = period_sort_key(draw.period);
        }
        if (total + static_cast<long long>(batch.size()) > most) co_return false;
        for (Baseline& b : baselines) {
            if (b.index >= 0) continue;
            const auto at = std::lower_bound(batch.begin(), batch.end(), b.key,
                                             [](const TrackedDraw& d, const PeriodKey& k) { return d.key < k; });
            if (at != batch.end() && at->key == b.key) b.index = total + (at - batch.begin());
        }
        // A processed period not stored any more: computed afresh.
        if (baselines.front().index != 0) co_return false;
        for (size_t i = 0; i < batch.size(); ++i)
            if (total + static_cast<long long>(i) > 0 && !announced_periods.contains(batch[i].period)) ++seen;
        feed(batch);
        total += static_cast<long long>(batch.size());
        co_await ++it;
    }
    if (total == 0) co_return false;
    for (const Baseline& b : baselines)
        if (b.index < 0 || total - 1 - b.index > max_catch_up_draws_) co_return false;
    rows_seen += seen;
    co_return true;
}
