#pragma once

// 遗漏监听服务: 监听形态遗漏并发送提醒，支持条件管理和增量计算.
//
// The one owner of the omission conditions at run time: a cache of every
// stored condition (one shared object per condition, changed in place), the
// management operations the pages call, and the background work that keeps
// the statistics written back. Everything runs on the GUI thread's event loop;
// the service must be owned by a std::shared_ptr (its background tasks keep
// it alive until they end).
//
// The operations are split by concern over these files:
//   omission_monitor_service.cpp     construction, start-up load, the condition cache, shut-down
//   omission_monitor_conditions.cpp  creating, changing, deleting, paging, counting; the summary counters
//   omission_monitor_presets.cpp     the built-in presets a game lacks, created in one batch
//   omission_monitor_evaluation.cpp  new and stored draws: the slots, the incremental pass and its
//                                    steps, the recount after older draws, the judged draws, clearing
//   omission_monitor_catch_up.cpp    the pass's common road: stored draws after the processed period,
//                                    applied batch by batch as they are read
//   omission_monitor_alerts.cpp      the alert rule's de-duplication, the alert's signal and records,
//                                    the pattern snapshots
//   omission_monitor_flush.cpp       background tasks, the running statistics records, the debounced write
//   omission_monitor_rebuild.cpp     the rebuild, range recalculation, figures computed from the history
//   omission_monitor_history.cpp     range keys, positions, the stored draws in batches, the longest miss run

#include "src/application/draws/draw_road.h"
#include "src/application/omission_monitor/alert_records.h"
#include "src/application/omission_monitor/condition_tracker.h"
#include "src/application/omission_monitor/custom_hit_test.h"
#include "src/application/omission_monitor/models.h"
#include "src/application/omission_monitor/preset_manager.h"
#include "src/core/logger_manager.h"
#include "src/core/records/lottery_models.h"
#include "src/core/records/pattern_models.h"
#include "src/core/signals/signal_types.h"
#include "src/core/utils/ordered_map.h"
#include "src/core/utils/period_order.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"
#include "src/infrastructure/database/omission_condition_repository.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include "src/infrastructure/async_core/coro.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <unordered_map>
#include <vector>

class LotteryDataHub;
class PatternDataHub;
class StatsRepository;

using ConditionPtr = std::shared_ptr<OmissionCondition>;
using ConditionList = std::vector<ConditionPtr>;

struct OmissionMonitorOptions {
    std::shared_ptr<LotteryDataHub> lottery_hub;
    std::shared_ptr<StatsRepository> stats_repository;
    bool subscribe_signals = true;
};

// One page of conditions with the filters, paging and order that produced it.
struct ConditionPageQuery {
    ConditionFilter filter;
    int page = 1;
    int page_size = 50;
    QString sort_key = QStringLiteral("created_at");
    bool descending = true;
    bool include_total = true;
    bool fill_missing_draw_numbers = true;
};

struct ConditionPage {
    std::optional<int> total;  // unset when the count was not asked for
    ConditionList conditions;
};

// The monitoring page's summary counters.
struct ConditionStatistics {
    int total_conditions = 0;
    int active_conditions = 0;
    int inactive_conditions = 0;
    int today_alerts = 0;
    int total_alerts = 0;
    int total = 0;
    int active = 0;

    bool operator==(const ConditionStatistics&) const = default;
    QVariantMap to_variant_map() const;
};

using ConditionAddedCallback = std::function<void(const ConditionList&)>;
// (current, total, message) of a long task.
using ProgressCallback = std::function<void(int current, int total, const QString& message)>;

struct RebuildResult {
    bool success = true;
    int deleted_count = 0;
    int added_count = 0;
    int game_count = 0;
    int position_count = 0;
    QString range_key;
    QString start_time;  // empty for "all"
    QStringList errors;
    VariantDict to_dict() const;
};

struct SegmentSyncResult {
    bool success = true;
    int updated_count = 0;
    int game_count = 0;
    QStringList errors;
    VariantDict to_dict() const;
};

struct RangeRecalculationResult {
    bool success = true;
    QString range_key;
    QString start_time;  // empty for "all"
    int updated_count = 0;
    int game_count = 0;
    QStringList errors;
    VariantDict to_dict() const;
};

