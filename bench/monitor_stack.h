/*
 * Builds the monitoring service with the repositories, data hubs and coordinator it needs, all on
 * one database handle passed in by the caller. make_monitor_stack creates the parts in dependency
 * order and returns them as one value; shutdown stops the monitor and the coordinator at the end.
 * The members are shared pointers, so a copy of the stack refers to the same objects. The database
 * is not a member: closing it stays with the caller, after shutdown.
 */
#pragma once

// The omission monitor wired as the program wires it, without the signal bus:
// the benchmarks drive it by hand.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/omission_condition_repository.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"

#include <memory>

namespace bench {

struct MonitorStack {
    std::shared_ptr<AsyncCoordinator> coordinator;
    std::shared_ptr<LotteryDataHub> lottery_hub;
    std::shared_ptr<PatternDataHub> pattern_hub;
    std::shared_ptr<OmissionConditionRepository> conditions;
    std::shared_ptr<OmissionMonitorService> monitor;

    // The monitor stops first: it works through a pattern hub built on the coordinator, so the
    // coordinator has to outlast it.
    async_core::Task<> shutdown() {
        co_await monitor->shutdown();
        co_await coordinator->shutdown();
    }
};

// Builds the stack on `db` and, with `initialise`, initialises the monitor
// (its conditions read from the store).
inline async_core::Task<MonitorStack> make_monitor_stack(std::shared_ptr<AsyncDB> db,
                                                         std::shared_ptr<LotteryRepository> lottery_repository,
                                                         bool initialise = true) {
    // The pointer parameters are taken by value, so the coroutine frame keeps its own references
    // across every suspension.
    MonitorStack s;
    s.coordinator = std::make_shared<AsyncCoordinator>(4);
    s.lottery_hub =
        std::make_shared<LotteryDataHub>(std::move(lottery_repository), std::make_shared<CacheManager>(), nullptr);
    s.pattern_hub = std::make_shared<PatternDataHub>(std::make_shared<PatternRepository>(db), s.lottery_hub,
                                                     s.coordinator, nullptr, /*subscribe_signals=*/false);
    s.conditions = std::make_shared<OmissionConditionRepository>(db);
    // Done even when `initialise` is false: that flag holds back the monitor's own initialisation
    // and nothing else.
    co_await s.conditions->initialize();
    s.monitor = std::make_shared<OmissionMonitorService>(
        s.pattern_hub, s.conditions, 300,
        OmissionMonitorOptions{.lottery_hub = s.lottery_hub,
                               .stats_repository = std::make_shared<StatsRepository>(db),
                               .subscribe_signals = false});
    if (initialise) co_await s.monitor->initialize();
    co_return s;
}

}  // namespace bench
