/*
 * Answers the dashboard page by awaiting the draw and pattern hubs, the repository or the optional
 * cloud sync, then copying what they return into plain result structs. The coroutines turn a
 * std::exception into a logged neutral result at this boundary, so the page reads failure from the
 * value it gets. They use the service's members after resuming, so the service must outlive its
 * running tasks.
 */
#include "src/application/dashboard/dashboard_service.h"

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/iso_time.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"

#include <algorithm>
#include <exception>

namespace {
const Logger kLog = get_logger("src.application.dashboard.dashboard_service");

const QString kNoCloudSync = QStringLiteral("云端同步服务未初始化");

// Leaves `cancelled` at false, so a failure is not taken for a stop by the user.
GameSyncResult failed(const QString& game_code, std::optional<QString> error) {
    return GameSyncResult{.success = false, .count = 0, .game_code = game_code, .error = std::move(error)};
}

// Gives every listed game the same error; a code listed twice gets one entry, and an empty list an
// empty map.
GameSyncResults failed_for_each(const QStringList& game_codes, const QString& error) {
    GameSyncResults results;
    for (const QString& code : game_codes) results.insert_or_assign(code, failed(code, error));
    return results;
}
}  // namespace

DashboardService::DashboardService(std::shared_ptr<LotteryDataHub> lottery_hub,
                                   std::shared_ptr<PatternDataHub> pattern_hub,
                                   std::shared_ptr<LotteryRepository> lottery_repository,
                                   std::shared_ptr<ICloudGameSync> cloud_sync_service)
    : lottery_hub(std::move(lottery_hub)),
      pattern_hub(std::move(pattern_hub)),
      lottery_repository(std::move(lottery_repository)),
      cloud_sync_service(std::move(cloud_sync_service)) {
    kLog.info("仪表盘服务初始化");
}

async_core::Task<std::optional<QStringList>> DashboardService::get_game_list() {
    try {
        QStringList codes = co_await lottery_repository->get_all_game_codes();
        kLog.debug("获取游戏列表: " + QString::number(codes.size()) + "个游戏");
        co_return codes;
    } catch (const std::exception& e) {
        kLog.exception("获取游戏列表失败: " + std::string(e.what()));
    }
    // Reached only after a caught failure; a store without games returns an empty list above
    // instead.
    co_return std::nullopt;
}

async_core::Task<DashboardData> DashboardService::get_dashboard_data(QString game_code) {
    try {
        std::optional<LotteryData> latest = co_await lottery_hub->newest_draw(game_code, LotteryDataHub::CacheUse::Use);
        // Draw times are Beijing time: today is the draws' date, whatever the machine's zone.
        const QString today = beijing_time::today().toString(Qt::ISODate);
        // Runs after the newest draw was read, so a draw saved between the two awaits can be
        // counted here and yet not be the one shown.
        const LotteryRepository::DrawCounts counts =
            co_await lottery_repository->count_total_and_on_date(game_code, today);
        // A game without draws is still "normal", with no latest draw; the update time is the
        // machine's local time, unlike the Beijing date used for counting.
        DashboardData data{
            .game_code = game_code,
            .latest_lottery = std::move(latest),
            .total_count = counts.total,
            .today_sync_count = counts.on_date,
            .sync_status = QStringLiteral("normal"),
            .last_update_time = iso_local_text(app_clock::now()),
        };
        kLog.debug("获取仪表盘数据: " + game_code + ", 总数: " + QString::number(counts.total));
        co_return data;
    } catch (const std::exception& e) {
        kLog.exception("获取仪表盘数据失败: " + game_code + ", 错误: " + QString::fromStdString(e.what()));
        // A failed count also discards the draw already read: the totals stay 0, so only the
        // status and error tell this from an empty game.
        co_return DashboardData{
            .game_code = game_code, .sync_status = QStringLiteral("error"), .error = QString::fromStdString(e.what())};
    }
}

async_core::Task<std::optional<LatestLotteryInfo>> DashboardService::get_latest_lottery_info(QString game_code) {
    try {
        const std::optional<LotteryData> latest =
            co_await lottery_hub->newest_draw(game_code, LotteryDataHub::CacheUse::Use);
        if (!latest) co_return std::nullopt;
        const LotteryData& draw = *latest;
        // Filled by position: four of the five fields are QString, so a changed order in the
        // struct would still compile and mix them up.
        co_return LatestLotteryInfo{draw.period, draw.numbers, draw.get_numbers_list(), draw.open_time, draw.game_code};
    } catch (const std::exception& e) {
        kLog.exception("获取最新开奖信息失败: " + game_code + ", 错误: " + QString::fromStdString(e.what()));
    }
    co_return std::nullopt;
}