// A condition's figures computed over stored draws.
struct ConditionStats {
    ConditionFigures figures;
    QString latest_period;
    qint64 last_processed_seq = 0;
    bool operator==(const ConditionStats&) const = default;
};

struct PresetBatchOptions {
    ConditionAddedCallback condition_added_callback;
    // Statistics just computed by the caller (position -> type -> value);
    // unset or empty: the stored pattern statistics are read instead.
    std::optional<PatternsByPosition> pattern_stats_by_position;
    // Unset: the 13 built-in positions.
    std::optional<QStringList> positions;
    // The caller's set of stored keys: only absent presets are created, and
    // the keys of the created ones are added to it.
    std::set<PresetKey>* existing_keys = nullptr;
};

class OmissionMonitorService : public std::enable_shared_from_this<OmissionMonitorService> {
public:
    OmissionMonitorService(std::shared_ptr<PatternDataHub> pattern_hub,
                           std::shared_ptr<OmissionConditionRepository> condition_repository = nullptr,
                           int cooldown_seconds = 300, OmissionMonitorOptions options = {});
    ~OmissionMonitorService();
    OmissionMonitorService(const OmissionMonitorService&) = delete;
    OmissionMonitorService& operator=(const OmissionMonitorService&) = delete;

    // ---- start-up and shut-down ----

    // Loads every stored condition into the cache once, then writes the alert
    // records kept at the last exit. A store that cannot be read leaves the
    // service uninitialised (the next call tries again).
    async_core::Task<> initialize();
    // Every stored condition is in the cache (a load or a whole reload succeeded).
    bool is_initialized() const { return _is_initialized; }
    // Stops reacting, writes the pending statistics, gives the background
    // work 5 seconds (`shutdown_grace_ms_`), then cancels what is left. Alert
    // records the store has not taken are kept for the next start.
    async_core::Task<> shutdown();

    // ---- the condition cache ----

    // Re-reads all conditions (unset) or one game's, one reload at a time and
    // never in the middle of an incremental pass. A store that cannot be read
    // leaves the cache as it was and yields an empty list.
    async_core::Task<ConditionList> reload_conditions_from_db(std::optional<QString> game_code = std::nullopt);
    ConditionList get_all_conditions() const;
    // The cached object, else a new one read from the store (not cached).
    async_core::Task<ConditionPtr> get_condition_by_id(qint64 condition_id);
    ConditionPtr get_condition_by_key(const QString& game_code, const QString& position, const QString& pattern_type,
                                      const QString& pattern_value) const;
    ConditionList get_conditions_by_game(const QString& game_code) const;

    // ---- creating, changing, deleting ----

    async_core::Task<ConditionPtr> add_condition(QString game_code, QString position, QString pattern_type,
                                                 QString pattern_value, std::optional<int> threshold);
    // Starting statistics from the stored pattern statistics and the newest draw.
    async_core::Task<ConditionPtr> add_condition_with_init(QString game_code, QString position, QString pattern_type,
                                                           QString pattern_value, std::optional<int> threshold,
                                                           OmissionType omission_type = OmissionType::PRESET,
                                                           bool is_preset = false, QString custom_numbers = QString());
    // Mappings with game_code, position, pattern_type, pattern_value and threshold.
    async_core::Task<int> batch_add_conditions(std::vector<VariantDict> conditions);
    // Threshold unset or 0: the history maximum omission of the numbers.
    async_core::Task<ConditionPtr> add_history_verify_condition(QString game_code, QString position,
                                                                QStringList verify_numbers,
                                                                std::optional<int> threshold = std::nullopt);
    async_core::Task<ConditionPtr> add_golden_split_condition(QString game_code, QString position,
                                                              std::vector<std::vector<int>> groups, QString split_type,
                                                              int threshold = 5);
    // Field name -> value; the store first, then the cached object. False when
    // the store refuses (no row with that id included).
    async_core::Task<bool> update_condition(qint64 condition_id, VariantDict updates);
    async_core::Task<bool> update_condition_status(qint64 condition_id, bool is_active);
    async_core::Task<bool> update_condition_threshold(qint64 condition_id, std::optional<int> threshold);
    void set_threshold(const QString& position, int threshold);
    // Built-in presets are refused (the stored row decides); the cache entry
    // goes only once the store's delete succeeded.
    async_core::Task<bool> remove_condition(qint64 condition_id);
    async_core::Task<int> batch_remove_conditions(std::vector<qint64> condition_ids);

