// The one-time silent synchronisation of each game when the scheduler starts
// (or when a game is added to a running scheduler): the draws missed since the
// newest stored one, whatever their number, up to what the API offers.

#include "src/application/auto_lottery/lottery_scheduler.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/sync.h"

#include <QCoreApplication>
#include <QThread>

namespace {
const Logger kLog = get_logger("src.application.auto_lottery.lottery_scheduler");

// Whether an event loop runs on this thread now: a task launched without one
// would only start once some loop runs.
bool event_loop_running() { return QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0; }

void log_failure(const QString& prefix, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        kLog.error(prefix + e.what(), true);
    } catch (const async_core::TaskCancelled&) {
        throw;
    } catch (...) {
        kLog.error(prefix + QString::fromStdString(describe_current_exception()), true);
    }
}
}  // namespace

void LotteryScheduler::_schedule_startup_initial_sync(const QString& game_code) {
    if (_stopping) return;
    if (_initialized_games.contains(game_code)) return;
    if (_startup_sync_tasks.contains(game_code)) return;
    if (!event_loop_running()) {
        kLog.warning("无运行中的事件循环，跳过启动立即同步: " + game_code);
        return;
    }
    auto body = [this, game_code] { return _startup_initial_sync(game_code); };
    const async_core::TaskHandle task = async_core::start_soon(std::move(body), "startup_sync_" + game_code);
    _startup_sync_tasks.insert_or_assign(game_code, task);
    _running_tasks.push_back(task);
    std::weak_ptr<bool> alive = alive_;
    task.add_done_callback([this, alive, game_code, task] {
        if (!alive.expired()) _on_startup_sync_done(game_code, task);
    });
}

async_core::Task<> LotteryScheduler::_startup_initial_sync(QString game_code) {
    if (_stopping || _initialized_games.contains(game_code)) co_return;
    kLog.info("启动后立即同步开奖数据: " + game_code);
    const bool stored = co_await _initial_sync(game_code, false);
    if (stored) _initialized_games.insert(game_code);
}

void LotteryScheduler::_on_startup_sync_done(const QString& game_code, const async_core::TaskHandle& task) {
    // Only this task's own entry: after a remove and re-add the code may name a newer task.
    if (const async_core::TaskHandle* registered = _startup_sync_tasks.find(game_code);
        registered && *registered == task)
        _startup_sync_tasks.erase(game_code);
    forget_task(task);
    if (task.cancelled()) {
        kLog.info("启动立即同步任务已取消: " + game_code);
        return;
    }
    if (task.failed()) log_failure("启动立即同步任务失败: " + game_code + ", 错误: ", task.exception());
}

async_core::Task<bool> LotteryScheduler::wait_for_startup_sync(QString game_code) {
    if (const async_core::TaskHandle* startup = _startup_sync_tasks.find(game_code); startup && !startup->done()) {
        auto done = std::make_shared<async_core::AsyncEvent>();
        startup->add_done_callback([done] { done->set(); });
        co_await done->wait();
    }
    co_return _initialized_games.contains(game_code);
}

async_core::Task<bool> LotteryScheduler::_initial_sync(QString game_code, bool emit_signals) {
    try {
        // Until a game's history has come, its draws wait for it (for a bounded time).
        co_await lottery_hub->set_history_missing(game_code, true);
        // The gaps known from before the start are asked for at once, not at the next draw.
        co_await lottery_hub->fill_pending_gap(game_code, LotteryDataHub::GapFill::Now);
        kLog.info("🚀 首次启动初始化同步: " + game_code + ", 获取 " + QString::number(kInitialSyncCount) +
                  " 条历史数据");
        const int count = co_await lottery_hub->sync_game_gap(game_code, kInitialSyncCount, emit_signals);
        // A later request that failed leaves the rest as a known gap, which the polls fetch.
        bool gap = false;
        if (count > 0) gap = co_await lottery_hub->has_open_gap(game_code);
        if (gap)
            kLog.warning("⚠️ 初始化同步未取全: " + game_code + ", 同步了 " + QString::number(count) +
                         " 条数据, 其余开奖在轮询时补齐");
        else if (count > 0)
            kLog.info("✅ 初始化同步成功: " + game_code + ", 同步了 " + QString::number(count) + " 条数据");
        else
            kLog.warning("⚠️ 初始化同步未获取到数据: " + game_code);
        if (count > 0 && !emit_signals && on_initial_sync_stored) on_initial_sync_stored(game_code);
        if (count > 0) {
            // The draws stored meanwhile are judged on it now.
            co_await lottery_hub->set_history_missing(game_code, false);
            co_return true;
        }
    } catch (const std::exception& e) {
        kLog.error("❌ 初始化同步失败: " + game_code + ", 错误: " + e.what(), true);
    }
    // A store that holds the game's draws has its history: the draws missed
    // since come with the polls (a gap below their answer, asked for again).
    if (!lottery_hub->history_missing(game_code)) {
        kLog.info("初始化同步未完成，缺少的开奖在轮询时补齐: " + game_code);
        co_return true;
    }
    // The API failing at the first start (it answers nothing then): the game's polls ask again.
    kLog.info("初始化同步将在轮询时重试: " + game_code);
    co_return false;
}
