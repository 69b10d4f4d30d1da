#pragma once

// 彩票开奖调度器: one timed job per scheduled game ("lottery_sync_" + game
// code) on the GUI thread's event loop. Each run polls the draw-data API
// until the game's new draw is there and saves it through the draw-data hub,
// which announces it; when the scheduler starts, every game is first
// synchronised once, silently: its newest draws back to the newest stored one
// (100 at least), so a program that was off for a while has its history whole.
//
// Lifecycle: add_game … start … (stop / start) … await shutdown(). The owner
// awaits shutdown() before it destroys the scheduler: tasks still in flight
// refer to it.

#include "src/application/auto_lottery/job_scheduler.h"
#include "src/core/records/lottery_models.h"
#include "src/core/utils/config_value.h"
#include "src/core/utils/ordered_map.h"
#include "src/infrastructure/async_core/task.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class LotteryDataHub;

class LotteryScheduler {
public:
    // Draws fetched at least by the one-time initial synchronisation of a game
    // (more when the gap since the newest stored draw is longer).
    static constexpr int kInitialSyncCount = 100;
    // Draws asked for by every poll and by the direct synchronisation.
    static constexpr int kPollCount = 5;
    // Lateness tolerance of the cron jobs, in seconds (interval jobs keep the scheduler's 1 s).
    static constexpr double kCronMisfireGrace = 30.0;

    // `clock` is the local wall clock of the jobs and of polling; empty means the program clock.
    explicit LotteryScheduler(std::shared_ptr<LotteryDataHub> lottery_hub, JobScheduler::Clock clock = {});
    ~LotteryScheduler();
    LotteryScheduler(const LotteryScheduler&) = delete;
    LotteryScheduler& operator=(const LotteryScheduler&) = delete;

    // Registers (or replaces) the game's job from its `lottery_schedule`; a
    // schedule that cannot be used is logged for this game only, never thrown.
    void add_game(const QString& game_code, const ConfigValue& game_config);
    void start();
    // Stops the jobs and asks every run and start-up synchronisation in flight to cancel.
    void stop();
    // stop(), then waits until every task in flight has ended.
    async_core::Task<> shutdown();
    void remove_game(const QString& game_code);
    std::optional<QDateTime> get_next_run_time(const QString& game_code) const;
    // Waits while the game's start-up synchronisation runs (a cancel ends the
    // wait, never the synchronisation); whether the game's initial
    // synchronisation has run, so that its newest draws are stored.
    async_core::Task<bool> wait_for_startup_sync(QString game_code);

    std::shared_ptr<LotteryDataHub> lottery_hub;
    // Unless a clock was given: the scheduler runs on the draw source's clock.
    const bool on_source_clock_;
    JobScheduler scheduler;
    // Game code -> the game's whole configuration entry, in order of registration.
    OrderedMap<QString, ConfigValue> game_configs;
    std::vector<async_core::TaskHandle> _running_tasks;
    OrderedMap<QString, async_core::TaskHandle> _startup_sync_tasks;
    // Games whose initial synchronisation stored draws (or found them stored):
    // the poll of a game not among them runs it first.
    std::set<QString> _initialized_games;
    bool _stopping = false;
    // Told the game's code when an initial synchronisation stored draws without
    // announcing them, so that what counts the draws can catch up on them.
    std::function<void(const QString& game_code)> on_initial_sync_stored;

    // ---- registration ----
    void _add_cron_schedule(const QString& game_code, const ConfigValue& schedule_config);
    void _add_interval_schedule(const QString& game_code, const ConfigValue& schedule_config);

    // ---- one run of a game's job ----
    async_core::Task<> _trigger_lottery_sync(QString game_code);
    // The newest stored period (the store, not the cache); none when there is none or the read failed.
    async_core::Task<std::optional<QString>> _get_latest_period(QString game_code);
    async_core::Task<> _direct_sync(QString game_code);
    // Whether `draw` (an answer's top) gives other numbers for a stored draw saved before its time.
    async_core::Task<bool> _corrects_early_draw(QString game_code, LotteryData draw);
    async_core::Task<> _polling_sync(QString game_code, double tolerance_seconds, bool validate_block_time,
                                     double polling_interval, double polling_timeout,
                                     std::optional<QString> base_period_override = std::nullopt,
                                     bool use_base_period_override = false);
    // Whether `current_period` is newer than `base_period`: as numbers when
    // both are whole decimal numbers, else as text by character code.
    static bool _is_new_period(const std::optional<QString>& current_period, const std::optional<QString>& base_period);
    // The initial synchronisation of a game whose history is missing
    // (LotteryDataHub::history_missing), once more: the game's polls try it
    // ever more seldom, and always before saving a draw.
    async_core::Task<> _retry_missing_history(QString game_code);
    // Saves and announces an accepted answer; false (logged, `sync_failed`
    // emitted) when that failed.
    async_core::Task<bool> _save_verified_data(QString game_code, QList<LotteryData> api_data);

    // ---- start-up synchronisation ----
    void _schedule_startup_initial_sync(const QString& game_code);
    async_core::Task<> _startup_initial_sync(QString game_code);
    void _on_startup_sync_done(const QString& game_code, const async_core::TaskHandle& task);
    // Whether draws were stored: until then the game counts as not started,
    // and its polls try again first.
    async_core::Task<bool> _initial_sync(QString game_code, bool emit_signals = false);

private:
    void forget_task(const async_core::TaskHandle& task);
    QMetaObject::Connection clock_moved_;
    // Callbacks that may outlive the scheduler check this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