    // ---- paging, counting, statistics ----

    async_core::Task<int> get_conditions_count(ConditionFilter filter = {});
    async_core::Task<ConditionPage> get_conditions_page(ConditionPageQuery query = {});
    async_core::Task<ConditionStatistics> get_statistics();

    // ---- built-in presets ----

    // Game code -> presets added; 0 for a game whose work failed.
    async_core::Task<OrderedMap<QString, int>> ensure_preset_conditions_for_games(QStringList game_codes);
    async_core::Task<int> ensure_preset_conditions_for_game(QString game_code);
    async_core::Task<int> initialize_preset_conditions(QString game_code,
                                                       std::optional<QStringList> positions = std::nullopt);

    // ---- alerts ----

    void clear_expired_cooldowns();
    // One condition's de-duplication memory, or all of it (unset or empty).
    void reset_cooldown(const QString& unique_key = QString());

    // ---- rebuild and range recalculation ----

    // Recomputes and stores the pattern statistics of each game over the
    // range, then replaces every condition and alert by the games' presets
    // made from them, in one write: a rebuild that fails anywhere (a game, the
    // write) keeps every old condition and says why in its errors. Refused
    // while one runs. Progress 0-100.
    async_core::Task<RebuildResult> rebuild_all_omission_data(QStringList game_codes, PositionConfigs position_configs,
                                                              ProgressCallback progress_callback = {},
                                                              ConditionAddedCallback condition_added_callback = {},
                                                              QString range_key = QStringLiteral("all"));
    // Replaces the figures of the cached conditions of the games by those of
    // their whole stored history, and writes them in one batch.
    async_core::Task<SegmentSyncResult> sync_omission_segments(QStringList game_codes,
                                                               PositionConfigs position_configs);
    // Condition id -> figures over the draws drawn within [start, end].
    async_core::Task<std::map<qint64, ConditionStats>> get_omission_stats_by_date_range(
        QString start_time, QString end_time, std::optional<QStringList> game_codes = std::nullopt);
    // Sets every condition's maximum omission to that of the range (pattern
    // conditions from the range's pattern statistics, custom ones from a scan).
    async_core::Task<RangeRecalculationResult> recalculate_max_omission_by_range(
        QStringList game_codes, PositionConfigs position_configs, QString range_key = QStringLiteral("all"),
        ProgressCallback progress_callback = {});
    // Stores the normalised key: "week", "month", "year" or "all" (anything else).
    void set_omission_range_key(const QString& range_key);
    static QString _normalize_omission_range_key(const QString& range_key);

    // ---- the statistics write ----

    // For the pages: arranges a write of the queued statistics after
    // `_flush_delay_seconds`, never two at a time.
    void schedule_pending_updates_flush();
    // Writes everything queued in one batch. A batch that could not be
    // written goes back to the front of the queue; false then.
    async_core::Task<bool> flush_pending_updates();

    // For draws stored without an announcement (the start-up synchronisation):
    // a pass with nothing announced, once per game until it runs.
    void schedule_catch_up(const QString& game_code);

private:
    friend struct OmissionMonitorServiceTestAccess;

    // ---- the condition cache ----

    async_core::Task<ConditionList> _reload_conditions_from_db_unlocked(
        std::optional<QString> game_code = std::nullopt);
    // Sets the newest stored period (for display) and fills an empty draw
    // number; changed conditions with an id are written back when asked.
    async_core::Task<> _fill_missing_draw_numbers(ConditionList conditions, bool persist_missing = true);
    void remember_(const ConditionPtr& condition);
    void cache_changed_() { conditions_by_game_.clear(); }
    // The game's cached conditions in cache order, shared until the cache changes.
    std::shared_ptr<const ConditionList> game_conditions_(const QString& game_code) const;
    // Stores a new condition and caches it; its figures then come from the
    // stored draws. A refusal by the store is logged at `refused_level`; the
    // lines carry the caller's place.
    async_core::Task<ConditionPtr> store_new_condition_(ConditionPtr condition, LogLevel refused_level,
                                                        QString memory_only_text,
                                                        std::source_location loc = std::source_location::current());
    // A cached condition changed in the store first: the columns written, then
    // `apply` on the cached object. False when the store refuses.
    async_core::Task<bool> update_condition_columns_(qint64 condition_id, ConditionColumnUpdates columns,
                                                     std::function<void(OmissionCondition&)> apply);

