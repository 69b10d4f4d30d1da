#pragma once

// 内置遗漏预设: for every built-in position a fixed list of (pattern type,
// pattern value) pairs chosen by the position's star level, 132 per game.
// No instances and no state: the tables and operations belong to the class.

#include "src/application/omission_monitor/enums.h"
#include "src/core/records/pattern_models.h"
#include "src/core/utils/ordered_map.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>
#include <vector>

// pattern type -> its preset values, in preset order
using PresetTable = OrderedMap<QString, QStringList>;

// The data of one built-in preset condition: exactly the parameters of the
// monitor's single-add operation.
struct PresetConditionData {
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    std::optional<int> threshold;
    OmissionType omission_type = OmissionType::PRESET;
    bool is_preset = true;
    QString custom_numbers;

    bool operator==(const PresetConditionData&) const = default;
    // The eight keys in field order (the kind as its text).
    VariantDict to_dict() const;
};

// (position, pattern type, pattern value): how presets are compared within a game.
using PresetKey = std::tuple<QString, QString, QString>;

class PresetConditionManager {
public:
    static const PresetTable ONE_STAR_PRESETS;
    static const PresetTable TWO_STAR_PRESETS;
    static const PresetTable THREE_STAR_PRESETS;
    static const PresetTable FOUR_STAR_PRESETS;
    static const PresetTable FIVE_STAR_PRESETS;

    // The table of a star 1-5 (shared, read only); an empty table for any other.
    static const PresetTable& get_presets_by_star(int star);
    // The star of a built-in position; 1 for any other name.
    static int get_star_by_position(const QString& position);
    // One entry per value of every type of the position's table, in table order.
    static std::vector<PresetConditionData> generate_preset_conditions(
        const QString& game_code, const QString& position, std::optional<int> default_threshold = std::nullopt);
    // "万位" … "五星", a new list on every call.
    static QStringList get_all_positions();
};
