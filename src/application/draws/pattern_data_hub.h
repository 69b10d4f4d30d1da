#pragma once

// 形态数据中心: turns a game's stored draws into omission statistics per
// position, pattern type and pattern value, stores them in `pattern_data`,
// announces them with `pattern_data_updated` and reads them back.
//
// A run reads the draws once, oldest first, in batches of 2000, and hands its
// calculation state with each batch to the coordinator's pool (one step at a
// time, so one thread touches the state at any moment); the rows of every
// position of the run are saved in one batch at the end. Runs take no lock:
// several may be in progress at once, and the later save wins.
//
// With `auto_recalculate_on_lottery_update` on (it is off unless a caller sets
// it), each `lottery_data_updated` starts a background run over every position
// of the game; a game never has two runs at once and runs of all games compute
// one at a time. Such runs keep the hub alive until they end, so a hub that
// uses the switch must be owned by a std::shared_ptr.

#include "src/core/pattern_hub/calculation_engine.h"
#include "src/core/pattern_hub/i_position_source.h"
#include "src/core/pattern_hub/omission_calculator.h"
#include "src/core/records/pattern_models.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"
#include "src/infrastructure/database/repositories/pattern_row.h"

#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AsyncCoordinator;
class LotteryDataHub;
class PatternRepository;

// Which draws a run reads: the newest `limit` (all when unset) of those drawn
// at or after `start_time` (no bound when unset).
struct PatternCalculationWindow {
    std::optional<int> limit;
    std::optional<QString> start_time;
};

struct PatternBulkSaveOptions {
    std::optional<int> limit;
    std::optional<QString> start_time;
    bool emit_signals = false;  // one pattern_data_updated per position after the save
};

class PatternDataHub : public std::enable_shared_from_this<PatternDataHub> {
public:
    // Draws asked for per batch in every run.
    static constexpr int DEFAULT_CALCULATION_BATCH_SIZE = 2000;

    using Window = PatternCalculationWindow;
    using BulkSaveOptions = PatternBulkSaveOptions;

    PatternDataHub(std::shared_ptr<PatternRepository> repository, std::shared_ptr<LotteryDataHub> lottery_hub,
                   std::shared_ptr<AsyncCoordinator> async_coordinator,
                   std::shared_ptr<IPositionSource> position_service = nullptr, bool subscribe_signals = true);
    ~PatternDataHub();
    PatternDataHub(const PatternDataHub&) = delete;
    PatternDataHub& operator=(const PatternDataHub&) = delete;

    // ---- calculation runs ----

    // Computes, saves and announces one position. Returns the rows saved; 0
    // when there was nothing to compute or anything failed (logged).
    async_core::Task<int> calculate_and_save(QString game_code, QString position, PositionConfig position_config,
                                             std::optional<int> limit = 100,
                                             std::optional<QString> start_time = std::nullopt);
    // Computes and saves every position in one run; the statistics of every
    // accepted position (empty when there was nothing to compute). Failures,
    // a failed save included, reach the caller.
    async_core::Task<PatternsByPosition> calculate_and_save_bulk(QString game_code, PositionConfigs position_configs,
                                                                 BulkSaveOptions options = {});
    // Computes without saving or announcing; failures reach the caller.
    async_core::Task<PatternsByPosition> calculate_bulk(QString game_code, PositionConfigs position_configs,
                                                        Window window = {});

    // ---- queries (failures reach the caller) ----

    // With a non-empty pattern type: its values, by value; otherwise every
    // type of the position, by type then value (text order).
    async_core::Task<std::vector<PatternData>> get_patterns(QString game_code, QString position,
                                                            std::optional<QString> pattern_type = std::nullopt);
    // Values whose current omission is at least `threshold`, highest first.
    async_core::Task<std::vector<PatternData>> get_high_omission(QString game_code, QString position,
                                                                 int threshold = 10);

    // ---- collaborators and switches ----

    const std::shared_ptr<PatternRepository> repository;
    const std::shared_ptr<LotteryDataHub> lottery_hub;
    const std::shared_ptr<AsyncCoordinator> async_coordinator;
    // Set by the composition root once the position service is initialised;
    // only the automatic recalculation reads it.
    std::shared_ptr<IPositionSource> position_service;
    const CalculationEngine engine{};
    bool auto_recalculate_on_lottery_update = false;

    // ---- internals, public for the tests ----

    struct SaveOutcome {
        PatternsByPosition patterns;
        int saved = 0;
    };
    async_core::Task<SaveOutcome> _calculate_and_save_positions(QString game_code, PositionConfigs position_configs,
                                                                std::optional<int> limit,
                                                                std::optional<QString> start_time, bool emit_signals);
    async_core::Task<PatternsByPosition> _calculate_patterns_bulk_streaming(QString game_code,
                                                                            PositionConfigs position_configs,
                                                                            std::optional<int> limit,
                                                                            std::optional<QString> start_time);
    static std::vector<PatternRow> _build_pattern_rows(const QString& game_code,
                                                       const PatternsByPosition& patterns_by_position);

    // Automatic recalculation.
    void _on_lottery_updated_signal(const QString& game_code, const QList<LotteryData>& data_list);
    void _on_lottery_updated(const QString& game_code, qsizetype count);
    void _start_auto_calculate_task(const QString& game_code);
    async_core::Task<> _auto_calculate_patterns(QString game_code);
    void _on_auto_calculate_done(const QString& game_code, const async_core::TaskHandle& task);

    std::map<QString, async_core::TaskHandle> _auto_tasks;  // latest run per game
    QSet<QString> _auto_pending_games;                      // announced while their run was unfinished
    async_core::AsyncSemaphore _auto_recalc_semaphore{1};   // one run computes at a time

private:
    QMetaObject::Connection lottery_updates_;
};
