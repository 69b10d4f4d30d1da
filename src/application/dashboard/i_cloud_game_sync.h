#pragma once

// What the dashboard needs of the cloud sync service: downloading the missing
// periods of one game, or of several games in turn. The cloud sync service
// implements it; the dashboard knows only this.

#include "src/core/utils/ordered_map.h"

#include <QString>
#include <QStringList>

#include "src/infrastructure/async_core/coro.h"

#include <optional>

// The outcome of synchronising one game.
struct GameSyncResult {
    bool success = false;
    int count = 0;  // draws saved
    QString game_code;
    std::optional<QString> error;  // set only when the synchronisation failed with an error
    bool cancelled = false;        // the user stopped it

    bool operator==(const GameSyncResult&) const = default;
};

// game code -> its result, in the order the games were first listed
using GameSyncResults = OrderedMap<QString, GameSyncResult>;

class ICloudGameSync {
public:
    virtual ~ICloudGameSync() = default;

    // Downloads the game's missing periods (one cloud synchronisation at a time).
    virtual async_core::Task<GameSyncResult> sync_game_all(QString game_code) = 0;
    // Each listed game in turn (the service's default games for an empty list),
    // with progress on the signal bus; a cancel ends the run early. Errors
    // reach the caller.
    virtual async_core::Task<GameSyncResults> sync_all_games(QStringList game_codes) = 0;
};
