/*
 * Turns usable game schedules into replaceable timed jobs and takes them through start, stop and
 * shutdown. Adding a game stores its configuration, builds a cron or interval trigger and hands
 * the job scheduler a function that begins one run; that run later looks the configuration up
 * again by game code. Task handles of work in flight are kept in shared containers, which stop()
 * walks to cancel them. Games may be added before or after start(): whichever of the two calls
 * comes second launches the start-up synchronisation.
 */
#include "src/application/auto_lottery/lottery_scheduler.h"

#include "src/core/signals/signal_bus.h"
#include "src/core/utils/source_clock.h"

#include "src/application/auto_lottery/cron_trigger.h"
#include "src/application/auto_lottery/interval_trigger.h"
#include "src/application/auto_lottery/schedule_config.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/sync.h"

#include <algorithm>

namespace {
const Logger kLog = get_logger("src.application.auto_lottery.lottery_scheduler");

// Adding, removing and looking up a job must build the same id, or a game's job could no longer be
// replaced or found.
QString job_id(const QString& game_code) { return QStringLiteral("lottery_sync_") + game_code; }
}  // namespace

// on_source_clock_ is declared before scheduler, so it tests `clock` before that is moved away;
// swapping the two members would break the test.
LotteryScheduler::LotteryScheduler(std::shared_ptr<LotteryDataHub> lottery_hub, JobScheduler::Clock clock)
    : lottery_hub(std::move(lottery_hub)),
      on_source_clock_(!clock),
      // The draws come on the source's clock: so do the runs that poll for them.
      scheduler(clock ? std::move(clock) : JobScheduler::Clock([] { return source_clock().now(); })) {
    kLog.info("彩票开奖调度器初始化");
    // The lambda holds `this` and the connection has no context object to end it, hence the handle
    // kept for the destructor.
    clock_moved_ = QObject::connect(&signalBus(), &SignalBus::draw_clock_moved, [this] { scheduler.clock_moved(); });
}

LotteryScheduler::~LotteryScheduler() {
    QObject::disconnect(clock_moved_);
    *alive_ = false;
}

// ------------------------------------------------------------------ registration

void LotteryScheduler::add_game(const QString& game_code, const ConfigValue& game_config) {
    const ConfigValue* schedule = game_config.find("lottery_schedule");
    if (!schedule) {
        kLog.warning("游戏 " + game_code + " 没有 lottery_schedule 配置");
        return;
    }
    if (!schedule->is_map()) {
        // One game's unusable entry must not keep the others from being scheduled.
        kLog.error("游戏 " + game_code +
                   " 的 lottery_schedule 配置无效: " + QString::fromStdString(py_repr(*schedule)));
        return;
    }
    if (!schedule_config::flag(*schedule, "enabled", true)) {
        kLog.info("游戏 " + game_code + " 的开奖调度未启用");
        return;
    }
    // Stored before the job is added, because a run fails when it finds no entry for its game.
    game_configs.insert_or_assign(game_code, game_config);

    const QString type = schedule_config::text(*schedule, "schedule_type", QStringLiteral("cron_like"));
    if (type == QStringLiteral("cron_like")) {
        _add_cron_schedule(game_code, *schedule);
    } else if (type == QStringLiteral("fixed_interval")) {
        _add_interval_schedule(game_code, *schedule);
    } else {
        kLog.error("不支持的调度类型: " + type);
        return;
    }
    // Before start() nothing is launched here, since start() goes through every stored game
    // itself.
    if (scheduler.running()) _schedule_startup_initial_sync(game_code);
}

void LotteryScheduler::_add_cron_schedule(const QString& game_code, const ConfigValue& schedule_config) {
    const QString expression = schedule_config::text(schedule_config, "cron_expression", QStringLiteral("0 * * * * *"));
    const std::optional<QStringList> fields = CronTrigger::split_fields(expression);
    if (!fields) {
        kLog.error("无效的 cron 表达式: " + expression + ", 游戏: " + game_code);
        return;
    }
    std::shared_ptr<const Trigger> trigger;
    try {
        trigger = std::make_shared<const CronTrigger>(CronTrigger::from_fields(
            (*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3], (*fields)[4], (*fields)[5]));
    } catch (const std::exception& e) {
        // CronError names the field; anything else the trigger throws is refused the same way.
        kLog.error("无效的 cron 表达式: " + expression + ", 游戏: " + game_code + ", 错误: " + e.what());
        return;
    }
    // Adding a game again swaps its job instead of throwing ConflictingIdError. With the 30 s
    // grace, a run that begins 20 s late still happens and one 31 s late is skipped.
    scheduler.add_job(
        job_id(game_code), [this, game_code] { return _trigger_lottery_sync(game_code); }, trigger,
        /*replace_existing=*/true, kCronMisfireGrace);
    kLog.info("添加 cron 调度: " + game_code + ", 表达式: " + expression);
}

