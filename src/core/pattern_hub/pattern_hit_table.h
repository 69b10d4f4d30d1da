#pragma once

// The pattern rules of one star, precomputed: the star's vocabulary laid out
// as numbered slots (type by type, values in vocabulary order), and for every
// group of digits 0-9 the set of slots that group hits, as a bit mask. The
// omission statistics look a draw up here instead of running the rules.

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

class PatternHitTable {
public:
    // Set in a mask when the rules produce something the slots cannot express
    // (a value outside the vocabulary): that group must go through the rules.
    static constexpr uint32_t kNeedsRules = 1u << 31;
    static constexpr int kMaxSlots = 30;

    // The table of a star, built once per process; nullptr outside 1-5.
    static const PatternHitTable* for_star(int star);

    int star() const { return star_; }
    int slot_count() const { return static_cast<int>(slot_values_.size()); }
    const std::vector<QString>& type_names() const { return type_names_; }
    // Slot numbers of each type, in vocabulary order.
    const std::vector<std::vector<int>>& type_slots() const { return type_slots_; }
    const QString& slot_value(int slot) const { return slot_values_[static_cast<size_t>(slot)]; }
    int slot_type(int slot) const { return slot_types_[static_cast<size_t>(slot)]; }

    // Where a condition's type and value sit: whether the star has the type,
    // and the value's slot within it (-1 when the type has no such value).
    struct SlotOf {
        bool type_present = false;
        int slot = -1;
    };
    SlotOf find_slot(const QString& type, const QString& value) const;

    // key: the group's digits read as a decimal number, first digit highest
    // (0 … 10^star - 1).
    uint32_t hits(uint32_t key) const { return masks_[key]; }
    const uint32_t* masks() const { return masks_.data(); }
    // Some group of digits 0-9 needs the rules (never with the current rules).
    bool needs_rules() const { return needs_rules_; }
    // The number of slots every group hits when it is the same for all, else 0.
    int hits_per_group() const { return hits_per_group_; }

private:
    explicit PatternHitTable(int star);

    int star_;
    std::vector<QString> type_names_;
    std::vector<std::vector<int>> type_slots_;
    std::vector<QString> slot_values_;
    std::vector<int> slot_types_;
    QHash<QString, QHash<QString, int>> slot_by_type_value_;
    std::vector<uint32_t> masks_;
    bool needs_rules_ = false;
    int hits_per_group_ = 0;
};
