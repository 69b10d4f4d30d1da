#pragma once

// 仪表盘服务: what the dashboard page shows about the draw store (game list,
// a game's summary, its newest draw, the stored omission statistics of one
// position) and the page's normal and cloud synchronisations, passed on to the
// draw-data hub and the cloud sync service. Keeps nothing of its own; every
// failure of a collaborator becomes a neutral result, logged.

#include "src/application/dashboard/i_cloud_game_sync.h"
#include "src/core/records/lottery_models.h"

#include <QString>
#include <QStringList>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>
#include <vector>

class LotteryDataHub;
class LotteryRepository;
class PatternDataHub;

// A game's summary for the dashboard.
struct DashboardData {
    QString game_code;
    std::optional<LotteryData> latest_lottery;  // the newest stored draw
    int total_count = 0;                        // stored draws of the game
    int today_sync_count = 0;                   // of them, drawn today (Beijing date)
    QString sync_status;                        // "normal", or "error" when reading failed
    std::optional<QString> last_update_time;    // local ISO time of the answer; unset on failure
    std::optional<QString> error;               // set only on failure

    bool operator==(const DashboardData&) const = default;
};

// The newest draw of a game with its digits.
struct LatestLotteryInfo {
    QString period;
    QString numbers;
    std::vector<int> numbers_list;
    QString open_time;
    QString game_code;

    bool operator==(const LatestLotteryInfo&) const = default;
};

// One stored omission statistic, copied from its record (without the id).
struct OmissionStatsRow {
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    std::optional<qint64> omission;
    std::optional<qint64> max_omission;
    std::optional<double> avg_omission;
    std::optional<qint64> appear_count;
    std::optional<QString> last_period;

    bool operator==(const OmissionStatsRow&) const = default;
};

class DashboardService {
public:
    // Without a cloud sync service the cloud operations answer "云端同步服务未初始化".
    DashboardService(std::shared_ptr<LotteryDataHub> lottery_hub, std::shared_ptr<PatternDataHub> pattern_hub,
                     std::shared_ptr<LotteryRepository> lottery_repository,
                     std::shared_ptr<ICloudGameSync> cloud_sync_service = nullptr);

    // Codes of the games with stored draws, ascending; none when the store
    // could not be read (a page must not show that as "no games").
    async_core::Task<std::optional<QStringList>> get_game_list();
    // Two store requests: the newest draw (possibly cached) and one count query.
    async_core::Task<DashboardData> get_dashboard_data(QString game_code);
    // None for a game without draws and on failure.
    async_core::Task<std::optional<LatestLotteryInfo>> get_latest_lottery_info(QString game_code);
    // The first `limit` stored statistics of the position, by pattern type then value (text order).
    async_core::Task<std::vector<OmissionStatsRow>> get_omission_stats(QString game_code,
                                                                       QString position = QStringLiteral("万位"),
                                                                       int limit = 100);
    // Success when the hub saved at least one draw.
    async_core::Task<GameSyncResult> sync_game(QString game_code, int count = 10);
    // One game after another; a failing game never stops the others.
    async_core::Task<GameSyncResults> sync_all_games(QStringList game_codes, int count = 10);
    // The cloud sync service's own result.
    async_core::Task<GameSyncResult> cloud_sync_game(QString game_code);
    async_core::Task<GameSyncResults> cloud_sync_all_games(QStringList game_codes);

    const std::shared_ptr<LotteryDataHub> lottery_hub;
    const std::shared_ptr<PatternDataHub> pattern_hub;
    const std::shared_ptr<LotteryRepository> lottery_repository;
    const std::shared_ptr<ICloudGameSync> cloud_sync_service;
};
