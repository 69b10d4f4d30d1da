#include "src/infrastructure/database/draw_derived_data.h"

#include "src/core/logger_manager.h"
#include "src/infrastructure/database/async_db.h"

#include <string>

namespace {
const Logger kLog = get_logger("src.infrastructure.database.draw_derived_data");

// Back to the values of a condition that has seen no draw.
const std::string kResetConditions =
    "UPDATE omission_conditions SET current_omission = 0, max_omission = 0, avg_omission = 0.0, "
    "appear_count = 0, last_hit_period = '', last_draw_number = '', last_processed_period = '', "
    "omission_total = 0, omission_count = 0, updated_at = CURRENT_TIMESTAMP";
}  // namespace

async_core::Task<> reset_draw_derived_data(std::shared_ptr<AsyncDB> db, std::optional<QString> game_code) {
    const bool one_game = game_code.has_value();
    const QString code = game_code.value_or(QString());
    // Statements and parameters named first: GCC 12 cannot pass a string literal into a coroutine call here.
    const std::string where = one_game ? " WHERE game_code = ?" : "";
    const std::string delete_patterns = "DELETE FROM pattern_data" + where;
    const std::string reset_conditions = kResetConditions + where;
    const PositionalParams params = one_game ? PositionalParams{code} : PositionalParams{};
    auto body = [delete_patterns, reset_conditions, params](Transaction& tx) -> async_core::Task<> {
        co_await tx.execute(delete_patterns, params);
        co_await tx.execute(reset_conditions, params);
    };
    co_await db->transaction(body);
    kLog.info("已重置开奖衍生统计: " + (one_game ? code : QStringLiteral("ALL")));
}
