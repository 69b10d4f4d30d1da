#pragma once

// 遗漏监听条件仓储: the only writer of `omission_conditions` and
// `omission_alerts`. Checks their layout at start-up, stores, pages, filters
// and counts conditions, writes their running statistics in batches and keeps
// the alert rows.
//
// Every operation but `initialize` catches its failures, logs them and returns
// a neutral value; where a caller must tell a failure from an empty answer the
// result says so (std::nullopt, -1).

#include "src/core/utils/ordered_map.h"
#include "src/infrastructure/database/async_db.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include "src/infrastructure/async_core/coro.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The running figures of one condition: what every draw applied to it
// changes, and what its row stores of them.
struct ConditionFigures {
    int current_omission = 0;
    int max_omission = 0;
    double avg_omission = 0.0;
    int appear_count = 0;
    QString last_hit_period;
    QString last_draw_number;
    QString last_processed_period;
    qint64 omission_total = 0;  // the running total and count behind the average
    int omission_count = 0;

    bool operator==(const ConditionFigures&) const = default;
};

// One row of `omission_conditions`. The defaults are those a new row takes.
struct OmissionConditionRow {
    std::optional<qint64> id;
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    std::optional<int> threshold;  // NULL: the maximum omission serves as threshold
    QString omission_type = QStringLiteral("preset");
    bool is_preset = false;
    QString custom_numbers;
    bool is_active = true;
    ConditionFigures figures;
    std::optional<QString> created_at;  // database time (UTC)
    std::optional<QString> updated_at;

    bool operator==(const OmissionConditionRow&) const = default;
};

// The running figures of one condition, as a batch writes them. A figure the
// record does not know (kept) leaves the stored value, so a record never
// resets what it does not know.
struct ConditionStatisticsUpdate {
    std::optional<qint64> condition_id;
    ConditionFigures figures;
    bool keeps_stored_period = false;
    bool keeps_stored_total = false;
    bool keeps_stored_count = false;

    bool operator==(const ConditionStatisticsUpdate&) const = default;
};

// One row of `omission_alerts`. On insert an unset omission or threshold is 0.
struct OmissionAlertRow {
    std::optional<qint64> id;
    qint64 condition_id = 0;
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    std::optional<int> omission;
    std::optional<int> threshold;
    QString period;
    std::optional<QString> created_at;

    bool operator==(const OmissionAlertRow&) const = default;
};

// What a replacement of every condition did: the conditions deleted and the
// new ids in input order; or, when it failed (both tables as they were), why.
struct ConditionReplacement {
    int deleted = 0;
    std::vector<qint64> ids;
    QString error;  // empty when it was written
    bool written() const { return error.isEmpty(); }
};

// Column name -> new value, in the order given.
using ConditionColumnUpdates = OrderedMap<QString, QVariant>;

// The filters shared by a page and its count. An unset or empty game or
// position filters nothing; `enabled_game_codes` unset means every game, an
// empty list no game at all.
struct ConditionFilter {
    std::optional<QString> game_code;
    std::optional<QString> position;
    std::optional<bool> is_active;
    QString search_text;
    std::optional<QStringList> enabled_game_codes;
};

struct ConditionPageRequest {
    ConditionFilter filter;
    int limit = 50;  // held within 1-500
    int offset = 0;  // negative counts as 0
    QString sort_key = QStringLiteral("created_at");
    bool descending = true;
};

// A WHERE clause with "?" placeholders and its values in placeholder order.
struct WhereFragment {
    std::string clause;
    PositionalParams params;
};

class OmissionConditionRepository {
public:
    static constexpr int kMaxPageSize = 500;

    explicit OmissionConditionRepository(std::shared_ptr<AsyncDB> db);

    // ---- start-up (the one operation that raises) ----

    // Confirms the condition table's layout. A store still below the newest
    // schema version (or without the table) first climbs the schema's ladder
    // (schema.h), whose first step migrates older condition and alert
    // layouts, keeping their rows.
    async_core::Task<> initialize();

    // ---- rows ----

