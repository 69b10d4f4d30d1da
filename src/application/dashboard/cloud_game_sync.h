#pragma once

// The cloud sync service as the dashboard sees it: its per-game results
// reduced to what a synchronisation result tells (success, count, game,
// error, cancelled).

#include "src/application/dashboard/i_cloud_game_sync.h"

#include <memory>

class CloudSyncService;

class CloudGameSync : public ICloudGameSync {
public:
    explicit CloudGameSync(std::shared_ptr<CloudSyncService> cloud_sync_service);

    async_core::Task<GameSyncResult> sync_game_all(QString game_code) override;
    // An empty list asks for the service's default games.
    async_core::Task<GameSyncResults> sync_all_games(QStringList game_codes) override;

    const std::shared_ptr<CloudSyncService> cloud_sync_service;
};
