#include "src/application/cloud_sync/cloud_game_sync_adapter.h"

#include "src/application/draws/lottery_data_hub.h"

CloudGameSyncAdapter::CloudGameSyncAdapter(std::shared_ptr<CloudSyncService> service_,
                                           std::shared_ptr<LotteryDataHub> lottery_hub_)
    : service(std::move(service_)), lottery_hub(std::move(lottery_hub_)) {}

GameSyncResult CloudGameSyncAdapter::to_game_result(const CloudSyncResult& result) {
    return GameSyncResult{.success = result.success,
                          .count = result.count,
                          .game_code = result.game_code,
                          .error = result.error,
                          .cancelled = result.cancelled};
}

async_core::Task<> CloudGameSyncAdapter::_drop_cached_draws(QString game_code, int saved) {
    if (lottery_hub && saved > 0) co_await lottery_hub->_clear_cache(std::move(game_code));
}

async_core::Task<GameSyncResult> CloudGameSyncAdapter::sync_game_all(QString game_code) {
    const CloudSyncResult result = co_await service->sync_game_all(std::move(game_code));
    co_await _drop_cached_draws(result.game_code, result.count);
    co_return to_game_result(result);
}

async_core::Task<GameSyncResults> CloudGameSyncAdapter::sync_all_games(QStringList game_codes) {
    const CloudSyncResults results = co_await service->sync_all_games(std::move(game_codes));
    GameSyncResults out;
    for (const auto& [code, result] : results) {
        co_await _drop_cached_draws(code, result.count);
        out.insert_or_assign(code, to_game_result(result));
    }
    co_return out;
}
