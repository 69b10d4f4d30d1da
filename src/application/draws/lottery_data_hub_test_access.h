#pragma once

// What tests and benchmarks may reach inside the draw data hub, and only they.

#include "src/application/draws/lottery_data_hub.h"

struct LotteryDataHubTestAccess {
    LotteryDataHub& hub;
    // Awaited after the store has written a save and before the hub knows
    // it (its road), so a reader can come between.
    std::function<async_core::Task<>(const QString& game_code)>& after_store_write() { return hub.after_store_write_; }
    const DrawRoad& road() const { return hub.road_; }
    async_core::Task<int> save_api_data(QString game_code, QList<LotteryData> draws, bool emit_signals = true) {
        return hub.save_api_data(std::move(game_code), std::move(draws), emit_signals);
    }
    async_core::Task<> keep_alive() { return hub.keep_alive(); }
    LotteryDataHub::SubscriptionId subscribe(LotteryDataHub::Subscriber callback) {
        return hub.subscribe(std::move(callback));
    }
    void unsubscribe(LotteryDataHub::SubscriptionId id) { hub.unsubscribe(id); }
    async_core::Task<QList<LotteryData>> get_range(QString game_code, QString start_period, QString end_period) {
        return hub.get_range(std::move(game_code), std::move(start_period), std::move(end_period));
    }
    async_core::Task<QList<LotteryData>> get_since_open_time(QString game_code, QString start_time) {
        return hub.get_since_open_time(std::move(game_code), std::move(start_time));
    }
    DrawBatchStream iter_since_open_time_batches(QString game_code, QString start_time,
                                                 std::optional<QString> end_time = std::nullopt,
                                                 int batch_size = 1000) {
        return hub.iter_since_open_time_batches(std::move(game_code), std::move(start_time), std::move(end_time),
                                                batch_size);
    }
    const std::optional<QString>& api_key() const { return hub.api_key(); }
    static QString latest_cache_key(const QString& game_code, int limit, int offset) {
        return LotteryDataHub::latest_cache_key(game_code, limit, offset);
    }
    // The program has run since `started` (Beijing time text): the draws
    // drawn from then on are judged, as a live program judges its draws.
    async_core::Task<> running_since(QString started) { return hub.running_since_(std::move(started)); }
};

inline LotteryDataHubTestAccess hub_access(LotteryDataHub& hub) { return {hub}; }