async_core::Task<std::vector<OmissionStatsRow>> DashboardService::get_omission_stats(QString game_code,
                                                                                     QString position, int limit) {
    try {
        const std::vector<PatternData> patterns = co_await pattern_hub->get_patterns(game_code, position);
        // The position's statistics are all read first and cut here. With 37 patterns a limit of
        // 100 keeps 37; a limit of -5 becomes 0, where a bare cast to size_t would give a huge
        // number and keep everything.
        const size_t kept = std::min(patterns.size(), static_cast<size_t>(std::max(limit, 0)));
        std::vector<OmissionStatsRow> rows;
        rows.reserve(kept);
        for (size_t i = 0; i < kept; ++i) {
            const PatternData& p = patterns[i];
            // Also by position, with neighbours of the same type such as omission and
            // max_omission, so keep this in step with the struct.
            rows.push_back(OmissionStatsRow{p.game_code, p.position, p.pattern_type, p.pattern_value, p.omission,
                                            p.max_omission, p.avg_omission, p.appear_count, p.last_period});
        }
        kLog.debug("获取遗漏统计: " + game_code + " " + position + ", 数量: " + QString::number(rows.size()));
        co_return rows;
    } catch (const std::exception& e) {
        kLog.exception("获取遗漏统计失败: " + game_code + " " + position +
                       ", 错误: " + QString::fromStdString(e.what()));
    }
    co_return std::vector<OmissionStatsRow>{};
}

async_core::Task<GameSyncResult> DashboardService::sync_game(QString game_code, int count) {
    try {
        const int saved = co_await lottery_hub->sync_game(game_code, count);
        // Saving nothing gives success false with no error set, which tells "no new draws" from a
        // failure.
        co_return GameSyncResult{.success = saved > 0, .count = saved, .game_code = game_code};
    } catch (const std::exception& e) {
        kLog.exception("同步游戏数据失败: " + game_code + ", 错误: " + QString::fromStdString(e.what()));
        co_return failed(game_code, QString::fromStdString(e.what()));
    }
}

async_core::Task<GameSyncResults> DashboardService::sync_all_games(QStringList game_codes, int count) {
    GameSyncResults results;
    // Goes on after a failing game because sync_game turns its exception into a result. A code
    // listed twice is synchronised twice and keeps the later result.
    for (const QString& code : game_codes) results.insert_or_assign(code, co_await sync_game(code, count));
    // Counts games that saved something: three games saving 5, 0 and 2 draws are logged as 2/3.
    const auto succeeded =
        std::count_if(results.begin(), results.end(), [](const auto& r) { return r.second.success; });
    kLog.info("批量同步完成: 成功 " + QString::number(succeeded) + "/" + QString::number(game_codes.size()));
    co_return results;
}

async_core::Task<GameSyncResult> DashboardService::cloud_sync_game(QString game_code) {
    if (!cloud_sync_service) co_return failed(game_code, kNoCloudSync);
    try {
        // Awaited inside the try so that an exception thrown while the sync runs is caught here; a
        // cancelled result passes through unchanged.
        co_return co_await cloud_sync_service->sync_game_all(game_code);
    } catch (const std::exception& e) {
        kLog.exception("云端同步失败: " + game_code + ", 错误: " + QString::fromStdString(e.what()));
        co_return failed(game_code, QString::fromStdString(e.what()));
    }
}

async_core::Task<GameSyncResults> DashboardService::cloud_sync_all_games(QStringList game_codes) {
    if (!cloud_sync_service) co_return failed_for_each(game_codes, kNoCloudSync);
    try {
        // The list is passed without std::move because the handler below still needs it. An
        // exception loses the results of games already finished, and each listed game is then
        // reported as failed.
        co_return co_await cloud_sync_service->sync_all_games(game_codes);
    } catch (const std::exception& e) {
        kLog.exception("云端批量同步失败, 错误: " + std::string(e.what()));
        co_return failed_for_each(game_codes, QString::fromStdString(e.what()));
    }
}
