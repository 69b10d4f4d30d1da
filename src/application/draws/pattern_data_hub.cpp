/*
 * Computes omission statistics over a game's stored draws, on request or after new draws are
 * announced, and maps stored rows back to records for the queries. Both saving entry points go
 * through _calculate_and_save_positions, which streams the draws through OmissionCalculator,
 * flattens the result into rows, stores them in one call and only then emits signals;
 * calculate_bulk stops after the streaming step. The automatic path ends in the same bulk run: the
 * signal handler starts a task for the game or marks the game pending, and the task's done
 * callback starts the follow-up run. Handler and callback share _auto_tasks and
 * _auto_pending_games without a lock, so both must run on one thread.
 */
#include "src/application/draws/pattern_data_hub.h"

#include "src/application/draws/lottery_data_hub.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"

#include <stdexcept>
#include <string>

namespace {
const Logger kLog = get_logger("src.core.pattern_hub.pattern_data_hub");

QString num(qint64 n) { return QString::number(n); }

// Copies field by field, so a field added to PatternRow reaches the callers of the queries only
// once it is copied here too.
PatternData record_from_row(const PatternRow& row) {
    PatternData record;
    record.game_code = row.game_code;
    record.position = row.position;
    record.pattern_type = row.pattern_type;
    record.pattern_value = row.pattern_value;
    record.omission = row.omission;
    record.max_omission = row.max_omission;
    record.avg_omission = row.avg_omission;
    record.appear_count = row.appear_count;
    record.last_period = row.last_period;  // a NULL column stays without a value
    record.id = row.id;
    return record;
}

std::vector<PatternData> records_from_rows(const std::vector<PatternRow>& rows) {
    std::vector<PatternData> out;
    out.reserve(rows.size());
    for (const PatternRow& row : rows) out.push_back(record_from_row(row));
    return out;
}
}  // namespace

// The parameters carry the members' names and have been moved from by the time the body runs: code
// added there must write this->repository and so on, or it reads an empty pointer.
PatternDataHub::PatternDataHub(std::shared_ptr<PatternRepository> repository,
                               std::shared_ptr<LotteryDataHub> lottery_hub,
                               std::shared_ptr<AsyncCoordinator> async_coordinator,
                               std::shared_ptr<IPositionSource> position_service, bool subscribe_signals)
    : repository(std::move(repository)),
      lottery_hub(std::move(lottery_hub)),
      async_coordinator(std::move(async_coordinator)),
      position_service(std::move(position_service)) {
    if (subscribe_signals) {
        // Connected without a context object, so the handler runs directly in the emitting thread
        // and Qt does not drop the connection when the hub dies. The lambda holds a bare `this`,
        // which is why the handle is kept for the destructor.
        lottery_updates_ = QObject::connect(&signalBus(), &SignalBus::lottery_data_updated,
                                            [this](const QString& game_code, const QList<LotteryData>& data_list) {
                                                _on_lottery_updated_signal(game_code, data_list);
                                            });
    }
    kLog.info("形态数据中心初始化");
}

// Without a subscription the handle is default-constructed and disconnecting it does nothing.
PatternDataHub::~PatternDataHub() { QObject::disconnect(lottery_updates_); }

// ------------------------------------------------------------------ calculation runs

async_core::Task<int> PatternDataHub::calculate_and_save(QString game_code, QString position,
                                                         PositionConfig position_config, std::optional<int> limit,
                                                         std::optional<QString> start_time) {
    // Must be read before start_time is moved into the call below. True only when both bounds are
    // unset, so a call with the default limit of 100 announces its statistics as partial.
    const bool whole_history = !limit && !start_time;
    try {
        PositionConfigs configs;
        configs.insert_or_assign(position, std::move(position_config));
        // Signals are turned off for the shared run because this method announces the position
        // itself, after checking that it has statistics.
        SaveOutcome outcome =
            co_await _calculate_and_save_positions(game_code, std::move(configs), limit, std::move(start_time), false);
        // A null pointer means the position is missing from the result, as when no draws were
        // found; that and an empty entry both end in the warning and a return of 0.
        const PositionPatternStats* patterns = outcome.patterns.find(position);
        if (patterns && !patterns->empty()) {
            Q_EMIT signalBus().pattern_data_updated(game_code, position, *patterns, whole_history);
            kLog.info("形态计算完成: " + game_code + " " + position + ", 保存 " + num(outcome.saved) + " 条");
            co_return outcome.saved;
        }
        kLog.warning("没有形态数据可保存: " + game_code + " " + position);
    } catch (const std::exception& e) {
        kLog.error("形态计算失败: " + std::string(e.what()), true);
    }
    co_return 0;
}