void LotteryScheduler::_add_interval_schedule(const QString& game_code, const ConfigValue& schedule_config) {
    const ConfigValue* value = schedule_config.find("interval_seconds");
    // Text for the log only: a missing or null interval shows as 60, the same default the trigger
    // gets.
    const QString shown = value && !value->is_null() ? QString::fromStdString(py_str(*value)) : QStringLiteral("60");
    std::shared_ptr<const Trigger> trigger;
    try {
        // Thrown into the handler below, so a value of the wrong type is logged and refused like
        // an interval the trigger rejects.
        if (value && !value->is_null() && !value->is_number()) throw std::invalid_argument("间隔必须是数字");
        trigger = std::make_shared<const IntervalTrigger>(
            schedule_config::number(schedule_config, "interval_seconds", 60), scheduler.now());
    } catch (const std::invalid_argument& e) {
        kLog.error("无效的调度间隔: " + game_code + ", 间隔: " + shown + ", 错误: " + e.what());
        return;
    }
    scheduler.add_job(
        job_id(game_code), [this, game_code] { return _trigger_lottery_sync(game_code); }, trigger,
        /*replace_existing=*/true);
    kLog.info("添加间隔调度: " + game_code + ", 间隔: " + shown + "秒");
}

// ------------------------------------------------------------------ lifecycle

void LotteryScheduler::start() {
    // Cleared even when already running: while it is set, new runs return at once and polling
    // loops end.
    _stopping = false;
    if (scheduler.running()) return;
    scheduler.start();
    for (const QString& game_code : game_configs.keys()) _schedule_startup_initial_sync(game_code);
    kLog.info("开奖调度器已启动");
}

void LotteryScheduler::stop() {
    // Set before the cancels, so a run that has not begun yet returns without doing work.
    _stopping = true;
    if (scheduler.running()) {
        try {
            scheduler.shutdown();
        } catch (const SchedulerNotRunningError&) {
            // Already down: nothing to stop.
        }
        kLog.info("开奖调度器已停止");
    }
    // Walks a copy, because a run that ends takes its own handle out of _running_tasks.
    for (const auto& task : std::vector<async_core::TaskHandle>(_running_tasks))
        if (!task.done()) task.cancel();
    for (const auto& [code, task] : _startup_sync_tasks)
        if (!task.done()) task.cancel();
    _startup_sync_tasks.clear();
}

async_core::Task<> LotteryScheduler::shutdown() {
    stop();
    // Gives cancelled tasks a turn to end and drop their handles before the rest are collected.
    co_await async_core::yield_now();
    std::vector<async_core::TaskHandle> pending;
    for (const auto& task : _running_tasks)
        if (!task.done()) pending.push_back(task);
    for (const auto& [code, task] : _startup_sync_tasks)
        if (!task.done() && std::find(pending.begin(), pending.end(), task) == pending.end()) pending.push_back(task);
    if (!pending.empty()) co_await async_core::when_all_settled(std::move(pending));
    _running_tasks.clear();
    _startup_sync_tasks.clear();
}

void LotteryScheduler::remove_game(const QString& game_code) {
    try {
        scheduler.remove_job(job_id(game_code));
        kLog.info("移除游戏调度: " + game_code);
    } catch (const std::exception& e) {
        // A game can have a configuration but no job, for example after a refused cron expression;
        // the failure is only logged so the clean-up below still happens.
        kLog.warning("移除游戏调度失败: " + game_code + ", 错误: " + e.what());
    }
    game_configs.erase(game_code);
    // If the game is added again later, its initial synchronisation is due again.
    _initialized_games.erase(game_code);
    if (const async_core::TaskHandle* task = _startup_sync_tasks.find(game_code)) {
        if (!task->done()) task->cancel();
        _startup_sync_tasks.erase(game_code);
    }
}

// Empty both when the game has no job and when its job has no next fire time.
std::optional<QDateTime> LotteryScheduler::get_next_run_time(const QString& game_code) const {
    const std::optional<JobScheduler::JobInfo> job = scheduler.get_job(job_id(game_code));
    if (!job) return std::nullopt;
    return job->next_run_time;
}

// Called by a run as it ends; a handle already gone, as after shutdown() cleared the list, is
// ignored.
void LotteryScheduler::forget_task(const async_core::TaskHandle& task) {
    const auto it = std::find(_running_tasks.begin(), _running_tasks.end(), task);
    if (it != _running_tasks.end()) _running_tasks.erase(it);
}
