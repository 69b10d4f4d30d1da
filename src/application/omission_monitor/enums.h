#pragma once

// 遗漏类型: the kind of an omission condition. Records and rows hold the kind
// as its value text; code that needs the member looks it up by that text.

#include <QString>

#include <stdexcept>

enum class OmissionType {
    PRESET,          // "preset", 内置遗漏: a built-in preset condition
    HISTORY_VERIFY,  // "history", 历史验证: watches a list of bet numbers
    GOLDEN_SPLIT,    // "golden", 黄金分割: watches groups of numbers
};

// The member's value text.
QString omission_type_value(OmissionType type);
// The member whose value `value` is, compared exactly; std::invalid_argument for any other text.
OmissionType omission_type_from_value(const QString& value);
QString get_display_name(OmissionType type);
// False for PRESET only.
bool is_deletable(OmissionType type);

// The value texts, for comparing with a record's `omission_type`.
inline const QString kPresetTypeValue = QStringLiteral("preset");
inline const QString kHistoryTypeValue = QStringLiteral("history");
inline const QString kGoldenTypeValue = QStringLiteral("golden");

// Whether a condition of this kind hits by its own numbers (history, golden)
// rather than by a pattern.
inline bool is_custom_type(const QString& value) { return value == kHistoryTypeValue || value == kGoldenTypeValue; }
