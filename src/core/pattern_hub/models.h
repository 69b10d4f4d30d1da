/*
 * Plain result records that OmissionCalculator::finalise fills from its running figures.
 */
#pragma once

// Pattern statistics of one position: pattern type -> pattern value -> figures.

#include "src/core/utils/ordered_map.h"

#include <QString>

struct PatternValueStats {
    int omission = 0;
    int max_omission = 0;
    double avg_omission = 0.0;
    int appear_count = 0;
    QString last_period;
    QString last_draw_number;
    QString latest_period;
    QString latest_draw_number;
    // Sum of all miss streaks, the open one included; divided by omission_count it gives
    // avg_omission, so 12 over 3 is 4.0, and no streaks give 0.0.
    qint64 omission_total = 0;
    int omission_count = 0;

    bool operator==(const PatternValueStats&) const = default;
};

using PatternTypeStats = OrderedMap<QString, PatternValueStats>;
using PositionPatternStats = OrderedMap<QString, PatternTypeStats>;
