/*
 * Expands fixed tables of pattern types and values into ready-made condition records for a
 * position. The position's name gives its star, the star picks one of five constant tables, and
 * each value in that table becomes one record carrying the caller's game, position and threshold.
 * The tables are built once at start-up and only read afterwards.
 */
#include "src/application/omission_monitor/preset_manager.h"

#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"

#include <utility>

namespace {
const Logger kLog = get_logger("src.application.omission_monitor.preset_manager");

// Keeps the entries in the order written, which becomes the order of the generated conditions. A
// type listed twice would keep only its later values, because insert_or_assign replaces them.
PresetTable table(std::initializer_list<std::pair<const char*, QStringList>> entries) {
    PresetTable t;
    for (const auto& [type, values] : entries) t.insert_or_assign(QString::fromUtf8(type), values);
    return t;
}

QStringList digits() {
    QStringList out;
    for (int d = 0; d <= 9; ++d) out << QString::number(d);
    return out;
}
}  // namespace

const PresetTable PresetConditionManager::ONE_STAR_PRESETS = table({
    {"大小", {"大", "小"}},
    {"单双", {"单", "双"}},
    {"质合", {"质", "合", "非质非合"}},
    {"012路", {"0路", "1路", "2路"}},
});

const PresetTable PresetConditionManager::TWO_STAR_PRESETS = table({
    {"大小组合", {"大大", "大小", "小大", "小小"}},
    {"单双组合", {"单单", "单双", "双单", "双双"}},
    {"对子", {"对子", "非对子"}},
    {"组选", {"组选", "非组选"}},
});

const PresetTable PresetConditionManager::THREE_STAR_PRESETS = table({
    {"组三", {"组三", "非组三"}},
    {"组六", {"组六", "非组六"}},
    {"豹子", {"豹子", "非豹子"}},
    {"顺子", {"顺子", "非顺子"}},
});

// The type 组选 also appears in the two-star and five-star tables with other values, so a type name
// alone does not tell which table it came from.
const PresetTable PresetConditionManager::FOUR_STAR_PRESETS = table({
    {"组选", {"组选24", "组选12", "组选6", "组选4"}},
});

const PresetTable PresetConditionManager::FIVE_STAR_PRESETS = table({
    {"组选", {"组选120", "组选60", "组选30", "组选20", "组选10", "组选5"}},
    {"一帆风顺", digits()},
    {"好事成双", digits()},
});

VariantDict PresetConditionData::to_dict() const {
    VariantDict d;
    d.insert_or_assign("game_code", game_code);
    d.insert_or_assign("position", position);
    d.insert_or_assign("pattern_type", pattern_type);
    d.insert_or_assign("pattern_value", pattern_value);
    // An unset threshold is stored as a null QVariant, so the key is present either way and a
    // threshold of 0 stays distinct from none.
    d.insert_or_assign("threshold", threshold ? QVariant(*threshold) : QVariant());
    d.insert_or_assign("omission_type", omission_type_value(omission_type));
    d.insert_or_assign("is_preset", is_preset);
    d.insert_or_assign("custom_numbers", custom_numbers);
    return d;
}

const PresetTable& PresetConditionManager::get_presets_by_star(int star) {
    // Static because the function returns a reference; a local table would be gone by the time the
    // caller read it.
    static const PresetTable kEmpty;
    switch (star) {
        case 1:
            return ONE_STAR_PRESETS;
        case 2:
            return TWO_STAR_PRESETS;
        case 3:
            return THREE_STAR_PRESETS;
        case 4:
            return FOUR_STAR_PRESETS;
        case 5:
            return FIVE_STAR_PRESETS;
        default:
            return kEmpty;
    }
}

int PresetConditionManager::get_star_by_position(const QString& position) {
    const PositionConfig* config = PositionService::PRESET_POSITIONS.find(position);
    // Only built-in positions are looked up, so a custom name also gets star 1 and with it the
    // one-star table.
    return config ? config->star : 1;
}

std::vector<PresetConditionData> PresetConditionManager::generate_preset_conditions(
    const QString& game_code, const QString& position, std::optional<int> default_threshold) {
    const int star = get_star_by_position(position);
    std::vector<PresetConditionData> out;
    // The tables hold 10, 12, 8, 4 and 26 values for stars 1 to 5. With 5, 2, 3, 2 and 1 built-in
    // positions of those stars, a game gets 50 + 24 + 24 + 8 + 26 = 132 conditions.
    for (const auto& [type, values] : get_presets_by_star(star)) {
        for (const QString& value : values) {
            PresetConditionData data;
            data.game_code = game_code;
            data.position = position;
            data.pattern_type = type;
            data.pattern_value = value;
            // The kind and the preset flag are not set here; they keep the struct's defaults,
            // PRESET and true.
            data.threshold = default_threshold;
            out.push_back(std::move(data));
        }
    }
    kLog.debug("生成预设条件: " + position + " (星级" + QString::number(star) + ") -> " + QString::number(out.size()) +
               "个");
    return out;
}

QStringList PresetConditionManager::get_all_positions() {
    QStringList positions;
    for (const auto& [name, config] : PositionService::PRESET_POSITIONS) positions << name;
    return positions;
}
