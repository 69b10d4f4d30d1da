#pragma once

// What the draw data page asks of the game data service: the configured games
// and a thin access to one game's stored draws through the draw-data hub.
// Same operations, arguments and neutral results as that service, served here
// from the hub and the configuration, so the page can switch to the service
// by changing only where it takes this object from.

#include "src/core/utils/config_value.h"
#include "src/infrastructure/async_core/coro.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class LotteryDataHub;

class GameDataAccess {
public:
    GameDataAccess(std::shared_ptr<LotteryDataHub> lottery_hub, std::shared_ptr<const ConfigValue> config);

    // {game_code, game_name} per entry of `games`, in file order (disabled
    // games too; an entry that is no mapping is skipped). A `games` value
    // that is no mapping throws.
    QList<QVariantMap> get_available_games() const;
    // {period, numbers, open_time, game_code} per draw, newest first, read
    // from the store (never the hub's cache); empty on failure (logged).
    async_core::Task<QList<QVariantMap>> get_game_data(QString game_code, int limit = 20, int offset = 0);
    // Stored draws of the game; 0 on failure (logged).
    async_core::Task<int> get_total_count(QString game_code);
    // Fetches and saves (and announces) the newest `limit` draws; true when any was saved.
    async_core::Task<bool> sync_game_data(QString game_code, int limit = 100);
    // The newest stored period (the hub's cache may answer); none when there is none or on failure.
    async_core::Task<std::optional<QString>> get_latest_period(QString game_code);

    const std::shared_ptr<LotteryDataHub> lottery_hub;
    const std::shared_ptr<const ConfigValue> config;
};
