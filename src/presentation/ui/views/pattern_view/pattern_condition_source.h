#pragma once

// Where the pattern analysis page reads the omission monitor's figures, so
// that it shows the same numbers as the monitoring page: the conditions of
// one game, re-read from their store first. The page finds the source under
// "omission_monitor_service"; without one it keeps the pattern analysis
// service's own figures.

#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>
#include <vector>

class DIContainer;

// The figures of one condition the page reads.
struct PatternConditionFigures {
    QString position;
    QString pattern_type;
    QString pattern_value;
    std::optional<int> current_omission;
    std::optional<int> max_omission;
    std::optional<double> avg_omission;
    std::optional<int> appear_count;

    bool operator==(const PatternConditionFigures&) const = default;
};

class IPatternConditionSource {
public:
    virtual ~IPatternConditionSource() = default;
    // Re-reads the game's conditions from their store.
    virtual async_core::Task<> reload_conditions(QString game_code) = 0;
    // Every condition of the game, active or not, in the monitor's order.
    virtual std::vector<PatternConditionFigures> conditions_by_game(const QString& game_code) const = 0;
};

// The source registered under "omission_monitor_service" (the monitor itself,
// or a source registered as this interface); none when there is none.
// Throws what the container throws.
std::shared_ptr<IPatternConditionSource> find_condition_source(DIContainer& container);
