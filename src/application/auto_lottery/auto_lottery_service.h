#pragma once

// 自动开奖服务: reads the `games` section of the configuration, hands every
// enabled game to the lottery scheduler, starts it, and keeps the list of
// enabled games for the auto-draw page.

#include "src/application/auto_lottery/lottery_scheduler.h"
#include "src/core/utils/config_value.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>

class LotteryDataHub;

// What get_game_status reports about one game.
struct GameScheduleStatus {
    QString game_code;
    bool enabled = false;
    // ISO 8601 with the zone offset; none without a job or next run.
    std::optional<QString> next_run_time;
    bool has_schedule = false;

    // game_code, enabled, next_run_time (null when none), has_schedule.
    QVariantMap to_variant_map() const;
};

class AutoLotteryService {
public:
    // `config` is the whole configuration (shared with the container); none counts as empty.
    explicit AutoLotteryService(std::shared_ptr<LotteryDataHub> lottery_hub,
                                std::shared_ptr<const ConfigValue> config = nullptr, JobScheduler::Clock clock = {});

    // Schedules every enabled entry of `games` in file order and starts the
    // scheduler. A missing or empty section only logs a warning. A `games`
    // value that is not a mapping throws.
    void start_from_config();
    // Simple mode: every code on one fixed interval, one direct sync per run.
    void start(const QStringList& game_codes, int interval_seconds = 60);
    void stop();
    async_core::Task<> shutdown();
    void add_game(const QString& game_code, const ConfigValue& game_config);
    void remove_game(const QString& game_code);
    std::optional<QDateTime> get_next_run_time(const QString& game_code) const;
    // A copy, in the order the games were enabled.
    QStringList get_enabled_games() const;
    // Whether the scheduler is running its jobs now.
    bool is_running() const;
    GameScheduleStatus get_game_status(const QString& game_code) const;

    const std::shared_ptr<LotteryDataHub> lottery_hub;
    const std::shared_ptr<const ConfigValue> config;
    const std::unique_ptr<LotteryScheduler> scheduler;
    QStringList enabled_games;
};
