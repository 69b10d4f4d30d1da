/*
 * Refreshes one position's stored pattern statistics and returns what is then in store. The
 * position service resolves the name first, the hub then calculates and saves, and a separate read
 * supplies the result.
 */
#include "src/application/pattern_analysis/pattern_analysis_service.h"

#include "src/application/draws/pattern_data_hub.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"

namespace {
const Logger kLog = get_logger("src.application.pattern_analysis.pattern_analysis_service");
}  // namespace

PatternAnalysisService::PatternAnalysisService(std::shared_ptr<PatternDataHub> pattern_hub,
                                               std::shared_ptr<PositionService> position_service)
    : pattern_hub(std::move(pattern_hub)), position_service(std::move(position_service)) {
    kLog.info("形态分析服务初始化");
}

async_core::Task<std::optional<PositionAnalysis>> PatternAnalysisService::analyze_position(QString game_code,
                                                                                           QString position_name) {
    // A copy, so a change to the custom positions during the awaits below does not affect this
    // run.
    const std::optional<PositionConfig> config = position_service->get_position(position_name);
    // A configuration with neither indexes nor a star counts as unknown too.
    if (!config || (config->positions.empty() && config->star == 0)) {
        kLog.warning("位置不存在: " + position_name);
        co_return std::nullopt;
    }
    // The count saved is not looked at: the analysis shows what is stored,
    // whether this run saved rows, found no draws or failed.
    co_await pattern_hub->calculate_and_save(game_code, position_name, *config, ANALYSIS_DRAW_LIMIT);
    // Must follow the awaited save, or the result would show the statistics from before this run.
    std::vector<PatternData> records = co_await pattern_hub->get_patterns(game_code, position_name);
    co_return PositionAnalysis{position_name, std::move(records)};
}
