#pragma once

// Where the pattern data hub takes the positions of its automatic
// recalculation from. The position service of the application layer
// implements it; the hub, in core, knows only this.

#include "src/core/records/pattern_models.h"

class IPositionSource {
public:
    virtual ~IPositionSource() = default;

    // Every position to compute, built-in ones first, in order.
    virtual PositionConfigs get_all_positions() const = 0;
};
