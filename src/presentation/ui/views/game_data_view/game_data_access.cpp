/*
 * Serves the configured games and one game's stored draws as plain maps, numbers and optionals.
 * The game list is read from the configuration at each call, while draws, counts and syncs are
 * awaited from the hub or its repository. The coroutines log a standard exception and turn it into
 * an empty or neutral result, so their callers need the log to tell a failure from nothing found;
 * the game list instead throws on a malformed section.
 */
#include "src/presentation/ui/views/game_data_view/game_data_access.h"

#include "src/core/logger_manager.h"
#include "src/core/lottery_hub/lottery_data_hub.h"

#include <stdexcept>

namespace {
const Logger kLog = get_logger("src.presentation.ui.views.game_data_view.game_data_access");
}  // namespace

// A null configuration becomes an empty map, so get_available_games can use config without a test.
// The hub gets no such substitute and must not be null when draws are asked for.
GameDataAccess::GameDataAccess(std::shared_ptr<LotteryDataHub> hub, std::shared_ptr<const ConfigValue> cfg)
    : lottery_hub(std::move(hub)),
      config(cfg ? std::move(cfg) : std::make_shared<const ConfigValue>(ConfigValue::map())) {}

QList<QVariantMap> GameDataAccess::get_available_games() const {
    QList<QVariantMap> games;
    const ConfigValue* section = config->is_map() ? config->find("games") : nullptr;
    if (!section) {
        kLog.info("获取到 0 个可用游戏");
        return games;
    }
    // A missing section means no games and returns an empty list above; one of the wrong kind
    // throws, so the two stay distinct for the caller.
    if (!section->is_map()) throw std::runtime_error("games 配置不是字典");
    for (const auto& [key, entry] : section->as_map()) {
        const QString code = QString::fromStdString(key.to_string(""));
        if (!entry.is_map()) {
            kLog.warning("游戏配置不是字典: " + code);
            continue;
        }
        QString name = code;
        // A missing, null or non-scalar name leaves the code as the name: an entry "abc" without
        // one is listed as "abc" twice.
        if (const ConfigValue* n = entry.find("name"); n && n->is_scalar() && !n->is_null())
            name = QString::fromStdString(n->to_string(code.toStdString()));
        games.append({{QStringLiteral("game_code"), code}, {QStringLiteral("game_name"), name}});
    }
    kLog.info("获取到 " + std::to_string(games.size()) + " 个可用游戏");
    return games;
}

// The game code is taken by value, as the coroutine may resume after the caller's string is gone.
async_core::Task<QList<QVariantMap>> GameDataAccess::get_game_data(QString game_code, int limit, int offset) {
    QList<QVariantMap> rows;
    try {
        const QList<LotteryData> draws = co_await lottery_hub->get_latest(game_code, limit, offset, false);
        rows.reserve(draws.size());
        for (const LotteryData& d : draws)
            rows.append({{QStringLiteral("period"), d.period},
                         {QStringLiteral("numbers"), d.numbers},
                         {QStringLiteral("open_time"), d.open_time},
                         {QStringLiteral("game_code"), d.game_code}});
    } catch (const std::exception& e) {
        kLog.error("获取游戏数据失败 " + game_code + ": " + QString::fromUtf8(e.what()));
        rows.clear();
    }
    co_return rows;
}

async_core::Task<int> GameDataAccess::get_total_count(QString game_code) {
    try {
        // Awaited inside the try, so a failure of the query lands in the catch below and ends as
        // 0.
        co_return co_await lottery_hub->repository->get_count(game_code);
    } catch (const std::exception& e) {
        kLog.error("获取数据总数失败 " + game_code + ": " + QString::fromUtf8(e.what()));
    }
    co_return 0;
}

async_core::Task<bool> GameDataAccess::sync_game_data(QString game_code, int limit) {
    try {
        const int saved = co_await lottery_hub->sync_game(game_code, limit);
        kLog.info("同步游戏数据成功: " + game_code + ", 同步了 " + QString::number(saved) + " 条数据");
        // A sync that went through but saved nothing also returns false, just as a failed one
        // does.
        co_return saved > 0;
    } catch (const std::exception& e) {
        kLog.error("同步游戏数据失败 " + game_code + ": " + QString::fromUtf8(e.what()));
    }
    co_return false;
}

async_core::Task<std::optional<QString>> GameDataAccess::get_latest_period(QString game_code) {
    try {
        const QList<LotteryData> latest = co_await lottery_hub->get_latest(game_code, 1);
        // An empty store is no error: it returns none without a log line, and front() is reached
        // only with a draw there.
        if (latest.isEmpty()) co_return std::nullopt;
        co_return latest.front().period;
    } catch (const std::exception& e) {
        kLog.error("获取最新期号失败 " + game_code + ": " + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}
