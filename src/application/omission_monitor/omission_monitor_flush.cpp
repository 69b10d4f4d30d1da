// Background tasks, the running statistics records and the debounced statistics write.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_internal.h"
#include "src/application/omission_monitor/omission_monitor_service.h"

#include <cmath>

using omission_monitor_detail::log;
using omission_monitor_detail::num;

// ------------------------------------------------------------------ background tasks

std::optional<async_core::TaskHandle> OmissionMonitorService::_create_background_task(
    std::function<async_core::Task<>()> work, QString name) {
    if (_shutting_down) return std::nullopt;  // the work is dropped unstarted
    async_core::TaskHandle task = async_core::start_soon(std::move(work), std::move(name));
    _background_tasks.push_back(task);
    std::weak_ptr<OmissionMonitorService> service = weak_from_this();
    std::weak_ptr<async_core::TaskState> state = task.state();
    task.add_done_callback([service, state] {
        auto self = service.lock();
        auto done = state.lock();
        if (!self || !done) return;
        auto& tasks = self->_background_tasks;
        tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                                   [&done](const async_core::TaskHandle& t) { return t.state() == done; }),
                    tasks.end());
    });
    return task;
}

// ------------------------------------------------------------------ statistics records

ConditionStatisticsUpdate OmissionMonitorService::_build_condition_statistics_update(const OmissionCondition& c) {
    ConditionStatisticsUpdate u;
    u.condition_id = c.id;
    u.figures = c.figures;
    // A condition that has processed no draw knows no period: the stored one stays.
    u.keeps_stored_period = c.figures.last_processed_period.isEmpty();
    return u;
}

void OmissionMonitorService::_ensure_incremental_average_state(OmissionCondition& c) {
    ConditionTracker::seed(c.figures);
}

void OmissionMonitorService::_hydrate_incremental_average_from_stats(OmissionCondition& c,
                                                                     std::optional<qint64> omission_total,
                                                                     std::optional<qint64> omission_count) {
    const qint64 count = omission_count.value_or(0);
    const qint64 total = omission_total.value_or(0);
    if (count > 0) {
        c.figures.omission_count = static_cast<int>(count);
        c.figures.omission_total = total;
        c.figures.avg_omission = static_cast<double>(total) / static_cast<double>(count);
        return;
    }
    c.figures.omission_count = 0;
    c.figures.omission_total = 0;
    _ensure_incremental_average_state(c);
}

// ------------------------------------------------------------------ the statistics write

void OmissionMonitorService::schedule_pending_updates_flush() { _schedule_flush(); }

void OmissionMonitorService::_schedule_flush() {
    if (_shutting_down || _flush_scheduled || _pending_updates.empty()) return;
    _flush_scheduled = true;
    _flush_handle->start(static_cast<int>(std::lround(_flush_delay_seconds * 1000.0)));
}

void OmissionMonitorService::_start_scheduled_flush() {
    if (_shutting_down) {
        _flush_scheduled = false;
        return;
    }
    std::shared_ptr<OmissionMonitorService> self = shared_from_this();
    auto work = [self]() { return self->_guarded_flush(); };
    if (!_create_background_task(std::move(work), QStringLiteral("omission_flush"))) _flush_scheduled = false;
}

async_core::Task<> OmissionMonitorService::_guarded_flush() {
    bool written = false;
    std::exception_ptr error;
    try {
        written = co_await flush_pending_updates();
    } catch (...) {
        error = std::current_exception();  // a cancel included: passed on below
    }
    _flush_scheduled = false;
    // Records queued while this write ran get a write of their own. After a
    // failed write the records wait for the next request instead of retrying
    // every 0.35 s against a store that refuses them.
    if (written && !_pending_updates.empty()) _schedule_flush();
    if (error) std::rethrow_exception(error);
}

async_core::Task<bool> OmissionMonitorService::flush_pending_updates() {
    if ((_pending_updates.empty() || !condition_repository) &&
        (!lottery_hub || lottery_hub->pending_judging_write().empty()))
        co_return true;
    // Held through the write: whoever resets statistics waits for a write in flight.
    auto guard = co_await _update_lock.lock();
    if (_pending_updates.empty() || !condition_repository) {
        // Nothing of theirs waits for the write: what the road records is written alone.
        if (lottery_hub) co_await lottery_hub->write_judging();
        co_return true;
    }
    auto batch = std::make_shared<const std::vector<ConditionStatisticsUpdate>>(std::exchange(_pending_updates, {}));
    int written = 0;
    // What the passes whose records are in this batch (or were written before
    // it) judged and counted: ended in the store with their figures. Named:
    // GCC 12 destroys a function object made inside a co_await expression twice.
    const LotteryDataHub::JudgingCarrier carry = [&](TransactionBody road) -> async_core::Task<bool> {
        try {
            written = co_await condition_repository->write_statistics(batch, road);
        } catch (const std::exception& e) {
            log().error("批量更新遗漏统计失败: " + std::string(e.what()), true);
        }
        co_return written > 0;
    };
    if (lottery_hub) {
        co_await lottery_hub->write_judging(carry);
    } else {
        const TransactionBody none;
        co_await carry(none);
    }
    if (written > 0) {
        log().debug("批量更新遗漏统计完成: " + num(written) + "条");
        co_return true;
    }
    // Nothing of the batch reached the store: it goes back ahead of the records
    // queued since, so the newest values still win when it is written; what
    // the road records waits with it.
    _pending_updates.insert(_pending_updates.begin(), batch->begin(), batch->end());
    co_return false;
}
