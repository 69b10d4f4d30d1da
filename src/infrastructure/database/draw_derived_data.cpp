#include "src/infrastructure/database/draw_derived_data.h"

#include "src/core/logger_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/omission_condition_repository.h"

#include <string>

namespace {
const Logger kLog = get_logger("src.infrastructure.database.draw_derived_data");
}  // namespace

async_core::Task<> reset_draw_derived_data(std::shared_ptr<AsyncDB> db, std::optional<QString> game_code) {
    const bool one_game = game_code.has_value();
    const QString code = game_code.value_or(QString());
    // Statements and parameters named first: GCC 12 cannot pass a string literal into a coroutine call here.
    const std::string delete_patterns =
        std::string("DELETE FROM pattern_data") + (one_game ? " WHERE game_code = ?" : "");
    const PositionalParams params = one_game ? PositionalParams{code} : PositionalParams{};
    // The conditions' columns are their repository's to name.
    const WhereFragment reset_conditions = OmissionConditionRepository::reset_statistics_statement(game_code);
    auto body = [delete_patterns, params, reset_conditions](Transaction& tx) -> async_core::Task<> {
        co_await tx.execute(delete_patterns, params);
        co_await tx.execute(reset_conditions.clause, reset_conditions.params);
    };
    co_await db->transaction(body);
    kLog.info("已重置开奖衍生统计: " + (one_game ? code : QStringLiteral("ALL")));
}
