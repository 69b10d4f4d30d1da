#pragma once

// 游戏数据服务: the configured games for every page's game selector, and a
// thin access to one game's stored draws for the draw-data page, passed on to
// the draw-data hub.

#include "src/core/utils/config_value.h"

#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>
#include <vector>

class LotteryDataHub;

// One configured game.
struct GameEntry {
    QString game_code;
    QString game_name;  // the entry's `name`, else the code

    bool operator==(const GameEntry&) const = default;
};

// One stored draw as the draw-data page lists it.
struct GameDrawRow {
    QString period;
    QString numbers;
    QString open_time;
    QString game_code;

    bool operator==(const GameDrawRow&) const = default;
};

class GameDataService {
public:
    // `config`: the whole configuration mapping; none counts as empty.
    explicit GameDataService(std::shared_ptr<LotteryDataHub> lottery_hub,
                             std::shared_ptr<const ConfigValue> config = nullptr);

    // The games under `games`, in file order, disabled ones included; an entry
    // that is no mapping is skipped (logged). Throws std::invalid_argument when
    // `games` is present but no mapping.
    std::vector<GameEntry> get_available_games() const;
    // Newest first, always read from the store (never from the hub's cache).
    // The two reads answer none when the store could not be read, so that a
    // page does not show a failed read as "no draws".
    async_core::Task<std::optional<std::vector<GameDrawRow>>> get_game_data(QString game_code, int limit = 20,
                                                                            int offset = 0);
    async_core::Task<std::optional<int>> get_total_count(QString game_code);
    // True when at least one draw was saved.
    async_core::Task<bool> sync_game_data(QString game_code, int limit = 100);
    async_core::Task<std::optional<QString>> get_latest_period(QString game_code);

    const std::shared_ptr<LotteryDataHub> lottery_hub;
    const std::shared_ptr<const ConfigValue> config;
};
