#pragma once

// Hands the cloud sync service to the dashboard: the dashboard's view of a
// game's result (success, count, error, cancelled) taken from the service's
// own. The service stores draws behind the draw-data hub's back, so the
// hub's cached latest-draw lists of every game that gained draws are dropped
// after a run; readers then see the new draws at once.

#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/application/dashboard/i_cloud_game_sync.h"

#include <memory>

class LotteryDataHub;

class CloudGameSyncAdapter : public ICloudGameSync {
public:
    // `lottery_hub` may be none (nothing cached to drop).
    explicit CloudGameSyncAdapter(std::shared_ptr<CloudSyncService> service,
                                  std::shared_ptr<LotteryDataHub> lottery_hub = nullptr);

    async_core::Task<GameSyncResult> sync_game_all(QString game_code) override;
    async_core::Task<GameSyncResults> sync_all_games(QStringList game_codes) override;

    static GameSyncResult to_game_result(const CloudSyncResult& result);

    const std::shared_ptr<CloudSyncService> service;
    const std::shared_ptr<LotteryDataHub> lottery_hub;

private:
    async_core::Task<> _drop_cached_draws(QString game_code, int saved);
};
