#pragma once

// What tests and benchmarks may reach inside the draw data hub, and only they.

#include "src/application/draws/lottery_data_hub.h"

struct LotteryDataHubTestAccess {
    LotteryDataHub& hub;
    // Awaited after the store has written a save and before the hub knows
    // it (its road), so a reader can come between.
    std::function<async_core::Task<>(const QString& game_code)>& after_store_write() { return hub.after_store_write_; }
    const DrawRoad& road() const { return hub.road_; }
    // The program has run since `started` (Beijing time text): the draws
    // drawn from then on are judged, as a live program judges its draws.
    async_core::Task<> running_since(QString started) { return hub.running_since_(std::move(started)); }
};

inline LotteryDataHubTestAccess hub_access(LotteryDataHub& hub) { return {hub}; }