    // ---- built-in presets ----

    async_core::Task<int> _batch_initialize_preset_conditions(QString game_code, PresetBatchOptions options = {});
    // A game's presets as _batch_initialize_preset_conditions would store
    // them, with their starting figures; nothing is stored or cached.
    struct PreparedPresets {
        ConditionList created;
        std::vector<OmissionConditionRow> rows;  // one per created condition, in order
    };
    async_core::Task<PreparedPresets> prepare_presets_(QString game_code, PresetBatchOptions options);
    // Hands the stored conditions to the caller's callback; its failure is logged, not raised.
    static void tell_conditions_added_(const ConditionAddedCallback& callback, const ConditionList& added);
    async_core::Task<std::set<PresetKey>> existing_preset_keys_(const QString& game_code);

    // ---- running statistics ----

    static ConditionStatisticsUpdate _build_condition_statistics_update(const OmissionCondition& condition);
    static void _ensure_incremental_average_state(OmissionCondition& condition);
    static void _hydrate_incremental_average_from_stats(OmissionCondition& condition,
                                                        std::optional<qint64> omission_total,
                                                        std::optional<qint64> omission_count);

    // ---- new draws ----

    void _connect_signals();
    // Slot of lottery_data_updated: starts the game's incremental pass in the
    // background; an empty list (the game's stored draws were cleared) starts
    // `process_lottery_data_cleared_` instead.
    void _on_lottery_data_updated_signal(const QString& game_code, const QList<LotteryData>& data_list);
    // The game's stored draws were cleared: after any pass, reload or write
    // of its statistics in progress, drops the statistics queued for its
    // conditions, puts their statistics back to those of no draw in memory and
    // in the store, announces `pattern_batch_completed`, then catches up on
    // whatever the store holds by then.
    async_core::Task<> process_lottery_data_cleared_(QString game_code);
    // Brings every condition of the game up to the stored draws and the
    // announced ones, oldest first, each draw once per condition: a condition
    // goes on from its processed period (catching up on draws stored without
    // an announcement), or is computed afresh from the stored history when it
    // has processed none, its period is no longer stored, or more than
    // `max_catch_up_draws_` draws are missing. The draws the draw hub names
    // are judged, each on the figures as of that draw; the pass stops before
    // the first draw that must wait, and recounts from the history when the
    // hub's recount mark or a draw to judge lies behind what it has processed.
    async_core::Task<> _process_lottery_incremental_update(QString game_code, QList<LotteryData> data_list);
    // The pass's steps, over the state it carries from one to the next.
    struct IncrementalPass;
    async_core::Task<> continue_or_start_afresh_(QString game_code, IncrementalPass& pass);
    // Every condition computed afresh from the game's stored history.
    async_core::Task<> recount_from_history_(QString game_code, IncrementalPass& pass);
    // Slot of lottery_draws_stored: draws the store did not hold; a pass is
    // arranged for what nobody announced.
    void on_draws_stored_(const QString& game_code, const QStringList& periods);
    // Whether the pass must recount the game's conditions from the stored
    // history: some condition has processed the recount mark's period or a
    // draw the plan judges.
    static bool needs_recount_(const DrawRoad::Plan& plan, const ConditionList& conditions);
    // Slot of draws_released: the draws that waited are judged by the next pass.
    void on_draws_released_(const QString& game_code);
    async_core::Task<> feed_pass_(QString game_code, IncrementalPass& pass);
    async_core::Task<> send_alerts_and_write_back_(QString game_code, IncrementalPass& pass,
                                                   const DrawRoad::Plan& plan);
    // The rows that carry a period, oldest first (stable).
    static std::vector<LotteryData> _normalize_lottery_update_rows(const QList<LotteryData>& data_list);
    // The stored draws from the oldest processed period of the conditions on,
    // oldest first, up to a bound.
    struct StoredDraws {
        std::vector<TrackedDraw> rows;  // every row read, oldest first
        bool complete = false;          // every stored draw from that period on is in `rows`
        bool store_has_draws = false;
    };
    async_core::Task<StoredDraws> _load_new_lottery_rows_for_conditions(QString game_code, ConditionList conditions);
    // True when the draw store's saves since the kept tracker's mark are
    // exactly the announced draws after the conditions' processed period (so
    // the store need not be read); the pass then stands for the store as of now.
    bool announced_are_all_saved_(const QString& game_code, IncrementalPass& pass, quint64 kept_mark) const;
    // Feeds the stored draws from the oldest processed period of the
    // conditions on, batch by batch as they are read, and counts those not
    // announced into `rows_seen`. False when some condition must be computed
    // afresh instead (no processed period, one no longer stored, too many
    // draws behind) or nothing is stored from there on: what was fed is then
    // to be dropped.
    async_core::Task<bool> feed_stored_draws_streamed_(QString game_code, const ConditionList& conditions,
                                                       const std::function<void(std::span<const TrackedDraw>)>& feed,
                                                       const QSet<QString>& announced_periods, qint64& rows_seen);
    std::shared_ptr<const CustomHitTest> custom_test_(const OmissionCondition& condition);