async_core::Task<PatternsByPosition> PatternDataHub::calculate_and_save_bulk(QString game_code,
                                                                             PositionConfigs position_configs,
                                                                             BulkSaveOptions options) {
    SaveOutcome outcome =
        co_await _calculate_and_save_positions(std::move(game_code), std::move(position_configs), options.limit,
                                               std::move(options.start_time), options.emit_signals);
    // The explicit move is needed: a member of a local object is not moved implicitly on return,
    // so the whole map would be copied.
    co_return std::move(outcome.patterns);
}

async_core::Task<PatternsByPosition> PatternDataHub::calculate_bulk(QString game_code, PositionConfigs position_configs,
                                                                    Window window) {
    // game_code and window.start_time are passed as copies because the warning below still prints
    // them.
    PatternsByPosition result = co_await _calculate_patterns_bulk_streaming(game_code, std::move(position_configs),
                                                                            window.limit, window.start_time);
    if (result.empty()) {
        kLog.warning("没有开奖数据可用于范围计算: " + game_code +
                     ", start_time=" + (window.start_time ? *window.start_time : QStringLiteral("None")));
        co_return PatternsByPosition{};
    }
    co_return result;
}

async_core::Task<PatternDataHub::SaveOutcome> PatternDataHub::_calculate_and_save_positions(
    QString game_code, PositionConfigs position_configs, std::optional<int> limit, std::optional<QString> start_time,
    bool emit_signals) {
    // Returning here keeps an empty request from reaching the lottery_hub check, which throws.
    if (position_configs.empty()) co_return SaveOutcome{};
    const bool whole_history = !limit && !start_time;

    SaveOutcome outcome;
    outcome.patterns = co_await _calculate_patterns_bulk_streaming(game_code, std::move(position_configs), limit,
                                                                   std::move(start_time));
    if (outcome.patterns.empty()) {
        kLog.warning("没有开奖数据: " + game_code);
        co_return SaveOutcome{};
    }

    std::vector<PatternRow> rows = _build_pattern_rows(game_code, outcome.patterns);
    // Reached when positions came back but none holds a value. The patterns are still returned,
    // with saved left at 0, and nothing is stored or announced.
    if (rows.empty()) {
        kLog.warning("未生成可保存的形态数据: " + game_code);
        co_return outcome;
    }

    const QString positions = num(static_cast<qint64>(outcome.patterns.size()));
    try {
        outcome.saved = co_await repository->save_batch(std::move(rows));
    } catch (const std::exception& e) {
        // Statistics that were not stored are not announced; the caller learns of the failure.
        kLog.error("形态批量保存失败: " + game_code + ", 位置" + positions + "个, 错误: " + e.what());
        // Rethrowing also skips the signals below. calculate_and_save turns the failure into 0,
        // calculate_and_save_bulk lets it through.
        throw;
    }

    if (emit_signals) {
        // Goes over every position in the result, including one without values, which added no
        // rows to the save.
        for (const auto& [position, patterns] : outcome.patterns)
            Q_EMIT signalBus().pattern_data_updated(game_code, position, patterns, whole_history);
    }

    kLog.info("形态批量计算完成: " + game_code + ", 位置" + positions + "个, 保存 " + num(outcome.saved) + " 条");
    co_return outcome;
}

