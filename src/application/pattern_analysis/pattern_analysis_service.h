#pragma once

// 形态分析服务: brings the stored statistics of one position of one game up
// to date over the game's 100 newest draws and hands them back, for the
// pattern analysis page.

#include "src/core/records/pattern_models.h"

#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>
#include <vector>

class PatternDataHub;
class PositionService;

// The stored statistics of one position after an analysis, one record per
// pattern value, by pattern type then value (text order).
struct PositionAnalysis {
    QString position;
    std::vector<PatternData> patterns;

    bool operator==(const PositionAnalysis&) const = default;
};

class PatternAnalysisService {
public:
    // Draws an analysis computes over.
    static constexpr int ANALYSIS_DRAW_LIMIT = 100;

    PatternAnalysisService(std::shared_ptr<PatternDataHub> pattern_hub,
                           std::shared_ptr<PositionService> position_service);

    // None for a position the position service does not know (logged). A
    // failed calculation leaves whatever was stored before; a failed read of
    // the statistics reaches the caller.
    async_core::Task<std::optional<PositionAnalysis>> analyze_position(QString game_code, QString position_name);

    const std::shared_ptr<PatternDataHub> pattern_hub;
    const std::shared_ptr<PositionService> position_service;
};