    // ---- alerts ----

    // Once per condition and draw (the draw known by its period and numbers);
    // without either, not twice within the cooldown.
    // `now`: the time the alerts of one pass are sent at (unset: the clock's);
    // `open_time`: the draw's time when the pass knows it; `earlier_run`: the
    // draw waited since before this run, so its records may be stored already.
    // With `held`, the alert is kept there to be sent once its records are
    // written (they are queued now), instead of at once.
    void _send_alert(const QString& game_code, const OmissionCondition& condition,
                     const std::optional<QDateTime>& now = std::nullopt, const QString& open_time = QString(),
                     bool earlier_run = false, std::vector<OmissionAlertPayload>* held = nullptr);
    // Of the game's `periods`, the alerts (condition id, period) the store
    // holds or the records still waiting for it hold: sent before, by a run
    // that ended before it recorded the draws as judged. Unknown (the store
    // cannot be read): none.
    async_core::Task<QSet<std::pair<qint64, QString>>> alerts_kept_(QString game_code, QStringList periods);
    // The alert of the condition at its processed draw, built once; sent as it is.
    OmissionAlertPayload alert_payload_(const QString& game_code, const OmissionCondition& condition,
                                        const QDateTime& at, const QString& open_time);
    void _emit_omission_alert(const OmissionAlertPayload& payload);
    // The text of an alert's time, made once for the alerts sent at one time.
    const QString& alert_time_text_for_(const QDateTime& at);
    static bool _should_record_max_omission_hit(const OmissionCondition& condition);
    static AlertSnapshot alert_snapshot_(const OmissionCondition& condition);
    // Each false (logged) when the store did not take the record. `unless_stored`:
    // a record the store holds already is not written again.
    async_core::Task<bool> _record_max_omission_hit(QString game_code, AlertSnapshot condition, int threshold,
                                                    bool unless_stored = false);
    async_core::Task<bool> _save_alert_history(AlertSnapshot condition, bool unless_stored = false);
    void queue_alert_record_(AlertRecord record);
    // Starts the task that writes the queued records, unless it runs.
    void start_alert_records_writer_();
    // Waits until the queued records are written, or the store refuses them for now.
    async_core::Task<> alert_records_written_();
    // Writes the queued records in the order sent; those the store refuses
    // stay queued, ahead of newer ones, and are tried again after
    // `alert_records_retry_ms_` (or with the next alert).
    async_core::Task<> write_alert_records_();
    // Whether the condition of an alert row is still there to hold it.
    bool alert_condition_exists_(const AlertSnapshot& condition) const;
    // The records still queued at shut-down go to the side file, for the next
    // start; the side files of the last run are queued at start-up.
    void keep_unwritten_alert_records_();
    // What the stop says of records no file took: sent again at the next
    // start (their draw is judged again) or lost.
    void tell_unkept_alert_records_(const std::vector<AlertRecord>& unkept, const QString& error);
    void take_in_unwritten_alert_records_();
    // Room for the side file while the disk has some (side_file::reserve).
    void reserve_alert_record_room_();
    QString store_path_() const;

