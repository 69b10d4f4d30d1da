#pragma once

// 遗漏类型: the kind of an omission condition. Stored rows and mappings hold
// the kind as its value text; records in memory hold the member.

#include <QString>

#include <optional>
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

// The value texts, as rows and mappings write the kinds.
inline const QString kPresetTypeValue = QStringLiteral("preset");
inline const QString kHistoryTypeValue = QStringLiteral("history");
inline const QString kGoldenTypeValue = QStringLiteral("golden");

// A condition's kind as memory holds it: a member, or the text of a stored
// kind this program does not know, kept so that it shows and maps back as
// stored. Text only at the edges: the mapping form and the stored row.
class ConditionKind {
public:
    ConditionKind(OmissionType type = OmissionType::PRESET) : type_(type) {}  // implicit: a member is a kind
    static ConditionKind from_value(const QString& value);
    QString value() const { return type_ ? omission_type_value(*type_) : unknown_; }
    // None for a kind this program does not know.
    std::optional<OmissionType> type() const { return type_; }
    bool operator==(const ConditionKind&) const = default;

private:
    std::optional<OmissionType> type_;
    QString unknown_;
};

// Whether a condition of this kind hits by its own numbers (history, golden)
// rather than by a pattern.
inline bool is_custom_type(const ConditionKind& kind) {
    return kind == OmissionType::HISTORY_VERIFY || kind == OmissionType::GOLDEN_SPLIT;
}
