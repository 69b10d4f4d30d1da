#pragma once

// Hands the cloud sync service to the dashboard: the dashboard's view of a
// game's result (success, count, error, cancelled) taken from the service's
// own. The service saves through the draw-data hub, which drops the cached
// latest-draw lists of a game as it saves, so readers see the new draws at once.

#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/application/dashboard/i_cloud_game_sync.h"

#include <memory>

class CloudGameSyncAdapter : public ICloudGameSync {
public:
    explicit CloudGameSyncAdapter(std::shared_ptr<CloudSyncService> service);

    async_core::Task<GameSyncResult> sync_game_all(QString game_code) override;
    async_core::Task<GameSyncResults> sync_all_games(QStringList game_codes) override;

    static GameSyncResult to_game_result(const CloudSyncResult& result);

    const std::shared_ptr<CloudSyncService> service;
};
