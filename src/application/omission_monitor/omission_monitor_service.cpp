// Construction, start-up load, the condition cache and shut-down.

#include "src/application/omission_monitor/omission_monitor_service.h"

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_internal.h"
#include "src/infrastructure/database/repositories/stats_repository.h"

#include <QElapsedTimer>
#include <QTimer>

#include <stdexcept>

using omission_monitor_detail::log;
using omission_monitor_detail::num;

// Sets up the members and the flush timer and loads nothing; the conditions arrive through
// initialize().
OmissionMonitorService::OmissionMonitorService(std::shared_ptr<PatternDataHub> pattern_hub,
                                               std::shared_ptr<OmissionConditionRepository> condition_repository,
                                               int cooldown_seconds, OmissionMonitorOptions options)
    : pattern_hub(std::move(pattern_hub)),
      condition_repository(std::move(condition_repository)),
      lottery_hub(std::move(options.lottery_hub)),
      stats_repository(std::move(options.stats_repository)),
      _subscribe_signals(options.subscribe_signals),
      _cooldown_seconds(cooldown_seconds),
      _flush_handle(std::make_unique<QTimer>()) {
    // Fires once for each start, so every later flush has to start the timer again.
    _flush_handle->setSingleShot(true);
    // The lambda holds this, which is fine because the service owns the timer: the connection ends
    // when the timer is destroyed.
    QObject::connect(_flush_handle.get(), &QTimer::timeout, [this] { _start_scheduled_flush(); });
    _connect_signals();
    log().info("遗漏监听服务初始化，通知冷却期: " + num(cooldown_seconds) + "秒");
}

OmissionMonitorService::~OmissionMonitorService() {
    // After shutdown() with subscriptions on, the list is already empty. Background tasks are not
    // waited for here; that is the work of shutdown().
    for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
}

// ------------------------------------------------------------------ start-up

async_core::Task<> OmissionMonitorService::initialize() {
    // A second call does nothing once the load has succeeded, and without a repository there is
    // nothing to load.
    if (_is_initialized || !condition_repository) co_return;
    try {
        std::optional<std::vector<OmissionConditionRow>> rows = co_await condition_repository->get_all();
        // An absent result is a failed read, whereas an empty list is a store without conditions
        // and a normal start.
        if (!rows) throw std::runtime_error("遗漏监听条件读取失败");
        ConditionList loaded;
        loaded.reserve(rows->size());
        // Thousands of them: built a few milliseconds' worth a turn, then cached together.
        QElapsedTimer turn;
        turn.start();
        for (const OmissionConditionRow& row : *rows) {
            loaded.push_back(std::make_shared<OmissionCondition>(OmissionCondition::from_row(row)));
            // Checked after each row, so a turn runs past 4 ms by one row at most before other
            // tasks get the loop.
            if (turn.elapsed() >= 4) {
                co_await async_core::yield_now();
                turn.restart();
            }
        }
        for (const ConditionPtr& condition : loaded)
            _conditions.insert_or_assign(condition->get_unique_key(), condition);
        cache_changed_();
        // Runs after caching, on the same shared objects, so what it fills in shows in the cache
        // as well.
        co_await _fill_missing_draw_numbers(loaded);
        log().info("加载遗漏监听条件: " + num(static_cast<qint64>(_conditions.size())) + "个");
        _is_initialized = true;
        // Alert records the store could not take before the last exit.
        take_in_unwritten_alert_records_();
        reserve_alert_record_room_();
        // Draws stored while the program was closed reach the conditions now.
        QStringList games;
        // Collects each game once, in order of first appearance, so that one catch-up per game is
        // scheduled and not one per condition.
        for (const ConditionPtr& c : loaded)
            if (!games.contains(c->game_code)) games << c->game_code;
        for (const QString& game : games) schedule_catch_up(game);
    } catch (const std::exception& e) {
        // The error is logged and not passed on. If it came before _is_initialized was set, a
        // later call loads again.
        log().error("加载遗漏监听条件失败: " + std::string(e.what()), true);
    }
}

// ------------------------------------------------------------------ the cache

async_core::Task<ConditionList> OmissionMonitorService::reload_conditions_from_db(std::optional<QString> game_code) {
    auto reload_guard = co_await _reload_lock.lock();
    // A pass that is applying draws keeps the objects it took from the cache:
    // the reload waits for it, so no pass goes on with conditions the cache no longer holds.
    auto pass_guard = co_await _incremental_update_lock.lock();
    // The unlocked version relies on its caller holding both locks; the guards here last until it
    // has finished.
    co_return co_await _reload_conditions_from_db_unlocked(std::move(game_code));
}