// Overlaps reading and computing while keeping the batches in order. With 4500 draws in batches of
// 2000, 2000 and 500, step 1 computes while batch 2 is read, step 2 starts only after step 1 has
// returned the state, and step 3 is collected after the loop.
async_core::Task<PatternsByPosition> PatternDataHub::_calculate_patterns_bulk_streaming(
    QString game_code, PositionConfigs position_configs, std::optional<int> limit, std::optional<QString> start_time) {
    if (!lottery_hub)
        throw std::runtime_error("lottery_hub.iter_calculation_batches is required for bulk pattern calculation");

    OmissionCalculator::State state = OmissionCalculator::begin(position_configs);
    // No position was accepted, so no draws are read.
    if (state.empty()) co_return PatternsByPosition{};

    qint64 rows = 0;
    // The stored texts only: the step reads them without a record per draw.
    DrawTextStream batches =
        lottery_hub->iter_calculation_texts(game_code, CalculationScan{.limit = limit,
                                                                       .start_time = std::move(start_time),
                                                                       .end_time = std::nullopt,
                                                                       .batch_size = DEFAULT_CALCULATION_BATCH_SIZE,
                                                                       .period_and_numbers_only = true});
    // The step of one batch computes on the pool while the next batch is read:
    // the state travels with its step and is touched here only once the step
    // has handed it back, so one thread works on it at any time. The step
    // hands its batch back too, and the stream refills it, so a long pass
    // reuses the same few batches' memory.
    struct Stepped {
        OmissionCalculator::State state;
        DrawTextBatch batch;
    };
    // Holds at most one unfinished step. While it is set, `state` has been moved from and must not
    // be read; it is valid again once the step's result has been assigned back.
    std::optional<async_core::Task<Stepped>> running;
    DrawTextBatch spare;
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        DrawTextBatch batch = std::move(spare);
        // Takes the filled batch and leaves the spare in the stream's slot. The spare is still
        // empty in the first two rounds; the third hands back the memory of batch 1, which step 1
        // returned in round two.
        batch.swap(*it);
        if (!batch.empty()) {
            rows += static_cast<qint64>(batch.size());
            if (running) {
                // Has to come before the next step is built, since that step needs the returned
                // state. An exception thrown in the pool surfaces here and ends the run.
                Stepped done = co_await async_core::cancellable(std::move(*running));
                running.reset();
                state = std::move(done.state);
                spare = std::move(done.batch);
            }
            auto step = [s = std::move(state), b = std::move(batch)]() mutable {
                OmissionCalculator::process_batch(s, b);
                return Stepped{std::move(s), std::move(b)};
            };
            // Started outside this task: while the next batch is read, the read
            // is the wait a cancel interrupts; the step is awaited through
            // cancellable() above, so a cancel interrupts that wait too.
            running.emplace(
                async_core::start_outside_task([&]() { return async_coordinator->run_in_thread(std::move(step)); }));
            // Other work waiting on the GUI thread runs before the next batch.
            co_await async_core::yield_now();
        }
        co_await ++it;
    }
    // The loop collects a step only when another non-empty batch follows, so the last one is still
    // outstanding here.
    if (running) {
        state = (co_await async_core::cancellable(std::move(*running))).state;
        running.reset();
    }
    // Separates "no draws" from a calculated result: callers take an empty map as nothing to save.
    if (rows == 0) co_return PatternsByPosition{};

    kLog.debug("形态流式计算读取完成: " + game_code + ", rows=" + num(rows));
    // The final figures are computed on the pool too, and the state is given up to them.
    auto finish = [s = std::move(state)]() mutable { return OmissionCalculator::finalise(std::move(s)); };
    co_return co_await async_coordinator->run_in_thread(std::move(finish));
}