    // ---- pattern snapshots ----

    void _on_pattern_updated_signal(const QString& game_code, const QString& position,
                                    const PositionPatternStats& patterns, bool whole_history);
    void _on_pattern_batch_completed(const QString& game_code);
    void _on_pattern_updated(const QString& game_code, const QString& position, const PositionPatternStats& patterns,
                             bool whole_history = true);
    void _check_conditions(const QString& game_code, const QString& position, const PositionPatternStats& patterns);
    // (latest period, its draw numbers) over every value of the snapshot.
    static std::pair<QString, QString> _get_latest_draw_info_from_patterns(const PositionPatternStats& patterns);
    void _check_thresholds(const QString& game_code, const QString& position, const PositionPatternStats& patterns);

    // ---- figures from the history and range recalculation ----

    // Unique key -> figures of the conditions over one scan of the game's
    // stored draws (custom conditions by their own hit test). Conditions
    // whose position cannot be evaluated, or that met no usable draw, are absent.
    async_core::Task<OrderedMap<QString, ConditionStats>> _calculate_conditions_stats_streaming(
        QString game_code, ConditionList conditions, PositionConfigs position_configs,
        std::optional<QString> start_time = std::nullopt, std::optional<QString> end_time = std::nullopt);
    static void _apply_condition_stats(OmissionCondition& condition, const ConditionStats& stats);
    struct RangeApplyOutcome {
        int count = 0;
        bool written = true;  // false when the batch write failed
    };
    async_core::Task<RangeApplyOutcome> _apply_range_max_omission_stats(
        QString game_code, PatternsByPosition patterns_by_position,
        std::optional<std::vector<LotteryData>> lottery_data_list = std::nullopt,
        std::map<qint64, int> custom_max_omission_by_id = {});
    // Condition id -> longest miss run from `start_time` on.
    async_core::Task<std::map<qint64, int>> _calculate_custom_max_omissions_streaming(QString game_code,
                                                                                      std::optional<QString> start_time,
                                                                                      ConditionList conditions);
    // The longest miss run over draws in memory (newest first).
    int _calculate_max_consecutive_miss(const std::vector<LotteryData>& draws, const QString& position,
                                        const std::function<bool(const QString&)>& is_hit_callback) const;
    int _calculate_custom_history_max_omission(const std::vector<LotteryData>& draws,
                                               const OmissionCondition& condition) const;
    // Local time now minus 7, 30 or 365 days as "yyyy-MM-dd HH:mm:ss"; none for "all".
    static std::optional<QString> _get_omission_range_start_time(const QString& range_key);

    // ---- positions and the stored draw history ----

    // The position service's table (built-in and custom), else the built-in one.
    PositionConfigs _get_position_configs_for_conditions() const;
    // extract_position_numbers with the custom positions optional.
    static QString _extract_position_numbers(const QString& numbers, const QString& position,
                                             const PositionConfigs* configs = nullptr);
    // A game's stored draws oldest first (by period text), in batches of at
    // most `batch_size`; inclusive draw-time bounds, unset or empty = none.
    // Each draw carries its period and numbers.
    async_core::AsyncGenerator<std::vector<LotteryData>> _iter_lottery_rows_for_calculation(
        QString game_code, std::optional<QString> start_time = std::nullopt,
        std::optional<QString> end_time = std::nullopt, int batch_size = 1000);
    // The longest run of stored draws from `start_time` on whose position
    // digits miss; draws without such digits are skipped.
    async_core::Task<int> _calculate_max_consecutive_miss_streaming(
        QString game_code, std::optional<QString> start_time, QString position,
        std::function<bool(const QString&)> is_hit_callback);
    // The longest run of stored draws (oldest first) whose digits at the
    // position are none of the numbers; 0 without a draw-data hub or on failure.
    async_core::Task<int> _calculate_history_max_omission(QString game_code, QString position,
                                                          QStringList verify_numbers);

