#pragma once

// 形态数据仓储: the per-position pattern statistics of every game in
// `pattern_data`, one row per (game, position, pattern type, pattern value).

#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/pattern_row.h"

#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>
#include <vector>

class PatternRepository {
public:
    explicit PatternRepository(std::shared_ptr<AsyncDB> db);

    // One row, key fields as given (not trimmed); false (logged) on failure.
    async_core::Task<bool> save(PatternRow pattern_data);
    // Every row in one all-or-nothing batch; a stored key is replaced (new id,
    // fresh updated_at). Key fields and last_period are trimmed. Returns the
    // rows written (0 for an empty list, with a warning); a database failure is
    // logged, then rethrown, so a failed save is never taken for an empty one.
    async_core::Task<int> save_batch(std::vector<PatternRow> pattern_data_list);
    // With a pattern type: its values by value; without (unset or empty): every
    // type by type, then value. Values order as text.
    async_core::Task<std::vector<PatternRow>> get_patterns(QString game_code, QString position,
                                                           std::optional<QString> pattern_type = std::nullopt);
    // Rows whose current omission is at least `threshold`, highest first.
    async_core::Task<std::vector<PatternRow>> get_high_omission(QString game_code, QString position,
                                                                int threshold = 10);
    // True when the statement ran (also when no row matched); false (logged) on failure.
    async_core::Task<bool> update_omission(QString game_code, QString position, QString pattern_type,
                                           QString pattern_value, int omission);
    // One position, or every position of the game (unset or empty).
    async_core::Task<int> delete_patterns(QString game_code, std::optional<QString> position = std::nullopt);

    const std::shared_ptr<AsyncDB> db;
};
