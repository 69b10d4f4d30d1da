/*
 * Keeps a list of enabled game codes in step with the games held by a LotteryScheduler.
 * start_from_config() and start() both hand over the game entries first and start the scheduler
 * last, while add_game() and remove_game() change both sides one game at a time. Status queries
 * combine the list with the scheduler's own state. Stopping leaves the list alone, so it tells
 * which games were enabled, not whether they are running.
 */
#include "src/application/auto_lottery/auto_lottery_service.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"

#include <stdexcept>

namespace {
const Logger kLog = get_logger("src.application.auto_lottery.auto_lottery_service");

// The result is never null and is a map, so start_from_config() can call find() on it without a
// check.
std::shared_ptr<const ConfigValue> config_or_empty(std::shared_ptr<const ConfigValue> config) {
    if (config && config->is_map() && config->size() > 0) return config;
    return std::make_shared<const ConfigValue>(ConfigValue::map());
}

QString key_text(const ConfigValue& key) {
    return QString::fromStdString(key.is_string() ? key.as_string() : py_str(key));
}

// The zone offset stays in the text ("2025-01-05T12:01:00+08:00").
QString iso_text(const QDateTime& t) { return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate); }
}  // namespace

QVariantMap GameScheduleStatus::to_variant_map() const {
    QVariantMap map;
    map.insert(QStringLiteral("game_code"), game_code);
    map.insert(QStringLiteral("enabled"), enabled);
    map.insert(QStringLiteral("next_run_time"), next_run_time ? QVariant(*next_run_time) : QVariant());
    map.insert(QStringLiteral("has_schedule"), has_schedule);
    return map;
}

// The scheduler is built from this->lottery_hub because the parameter of the same name has already
// been moved from. This relies on lottery_hub being declared before scheduler in the class.
AutoLotteryService::AutoLotteryService(std::shared_ptr<LotteryDataHub> lottery_hub,
                                       std::shared_ptr<const ConfigValue> config, JobScheduler::Clock clock)
    : lottery_hub(std::move(lottery_hub)),
      config(config_or_empty(std::move(config))),
      scheduler(std::make_unique<LotteryScheduler>(this->lottery_hub, std::move(clock))) {
    kLog.info("自动开奖服务初始化");
}

void AutoLotteryService::start_from_config() {
    const ConfigValue* games = config->find("games");
    // A value that py_truthy rejects ends here with the scheduler not started; the throw below is
    // left for other values that are not a map.
    if (!games || !py_truthy(*games)) {
        kLog.warning("配置中没有找到games配置");
        return;
    }
    if (!games->is_map()) throw std::runtime_error("games 配置必须是映射，实际为: " + py_repr(*games));

    int enabled_count = 0;
    for (const auto& [key, entry] : games->as_map()) {
        if (!entry.is_map()) continue;
        const QString game_code = key_text(key);
        const ConfigValue* enabled = entry.find("enabled");
        // Enabled is the default: a missing or null value keeps the game, and only a present one
        // that is false or fails py_truthy skips it.
        if (enabled && !enabled->is_null() && !(enabled->is_bool() ? enabled->as_bool() : py_truthy(*enabled))) {
            kLog.info("游戏 " + game_code + " 未启用，跳过");
            continue;
        }
        try {
            scheduler->add_game(game_code, entry);
        } catch (const std::exception& e) {
            // One game's schedule never keeps the others from running.
            kLog.error("添加游戏调度失败: " + game_code + ", 错误: " + e.what(), true);
            continue;
        }
        // Reached only when add_game() did not throw, so a failed game is neither listed nor
        // counted.
        enabled_games.append(game_code);
        ++enabled_count;
    }
    scheduler->start();
    kLog.info("自动开奖已启动，共启用 " + QString::number(enabled_count) + " 个游戏");
}

void AutoLotteryService::start(const QStringList& game_codes, int interval_seconds) {
    kLog.warning("使用简单模式启动，建议使用start_from_config()方法");
    enabled_games = game_codes;
    for (const QString& game_code : game_codes) {
        ConfigValue schedule = ConfigValue::map();
        schedule.set("schedule_type", "fixed_interval");
        schedule.set("interval_seconds", interval_seconds);
        schedule.set("enabled", true);
        schedule.set("validate_block_time", false);
        schedule.set("polling_interval_seconds", 0);
        ConfigValue entry = ConfigValue::map();
        // The nesting matches an entry of `games`, so the scheduler takes both start modes through
        // the same add_game().
        entry.set("lottery_schedule", std::move(schedule));
        scheduler->add_game(game_code, entry);
    }
    scheduler->start();
    kLog.info("自动开奖已启动（简单模式），间隔: " + QString::number(interval_seconds) + "秒");
}

void AutoLotteryService::stop() {
    scheduler->stop();
    kLog.info("自动开奖已停止");
}

// The coroutine uses members after it resumes, so the service must outlive the returned task.
async_core::Task<> AutoLotteryService::shutdown() {
    co_await scheduler->shutdown();
    kLog.info("自动开奖服务已关闭");
}

// The scheduler goes first: if it throws, the list is unchanged. The contains() test keeps a code
// listed once when its game is added again.
void AutoLotteryService::add_game(const QString& game_code, const ConfigValue& game_config) {
    scheduler->add_game(game_code, game_config);
    if (!enabled_games.contains(game_code)) enabled_games.append(game_code);
    kLog.info("添加游戏: " + game_code);
}

void AutoLotteryService::remove_game(const QString& game_code) {
    scheduler->remove_game(game_code);
    enabled_games.removeAll(game_code);
    kLog.info("移除游戏: " + game_code);
}

std::optional<QDateTime> AutoLotteryService::get_next_run_time(const QString& game_code) const {
    return scheduler->get_next_run_time(game_code);
}

bool AutoLotteryService::is_running() const { return scheduler->scheduler.running(); }

QStringList AutoLotteryService::get_enabled_games() const { return enabled_games; }

// `enabled` comes from this service's list and `has_schedule` from the scheduler's configurations,
// so the two can differ.
GameScheduleStatus AutoLotteryService::get_game_status(const QString& game_code) const {
    const std::optional<QDateTime> next = get_next_run_time(game_code);
    GameScheduleStatus status;
    status.game_code = game_code;
    status.enabled = enabled_games.contains(game_code);
    if (next) status.next_run_time = iso_text(*next);
    status.has_schedule = scheduler->game_configs.contains(game_code);
    return status;
}