    // ---- background tasks and the statistics write ----

    // Starts `work()` at the next turn of the event loop and tracks it until
    // it ends; nothing (and none) once shutting down.
    std::optional<async_core::TaskHandle> _create_background_task(std::function<async_core::Task<>()> work,
                                                                  QString name);
    void _schedule_flush();
    void _start_scheduled_flush();
    async_core::Task<> _guarded_flush();

    // ---- collaborators ----

    const std::shared_ptr<PatternDataHub> pattern_hub;
    const std::shared_ptr<OmissionConditionRepository> condition_repository;
    const std::shared_ptr<LotteryDataHub> lottery_hub;
    const std::shared_ptr<StatsRepository> stats_repository;

    // ---- state (shared by every operation; touched on the GUI thread only) ----

    bool _subscribe_signals;
    bool _shutting_down = false;
    std::vector<async_core::TaskHandle> _background_tasks;
    async_core::AsyncMutex _reload_lock;
    async_core::AsyncMutex _rebuild_lock;
    async_core::AsyncMutex _incremental_update_lock;
    OrderedMap<QString, int> thresholds;
    OrderedMap<QString, ConditionPtr> _conditions;
    bool _is_initialized = false;
    int _cooldown_seconds;
    QString _max_omission_range_key = QStringLiteral("all");
    std::vector<ConditionStatisticsUpdate> _pending_updates;
    async_core::AsyncMutex _update_lock;
    bool _flush_scheduled = false;
    std::unique_ptr<QTimer> _flush_handle;  // armed while a delayed write waits
    double _flush_delay_seconds = 0.35;
    int shutdown_grace_ms_ = 5000;
    // A draw as the alert rule knows it.
    struct DrawIdentity {
        QString period;
        QString numbers;
        bool operator==(const DrawIdentity&) const = default;
    };
    OrderedMap<QString, DrawIdentity> _alert_last_draw;
    OrderedMap<QString, QDateTime> _alert_cooldown;
    // Gaps up to this many draws are caught up draw by draw; longer ones are
    // computed afresh from the stored history.
    int max_catch_up_draws_ = 10000;

    std::vector<QMetaObject::Connection> connections_;
    QSet<QString> catch_up_pending_;
    // Per game, the announced passes not started yet.
    std::unordered_map<QString, int> announced_waiting_;
    // The custom hit tests of the cached conditions, kept while their numbers stay the same.
    struct CachedTest {
        ConditionKind omission_type;
        QString pattern_value;
        QString custom_numbers;
        std::shared_ptr<const CustomHitTest> test;
    };
    std::unordered_map<qint64, CachedTest> custom_tests_;
    // The time of the last alert sent, and its text in the alert.
    QDateTime alert_time_;
    QString alert_time_text_;
    // Alert records waiting for the task that writes them (or for the store
    // to take writes again), and whether it runs.
    std::vector<AlertRecord> alert_records_;
    bool alert_records_running_ = false;
    bool alert_records_refused_ = false;  // the last write was refused: the records wait for their retry
    std::shared_ptr<async_core::AsyncEvent> alert_records_idle_ = std::make_shared<async_core::AsyncEvent>();
    std::unique_ptr<QTimer> alert_records_retry_;  // armed while refused records wait
    int alert_records_retry_ms_ = 5000;
    // Side files of the last run whose records are queued: removed once they are written.
    QStringList taken_in_files_;
    // Where the side file goes when the database's folder takes none (empty: the user's data folder).
    QString unwritten_spare_folder_;
    // Each game's tracker from its last pass: the next pass takes it over when
    // it follows the same conditions, their figures read afresh. With it the
    // mark of the draw store's saves taken before that pass read the store.
    struct KeptTracker {
        std::unique_ptr<ConditionTracker> tracker;
        quint64 store_mark = 0;
    };
    std::unordered_map<QString, KeptTracker> idle_trackers_;
    // Each game's cached conditions in cache order, built on first use after
    // the cache changed: a pass asks for its game's conditions at every draw.
    mutable std::unordered_map<QString, std::shared_ptr<const ConditionList>> conditions_by_game_;
    mutable size_t conditions_by_game_of_ = 0;  // the cache's size then
};