// Flattens position, type and value into one row per value: 2 positions with 3 types of 10 values
// each give 60 rows. The statistics are copied, as the caller still announces and returns them.
// The row's id is left at its default.
std::vector<PatternRow> PatternDataHub::_build_pattern_rows(const QString& game_code,
                                                            const PatternsByPosition& patterns_by_position) {
    std::vector<PatternRow> rows;
    for (const auto& [position, types] : patterns_by_position) {
        for (const auto& [pattern_type, values] : types) {
            for (const auto& [pattern_value, stats] : values) {
                PatternRow row;
                row.game_code = game_code;
                row.position = position;
                row.pattern_type = pattern_type;
                row.pattern_value = pattern_value;
                row.omission = stats.omission;
                row.max_omission = stats.max_omission;
                row.avg_omission = stats.avg_omission;
                row.appear_count = stats.appear_count;
                row.last_period = stats.last_period;
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

// ------------------------------------------------------------------ queries

async_core::Task<std::vector<PatternData>> PatternDataHub::get_patterns(QString game_code, QString position,
                                                                        std::optional<QString> pattern_type) {
    // Filtering and ordering are left to the repository; the conversion keeps the order of the
    // rows, and no rows give an empty list.
    const std::vector<PatternRow> rows =
        co_await repository->get_patterns(std::move(game_code), std::move(position), std::move(pattern_type));
    co_return records_from_rows(rows);
}

async_core::Task<std::vector<PatternData>> PatternDataHub::get_high_omission(QString game_code, QString position,
                                                                             int threshold) {
    const std::vector<PatternRow> rows =
        co_await repository->get_high_omission(std::move(game_code), std::move(position), threshold);
    co_return records_from_rows(rows);
}

// ------------------------------------------------------------------ automatic recalculation

void PatternDataHub::_on_lottery_updated_signal(const QString& game_code, const QList<LotteryData>& data_list) {
    try {
        // Only the number of draws is passed on, for the log; the run reads the draws from the
        // store itself.
        _on_lottery_updated(game_code, data_list.size());
    } catch (const std::exception& e) {
        // Neither the draw hub's save nor the later receivers may see it.
        kLog.error("处理开奖更新信号失败: " + game_code + ", 错误: " + e.what(), true);
    }
}

void PatternDataHub::_on_lottery_updated(const QString& game_code, qsizetype count) {
    kLog.info("收到开奖数据更新: " + game_code + ", 数量: " + num(count));
    if (!auto_recalculate_on_lottery_update) {
        kLog.debug("实时形态全量重算已禁用，跳过: " + game_code);
        return;
    }
    if (!position_service) {
        kLog.warning("未注入 position_service，跳过自动形态计算");
        return;
    }
    // Trimmed so that " abc " and "abc" share one entry and cannot run side by side.
    const QString code = game_code.trimmed();
    if (code.isEmpty()) return;

    const auto it = _auto_tasks.find(code);
    // A finished run can still be in the map until its callback removes it, hence the done() test;
    // a new run then simply replaces the entry.
    if (it != _auto_tasks.end() && !it->second.done()) {
        // One further run takes in every announcement that arrives meanwhile.
        _auto_pending_games.insert(code);
        kLog.info("形态自动计算已在队列中，合并本次更新: " + code);
        return;
    }
    _start_auto_calculate_task(code);
}

// Throws std::bad_weak_ptr if no std::shared_ptr owns the hub; on the signal path the handler
// catches and logs that.
void PatternDataHub::_start_auto_calculate_task(const QString& game_code) {
    // The run keeps the hub alive until it ends.
    std::shared_ptr<PatternDataHub> self = shared_from_this();
    // Started at the next turn of the event loop: the announcing signal is still being delivered.
    async_core::TaskHandle task =
        async_core::start_soon([self, game_code]() { return self->_auto_calculate_patterns(game_code); },
                               QStringLiteral("auto_pattern_") + game_code);
    _auto_tasks.insert_or_assign(game_code, task);
    std::weak_ptr<PatternDataHub> weak = self;
    // The callback holds the hub weakly, so it does not prolong its life. If the hub is gone by
    // then, a pending mark is gone with it and no further run starts.
    task.add_done_callback([weak, game_code, task] {
        if (const auto hub = weak.lock()) hub->_on_auto_calculate_done(game_code, task);
    });
}

async_core::Task<> PatternDataHub::_auto_calculate_patterns(QString game_code) {
    try {
        // The permit is held until the try block is left, so saving and the signals also happen
        // before the next game's run may begin.
        auto permit = co_await _auto_recalc_semaphore.acquire();
        kLog.info("开始自动计算形态: " + game_code);
        // Read after the wait for the permit, so a run that queued for long uses the positions as
        // they are when it starts computing.
        PositionConfigs positions = position_service ? position_service->get_all_positions() : PositionConfigs{};
        if (positions.empty()) {
            kLog.warning("未找到任何位置配置，跳过形态计算: " + game_code);
            co_return;
        }
        // Counted before the map is moved away. If 10 positions were asked for and 9 came back,
        // the log reads 9/10.
        const qint64 asked = static_cast<qint64>(positions.size());
        const PatternsByPosition result = co_await calculate_and_save_bulk(
            game_code, std::move(positions), BulkSaveOptions{.limit = std::nullopt, .emit_signals = true});
        kLog.info("形态自动计算完成: " + game_code + ", 成功 " + num(static_cast<qint64>(result.size())) + "/" +
                  num(asked));
        // Follows the signals of the single positions. It is sent for an empty result as well, but
        // not after a failure.
        Q_EMIT signalBus().pattern_batch_completed(game_code);
    } catch (const std::exception& e) {
        kLog.error("自动计算形态失败: " + game_code + ", 错误: " + e.what(), true);
    }
}

void PatternDataHub::_on_auto_calculate_done(const QString& game_code, const async_core::TaskHandle& task) {
    // A cancelled run passes silently; a failure that escaped the run is logged here.
    if (task.failed() && task.exception()) {
        try {
            // Rethrown only to get at the message of the stored exception.
            std::rethrow_exception(task.exception());
        } catch (const std::exception& e) {
            kLog.error("形态自动计算任务异常: " + game_code + ", 错误: " + e.what(), true);
        }
    }
    // The entry may already belong to a newer run that replaced this one; comparing the handles
    // keeps that run registered.
    if (const auto it = _auto_tasks.find(game_code); it != _auto_tasks.end() && it->second == task)
        _auto_tasks.erase(it);
    // The mark is cleared before the new run starts, so announcements arriving during that run set
    // it afresh. Three updates during one run thus lead to one further run, not three.
    if (_auto_pending_games.remove(game_code)) _start_auto_calculate_task(game_code);
}