    // The new id; none when the row was refused (an identity already stored) or on failure.
    async_core::Task<std::optional<qint64>> add(OmissionConditionRow condition);
    // All or nothing: the consecutive new ids in input order, or an empty list.
    async_core::Task<std::vector<qint64>> add_batch(std::vector<OmissionConditionRow> conditions);
    // False when there is nothing to set, a key is no column, no row has the
    // id, or the statement failed. `updated_at` always becomes the current time.
    async_core::Task<bool> update(qint64 condition_id, ConditionColumnUpdates updates);
    // Deletes the alert rows and the condition in one transaction; false when
    // no condition had the id or on failure.
    async_core::Task<bool> delete_(qint64 condition_id);
    // None when no row has the id or on failure.
    async_core::Task<std::optional<OmissionConditionRow>> get_by_id(qint64 condition_id);
    // Newest created first; std::nullopt on failure (never mistaken for "none stored").
    async_core::Task<std::optional<std::vector<OmissionConditionRow>>> get_all(
        std::optional<QString> game_code = std::nullopt, std::optional<QString> position = std::nullopt,
        std::optional<bool> is_active = std::nullopt);
    async_core::Task<std::optional<std::vector<OmissionConditionRow>>> get_active_conditions();
    // The number of conditions deleted (with every alert row); -1 on failure,
    // which leaves both tables as they were.
    async_core::Task<int> clear_all();
    // Every condition and alert row deleted and `conditions` stored instead, in
    // one transaction: all of it or nothing. The error names what is wrong
    // with the store where it is the store's fault (a full disk ...).
    async_core::Task<ConditionReplacement> replace_all(std::vector<OmissionConditionRow> conditions);

    // ---- paging ----

    // The search text matches game code, position or pattern type exactly,
    // or the beginning of the pattern value, literally (no wildcards).
    static WhereFragment _build_condition_where(const ConditionFilter& filter);
    // 0 on failure.
    async_core::Task<int> get_count(ConditionFilter filter);
    // One page in display order (the sort column, then id descending); empty on failure.
    async_core::Task<std::vector<OmissionConditionRow>> get_page(ConditionPageRequest request);
    // The statement and parameters get_page runs (for query plans).
    static WhereFragment _page_statement(const ConditionPageRequest& request);

    // ---- statistics and alerts ----

    // The number of records given; 0 for an empty list or on failure (then no
    // row of the batch is changed).
    async_core::Task<int> batch_update_statistics(std::vector<ConditionStatisticsUpdate> updates);
    // The same for records the caller keeps (to queue them again after a
    // failure): shared, not copied, and their parameter sets made on the
    // database's thread. `also`: statements written in the same transaction
    // (what the written figures end elsewhere in the store).
    async_core::Task<int> write_statistics(std::shared_ptr<const std::vector<ConditionStatisticsUpdate>> updates,
                                           TransactionBody also = {});
    // Told how long each batch statistics write took, the database thread's
    // round trip included; for the benchmarks, which take a pass's own write
    // out of its time. None by default.
    void set_statistics_write_timer(std::function<void(std::chrono::nanoseconds)> timer);
    // Stores the newest draw's numbers of conditions whose stored number is
    // still empty, and nothing else (a fill never puts older statistics back
    // over newer ones). The number of rows changed; 0 on failure.
    async_core::Task<int> fill_missing_draw_numbers(std::vector<std::pair<qint64, QString>> numbers_by_id);
    // Writes the nine statistics as given (no fall-back to stored values).
    async_core::Task<bool> update_statistics(qint64 condition_id, int current_omission, int max_omission,
                                             double avg_omission, int appear_count, QString last_hit_period,
                                             QString last_draw_number = QString(),
                                             QString last_processed_period = QString(), qint64 omission_total = 0,
                                             int omission_count = 0);
    // The statement that puts the running statistics of one game's conditions
    // (none: every game's) back to those of a condition that has seen no
    // draw; the conditions, their thresholds, activity and alerts stay. For
    // whoever deletes draws, to run inside its own transaction.
    static WhereFragment reset_statistics_statement(const std::optional<QString>& game_code);
    // Runs that statement; the number of rows changed, -1 on failure.
    async_core::Task<int> reset_statistics(std::optional<QString> game_code);
    // The new alert id; none on failure (an unknown condition included).
    async_core::Task<std::optional<qint64>> add_alert(OmissionAlertRow alert);
    // The same, unless the condition holds an alert of that period with that
    // omission and threshold already (a write whose outcome was not known,
    // tried again): true when stored now or before, none on failure.
    async_core::Task<std::optional<bool>> add_alert_unless_stored(OmissionAlertRow alert);
    // The conditions holding an alert of each of the game's `periods`, as
    // (condition id, period); a failure reaches the caller.
    async_core::Task<std::vector<std::pair<qint64, QString>>> alerts_of_periods(QString game_code, QStringList periods);
    // Newest first; `condition_id` 0 or unset and an empty game filter nothing;
    // a negative limit imposes none. Empty on failure.
    async_core::Task<std::vector<OmissionAlertRow>> get_alerts(std::optional<qint64> condition_id = std::nullopt,
                                                               std::optional<QString> game_code = std::nullopt,
                                                               int limit = 100);

    const std::shared_ptr<AsyncDB> db;

private:
    std::function<void(std::chrono::nanoseconds)> statistics_write_timer_;
};