async_core::Task<ConditionList> OmissionMonitorService::_reload_conditions_from_db_unlocked(
    std::optional<QString> game_code) {
    // Without a store the cache is the one source, so its present content is returned unchanged.
    if (!condition_repository) co_return game_code ? get_conditions_by_game(*game_code) : get_all_conditions();
    try {
        std::optional<std::vector<OmissionConditionRow>> rows = co_await condition_repository->get_all(game_code);
        if (!rows) throw std::runtime_error("遗漏监听条件读取失败");
        ConditionList loaded;
        loaded.reserve(rows->size());
        for (const OmissionConditionRow& row : *rows)
            loaded.push_back(std::make_shared<OmissionCondition>(OmissionCondition::from_row(row)));
        // Done before the swap, so the new objects enter the cache with their latest period
        // already filled in.
        co_await _fill_missing_draw_numbers(loaded);

        // The new map is built aside and moved in without a co_await in between, so no other task
        // on the loop sees a mixture. If reading fails, the old cache stays.
        OrderedMap<QString, ConditionPtr> rebuilt;
        if (game_code) {
            // The other games keep their objects and their order; this game's move to the end.
            for (const auto& [key, condition] : _conditions)
                if (condition->game_code != *game_code) rebuilt.insert_or_assign(key, condition);
        }
        for (const ConditionPtr& condition : loaded) rebuilt.insert_or_assign(condition->get_unique_key(), condition);
        _conditions = std::move(rebuilt);
        cache_changed_();
        // A reload of one game does not make the cache complete, so it must not stop initialize()
        // from loading the rest.
        if (!game_code) _is_initialized = true;
        co_return loaded;
    } catch (const std::exception& e) {
        log().error("重新加载遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return ConditionList{};
}

async_core::Task<> OmissionMonitorService::_fill_missing_draw_numbers(ConditionList conditions, bool persist_missing) {
    if (conditions.empty()) co_return;
    // The numbers shown are an addition: without a hub the conditions stay usable, with their
    // fields left as they were.
    if (!lottery_hub) {
        log().warning("lottery_hub未注入，无法补充开奖号码和期号");
        co_return;
    }
    try {
        struct Newest {
            QString period;
            QString numbers;
        };
        OrderedMap<QString, Newest> newest;
        QStringList asked;
        for (const ConditionPtr& c : conditions) {
            // A game is noted before it is asked for, so one whose lookup fails is not asked again
            // for its next condition.
            if (asked.contains(c->game_code)) continue;
            asked << c->game_code;
            try {
                const std::optional<LotteryData> latest =
                    co_await lottery_hub->newest_draw(c->game_code, LotteryDataHub::CacheUse::Use);
                if (latest) newest.insert_or_assign(c->game_code, {latest->period, latest->numbers});
            } catch (const std::exception& e) {
                // A failed lookup costs just this game its numbers; the others are still filled.
                log().warning("获取最新开奖数据失败: " + c->game_code + ", " + e.what());
            }
        }
        std::vector<std::pair<qint64, QString>> filled_numbers;
        for (const ConditionPtr& c : conditions) {
            const Newest* draw = newest.find(c->game_code);
            if (!draw) continue;
            // The latest period is overwritten whenever a newer value is known, while the draw
            // number below is filled just where it is empty.
            if (!draw->period.isEmpty()) c->latest_period = draw->period;
            // Only the number shown for the newest draw is filled. The processed
            // period is not: a condition marked as having seen the newest draw
            // would never receive the stored draws before it.
            if (c->figures.last_draw_number.isEmpty() && !draw->numbers.isEmpty()) {
                c->figures.last_draw_number = draw->numbers;
                if (persist_missing && c->id && condition_repository)
                    filled_numbers.emplace_back(*c->id, draw->numbers);
            }
        }
        // The numbers of all games go to the store in one call, and none is made if nothing was
        // filled.
        if (persist_missing && !filled_numbers.empty() && condition_repository) {
            co_await condition_repository->fill_missing_draw_numbers(filled_numbers);
            log().info("补充开奖号码: " + num(static_cast<qint64>(filled_numbers.size())) + "条");
        }
        qint64 with_period = 0;
        for (const ConditionPtr& c : conditions) with_period += c->latest_period.isEmpty() ? 0 : 1;
        log().info("填充最新期号: " + num(with_period) + "/" + num(static_cast<qint64>(conditions.size())) + "条");
    } catch (const std::exception& e) {
        log().warning("补充开奖号码失败: " + QString::fromStdString(e.what()));
    }
}

ConditionList OmissionMonitorService::get_all_conditions() const {
    // The list belongs to the caller, but its pointers lead to the cached objects, so changes made
    // through them reach the cache.
    ConditionList out;
    out.reserve(_conditions.size());
    for (const auto& [key, condition] : _conditions) out.push_back(condition);
    return out;
}

async_core::Task<ConditionPtr> OmissionMonitorService::get_condition_by_id(qint64 condition_id) {
    // A walk over the whole cache, because it is keyed by identity and not by id. A condition
    // without an id never matches.
    for (const auto& [key, condition] : _conditions)
        if (condition->id == condition_id) co_return condition;
    if (!condition_repository) co_return ConditionPtr{};
    std::optional<OmissionConditionRow> row = co_await condition_repository->get_by_id(condition_id);
    if (!row) co_return ConditionPtr{};
    auto condition = std::make_shared<OmissionCondition>(OmissionCondition::from_row(*row));
    // The list shares the object, so the numbers filled in through it show in the condition
    // returned. That condition is not put into the cache.
    ConditionList one{condition};
    co_await _fill_missing_draw_numbers(std::move(one));
    co_return condition;
}

ConditionPtr OmissionMonitorService::get_condition_by_key(const QString& game_code, const QString& position,
                                                          const QString& pattern_type,
                                                          const QString& pattern_value) const {
    // The key has to be joined exactly as get_unique_key does it, or a condition that is cached
    // will not be found.
    const ConditionPtr* found =
        _conditions.find(game_code + u'_' + position + u'_' + pattern_type + u'_' + pattern_value);
    return found ? *found : nullptr;
}

ConditionList OmissionMonitorService::get_conditions_by_game(const QString& game_code) const {
    // Returns a copy, so that callers can go through it across a co_await while the cache changes.
    // The pointer is never null, even for an unknown game.
    return *game_conditions_(game_code);
}

std::shared_ptr<const ConditionList> OmissionMonitorService::game_conditions_(const QString& game_code) const {
    // The lists are built on first use and again when the number of conditions differs. A
    // replacement that keeps the number, say 20 for 20, goes unnoticed here and needs
    // cache_changed_().
    if (conditions_by_game_.empty() || conditions_by_game_of_ != _conditions.size()) {
        std::unordered_map<QString, ConditionList> lists;
        for (const auto& [key, condition] : _conditions) lists[condition->game_code].push_back(condition);
        // Lists handed out earlier stay alive through their shared pointers; new ones are made and
        // the old ones are not altered.
        conditions_by_game_.clear();
        for (auto& [game, list] : lists)
            conditions_by_game_.emplace(game, std::make_shared<const ConditionList>(std::move(list)));
        conditions_by_game_of_ = _conditions.size();
    }
    // One shared empty list serves the games without conditions, which spares callers a null
    // check.
    static const auto kNone = std::make_shared<const ConditionList>();
    const auto it = conditions_by_game_.find(game_code);
    return it == conditions_by_game_.end() ? kNone : it->second;
}

void OmissionMonitorService::remember_(const ConditionPtr& condition) {
    // A condition with the same key replaces the cached one, so the total may stay the same; hence
    // the call that follows.
    _conditions.insert_or_assign(condition->get_unique_key(), condition);
    cache_changed_();
}

// ------------------------------------------------------------------ shut-down

async_core::Task<> OmissionMonitorService::shutdown() {
    // Set before the first co_await, so tasks that run during the waits below already see it.
    _shutting_down = true;
    if (_subscribe_signals) {
        for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
        connections_.clear();
    }
    // The timer is stopped because the updates it would have flushed are written directly in the
    // next step.
    if (_flush_handle->isActive()) {
        _flush_handle->stop();
        _flush_scheduled = false;
    }
    if (!_pending_updates.empty() && condition_repository) co_await flush_pending_updates();

    std::vector<async_core::TaskHandle> pending;
    // Finished tasks are left out, so the count below covers just those that still have to report.
    for (const async_core::TaskHandle& task : _background_tasks)
        if (!task.done()) pending.push_back(task);
    if (!pending.empty()) {
        // All of them together, for at most the grace period.
        auto settled = std::make_shared<async_core::AsyncEvent>();
        auto remaining = std::make_shared<size_t>(pending.size());
        for (const async_core::TaskHandle& task : pending) {
            // The event and the counter are shared, since a callback may still run after the grace
            // period has ended the wait. With three tasks, two finishing leaves 1 and the timer
            // ends the wait.
            task.add_done_callback([settled, remaining] {
                if (--*remaining == 0) settled->set();
            });
        }
        QTimer::singleShot(shutdown_grace_ms_, [settled] { settled->set(); });
        co_await settled->wait();
        bool cancelled = false;
        // cancel() stands first on purpose: the other way round, the first success would
        // short-circuit the test and the remaining tasks would never be cancelled.
        for (const async_core::TaskHandle& task : pending)
            if (!task.done()) cancelled = task.cancel() || cancelled;
        // Cancelling is a request, so the tasks are awaited until they have ended and no longer
        // use the service.
        if (cancelled) co_await async_core::when_all_settled(pending);
    }
    _background_tasks.clear();
    _flush_scheduled = false;
    // Comes after the tasks have been dealt with, so records they left behind are included;
    // initialize() takes them in at the next start.
    keep_unwritten_alert_records_();
    log().info("遗漏监听服务已关闭");
}
