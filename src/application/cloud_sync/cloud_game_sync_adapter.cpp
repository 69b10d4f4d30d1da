/*
 * Forwards the dashboard's sync requests to the cloud sync service and, once the awaited run ends,
 * converts its outcome to the dashboard's types.
 */
#include "src/application/cloud_sync/cloud_game_sync_adapter.h"

CloudGameSyncAdapter::CloudGameSyncAdapter(std::shared_ptr<CloudSyncService> service_) : service(std::move(service_)) {}

// Skipped records, failed segments and holes are not carried over: success may still mean some
// segments failed.
GameSyncResult CloudGameSyncAdapter::to_game_result(const CloudSyncResult& result) {
    return GameSyncResult{.success = result.success,
                          .count = result.count,
                          .game_code = result.game_code,
                          .error = result.error,
                          .cancelled = result.cancelled};
}

async_core::Task<GameSyncResult> CloudGameSyncAdapter::sync_game_all(QString game_code) {
    const CloudSyncResult result = co_await service->sync_game_all(std::move(game_code));
    co_return to_game_result(result);
}

// An empty list makes the service sync its default games; after a cancel, games not yet reached
// have no entry.
async_core::Task<GameSyncResults> CloudGameSyncAdapter::sync_all_games(QStringList game_codes) {
    const CloudSyncResults results = co_await service->sync_all_games(std::move(game_codes));
    GameSyncResults out;
    for (const auto& [code, result] : results) out.insert_or_assign(code, to_game_result(result));
    co_return out;
}
