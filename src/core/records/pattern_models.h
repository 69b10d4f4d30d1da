#pragma once

// Pattern statistics: the figures computed per position, pattern type and
// pattern value, the stored-row record handed to readers, and the position
// configuration every calculation starts from.

#include "src/core/utils/ordered_map.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <vector>

// Figures of one pattern value after a calculation run.
struct PatternValueStats {
    int omission = 0;      // open omission streak
    int max_omission = 0;  // longest streak, the open one included
    double avg_omission = 0.0;
    int appear_count = 0;
    QString last_period;       // period of the last draw the value appeared in
    QString last_draw_number;  // numbers text of that draw
    QString latest_period;     // period of the latest draw its type was evaluated in
    QString latest_draw_number;
    qint64 omission_total = 0;  // sum of the streaks of one draw or more
    int omission_count = 0;     // number of those streaks

    bool operator==(const PatternValueStats&) const = default;
};

// pattern value -> figures, in vocabulary order (values met later appended)
using PatternTypeStats = OrderedMap<QString, PatternValueStats>;
// pattern type -> values: the statistics of one position
using PositionPatternStats = OrderedMap<QString, PatternTypeStats>;
// position name -> its statistics: the result of one calculation run
using PatternsByPosition = OrderedMap<QString, PositionPatternStats>;

// Which digits of a draw a position group covers and how many there are.
struct PositionConfig {
    std::vector<int> positions;  // digit indexes, 0 = 万位 … 4 = 个位, in rule order
    int star = 0;                // number of digits, selects the pattern rules

    bool operator==(const PositionConfig&) const = default;
};

// position name -> configuration, in processing order
using PositionConfigs = OrderedMap<QString, PositionConfig>;

// A mapping whose key order is kept (to_dict results, rows handed around).
using VariantDict = OrderedMap<QString, QVariant>;

// One stored pattern_data row as readers get it. A column that is present but
// NULL leaves its field without a value; a missing key takes the default.
struct PatternData {
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    std::optional<qint64> omission = 0;
    std::optional<qint64> max_omission = 0;
    std::optional<double> avg_omission = 0.0;
    std::optional<qint64> appear_count = 0;
    std::optional<QString> last_period = QString();
    std::optional<qint64> id;

    bool operator==(const PatternData&) const = default;

    // Throws std::out_of_range naming the key when one of the four identifying
    // keys is missing. Keys other than the ten are ignored.
    static PatternData from_dict(const VariantDict& data);
    static PatternData from_dict(const QVariantMap& data);
    // The ten keys in field order; a field without a value becomes a null QVariant.
    VariantDict to_dict() const;
};
