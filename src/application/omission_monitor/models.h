#pragma once

// The omission condition and the stored alert as records. A condition watches
// one pattern value of one position of one game and carries the running
// statistics the monitor keeps up to date; its mapping form (`to_dict`) is the
// shape in which it travels as a mapping.

#include "src/application/omission_monitor/enums.h"
#include "src/core/records/lottery_models.h"
#include "src/core/records/pattern_models.h"
#include "src/infrastructure/database/omission_condition_repository.h"

#include <QString>

#include <optional>

// The alert rule, in one place: the condition's own threshold when set
// (whatever its value), else its maximum omission when above 0; an omission
// reaching a threshold above 0 alerts.
int effective_threshold(const std::optional<int>& threshold, int max_omission);
inline bool reaches_threshold(const std::optional<int>& threshold, int current_omission, int max_omission) {
    const int effective = effective_threshold(threshold, max_omission);
    return effective > 0 && current_omission >= effective;
}

struct OmissionCondition {
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    std::optional<int> threshold;  // none: the maximum omission serves as threshold
    ConditionKind omission_type;
    bool is_preset = false;
    QString custom_numbers;
    bool is_active = true;
    ConditionFigures figures;
    QString latest_period;  // in memory only, for display
    std::optional<qint64> id;
    std::optional<QString> created_at;
    std::optional<QString> updated_at;

    // Run-time fields, outside the mapping form and storage.
    std::optional<qint64> last_processed_seq;
    std::optional<QString> latest_open_time;

    bool operator==(const OmissionCondition&) const = default;

    // The four identity keys are required (MissingKeyError names the first
    // missing one); every other field takes its default only when its key is
    // missing. A present null leaves an optional field unset and any other
    // field at its default. `latest_period` falls back to the
    // `last_processed_period` read.
    static OmissionCondition from_dict(const VariantDict& data);
    // The 22 fields in the documented order (the figures with `latest_period`
    // before the processed period); unset optional fields are null, the kind is its text.
    VariantDict to_dict() const;

    // A stored row (`latest_period` starts as the row's processed period).
    static OmissionCondition from_row(const OmissionConditionRow& row);
    OmissionConditionRow to_row() const;

    // game_code, position, pattern_type and pattern_value joined with "_".
    QString get_unique_key() const;
    // The threshold when set (whatever its value), else the maximum omission when above 0, else 0.
    int get_effective_threshold() const;
    // Active, effective threshold above 0 and the current omission reaching it.
    bool is_triggered() const;
    // A run of misses ended before the one in progress (runs count as they begin).
    bool has_earlier_run() const { return figures.omission_count > (figures.current_omission > 0 ? 1 : 0); }
    // Back to the statistics of a condition that has seen no draw (its
    // identity, threshold, kind and activity stay).
    void reset_statistics();
    bool is_deletable() const { return !is_preset; }
    // OmissionCondition(game, position, type=value, threshold=None, omission=3)
    QString to_string() const;
};

struct OmissionAlert {
    qint64 condition_id = 0;
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    int omission = 0;
    int threshold = 0;
    QString period;
    std::optional<qint64> id;
    std::optional<QString> created_at;

    bool operator==(const OmissionAlert&) const = default;

    // The first eight keys are required (MissingKeyError names the first missing one).
    static OmissionAlert from_dict(const VariantDict& data);
    // The ten fields in declaration order.
    VariantDict to_dict() const;
};
