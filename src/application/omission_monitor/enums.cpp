/*
 * Maps a condition's kind to its stored text and display label and back, with two ways to read a
 * text: one throws on a text it does not know, the other keeps it.
 */
#include "src/application/omission_monitor/enums.h"

QString omission_type_value(OmissionType type) {
    switch (type) {
        case OmissionType::PRESET:
            return kPresetTypeValue;
        case OmissionType::HISTORY_VERIFY:
            return kHistoryTypeValue;
        case OmissionType::GOLDEN_SPLIT:
            return kGoldenTypeValue;
    }
    // Reached only by a value outside the three members, such as one made by a cast; it is then
    // written as preset.
    return kPresetTypeValue;
}

OmissionType omission_type_from_value(const QString& value) {
    if (value == kPresetTypeValue) return OmissionType::PRESET;
    if (value == kHistoryTypeValue) return OmissionType::HISTORY_VERIFY;
    if (value == kGoldenTypeValue) return OmissionType::GOLDEN_SPLIT;
    throw std::invalid_argument("'" + value.toStdString() + "' is not a valid OmissionType");
}

QString get_display_name(OmissionType type) {
    switch (type) {
        case OmissionType::PRESET:
            return QStringLiteral("内置遗漏");
        case OmissionType::HISTORY_VERIFY:
            return QStringLiteral("历史验证");
        case OmissionType::GOLDEN_SPLIT:
            return QStringLiteral("黄金分割");
    }
    return QString();
}

bool is_deletable(OmissionType type) { return type != OmissionType::PRESET; }

ConditionKind ConditionKind::from_value(const QString& value) {
    ConditionKind kind;
    if (value == kPresetTypeValue) return OmissionType::PRESET;
    if (value == kHistoryTypeValue) return OmissionType::HISTORY_VERIFY;
    if (value == kGoldenTypeValue) return OmissionType::GOLDEN_SPLIT;
    // A new kind starts as PRESET, so the member must be cleared, or value() would answer "preset"
    // and the stored text would be lost.
    kind.type_.reset();
    kind.unknown_ = value;
    return kind;
}
