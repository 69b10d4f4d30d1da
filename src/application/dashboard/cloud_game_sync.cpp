/*
 * Adapts the cloud sync service to the dashboard's interface: requests are forwarded, results cut
 * down to the dashboard's fields, and exceptions left to reach the caller.
 */
#include "src/application/dashboard/cloud_game_sync.h"

#include "src/application/cloud_sync/cloud_sync_service.h"

namespace {
// Skipped records, failed segments and remaining holes are dropped here, so the dashboard learns
// of them only through success, count or error.
GameSyncResult to_game_result(const CloudSyncResult& r) {
    return GameSyncResult{
        .success = r.success, .count = r.count, .game_code = r.game_code, .error = r.error, .cancelled = r.cancelled};
}
}  // namespace

CloudGameSync::CloudGameSync(std::shared_ptr<CloudSyncService> cloud_sync_service)
    : cloud_sync_service(std::move(cloud_sync_service)) {}

async_core::Task<GameSyncResult> CloudGameSync::sync_game_all(QString game_code) {
    co_return to_game_result(co_await cloud_sync_service->sync_game_all(std::move(game_code)));
}

async_core::Task<GameSyncResults> CloudGameSync::sync_all_games(QStringList game_codes) {
    const CloudSyncResults results = co_await cloud_sync_service->sync_all_games(std::move(game_codes));
    GameSyncResults out;
    for (const auto& [code, result] : results) out.insert_or_assign(code, to_game_result(result));
    co_return out;
}
