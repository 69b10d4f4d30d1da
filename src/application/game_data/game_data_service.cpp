/*
 * Lists the configured games and passes draw reads and syncs on to the draw-data hub, turning the
 * hub's exceptions into plain return values. The game list comes from the configuration alone and
 * throws when `games` is malformed. The four coroutines instead catch std::exception, log it with
 * the game code and answer none, or false for a sync, so a caller tests the result. Hub and
 * configuration are fixed at construction and no other state is kept, so the calls need no order.
 */
#include "src/application/game_data/game_data_service.h"

#include "src/application/draws/lottery_data_hub.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"

#include <stdexcept>

namespace {
const Logger kLog = get_logger("src.application.game_data.game_data_service");

// Swaps a null, non-map or empty configuration for a fresh empty map, so the stored pointer is
// never null and get_available_games() may dereference it unchecked.
std::shared_ptr<const ConfigValue> config_or_empty(std::shared_ptr<const ConfigValue> config) {
    if (config && config->is_map() && config->size() > 0) return config;
    return std::make_shared<const ConfigValue>(ConfigValue::map());
}

QString text_of(const ConfigValue& v) { return QString::fromStdString(py_str(v)); }

QString error_text(const std::exception& e) { return QString::fromStdString(e.what()); }
}  // namespace

GameDataService::GameDataService(std::shared_ptr<LotteryDataHub> lottery_hub, std::shared_ptr<const ConfigValue> config)
    : lottery_hub(std::move(lottery_hub)), config(config_or_empty(std::move(config))) {
    kLog.info("游戏数据服务初始化");
}

std::vector<GameEntry> GameDataService::get_available_games() const {
    // Gathered for the log line alone: the top-level keys are written, not their values.
    ConfigValue keys = ConfigValue::list();
    for (const auto& [key, value] : config->as_map()) keys.as_list().push_back(key);
    kLog.debug("获取可用游戏列表，config keys: " + py_repr(keys));

    const ConfigValue* games = config->find("games");
    // Must outlive the loop below, since `games` may point at it; a missing section then gives an
    // empty list, not an exception.
    const ConfigValue no_games = ConfigValue::map();
    if (!games) games = &no_games;
    // A present `games` that is no mapping is a broken configuration the page reports.
    if (!games->is_map()) throw std::invalid_argument("games 配置不是字典: " + py_repr(*games));
    kLog.debug("games_config: " + std::to_string(games->size()) + " 个游戏");

    std::vector<GameEntry> entries;
    for (const auto& [key, entry] : games->as_map()) {
        const QString code = text_of(key);
        if (!entry.is_map()) {
            kLog.warning("游戏配置不是字典: " + code);
            continue;
        }
        // A name left empty in the file (null) shows the code, as a missing one does.
        const ConfigValue* name = entry.find("name");
        const QString game_name = name && !name->is_null() ? text_of(*name) : code;
        entries.push_back(GameEntry{code, game_name});
        kLog.debug("  添加游戏: " + code + " -> " + game_name);
    }
    kLog.info("获取到 " + std::to_string(entries.size()) + " 个可用游戏");
    return entries;
}

async_core::Task<std::optional<std::vector<GameDrawRow>>> GameDataService::get_game_data(QString game_code, int limit,
                                                                                         int offset) {
    try {
        const QList<LotteryData> draws = co_await lottery_hub->get_latest(game_code, limit, offset, false);
        // No draws from the hub leaves this an empty list, which callers can tell from the none of
        // a failed read.
        std::vector<GameDrawRow> rows;
        rows.reserve(static_cast<size_t>(draws.size()));
        for (const LotteryData& d : draws) rows.push_back(GameDrawRow{d.period, d.numbers, d.open_time, d.game_code});
        co_return rows;
    } catch (const std::exception& e) {
        kLog.error("获取游戏数据失败 " + game_code + ": " + error_text(e));
    }
    co_return std::nullopt;
}

async_core::Task<std::optional<int>> GameDataService::get_total_count(QString game_code) {
    try {
        // Awaited inside the try, so that a failure in the hub reaches the catch below.
        co_return co_await lottery_hub->get_count(game_code);
    } catch (const std::exception& e) {
        kLog.error("获取数据总数失败 " + game_code + ": " + error_text(e));
    }
    co_return std::nullopt;
}

async_core::Task<bool> GameDataService::sync_game_data(QString game_code, int limit) {
    try {
        const int count = co_await lottery_hub->sync_game(game_code, limit);
        kLog.info("同步游戏数据成功: " + game_code + ", 同步了 " + QString::number(count) + " 条数据");
        // A sync that saved nothing answers false as a failed one does; the log tells the two
        // apart.
        co_return count > 0;
    } catch (const std::exception& e) {
        kLog.error("同步游戏数据失败 " + game_code + ": " + error_text(e));
    }
    co_return false;
}

async_core::Task<std::optional<QString>> GameDataService::get_latest_period(QString game_code) {
    try {
        const std::optional<LotteryData> latest =
            co_await lottery_hub->newest_draw(game_code, LotteryDataHub::CacheUse::Use);
        // None for a game without draws looks the same to the caller as the none after a failed
        // read.
        if (!latest) co_return std::nullopt;
        co_return latest->period;
    } catch (const std::exception& e) {
        kLog.error("获取最新期号失败 " + game_code + ": " + error_text(e));
    }
    co_return std::nullopt;
}
