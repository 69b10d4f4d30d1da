#pragma once

// One row of `pattern_data`: the statistics of one pattern value of one
// position of a game. Written by PatternRepository::save_batch (id and
// updated_at are the database's) and read back whole.

#include <QString>

#include <optional>

struct PatternRow {
    std::optional<qint64> id;
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    int omission = 0;
    int max_omission = 0;
    double avg_omission = 0.0;
    int appear_count = 0;
    std::optional<QString> last_period;  // stored as empty text when unset
    std::optional<QString> updated_at;   // database time (UTC), "YYYY-MM-DD HH:MM:SS"

    bool operator==(const PatternRow&) const = default;
};
