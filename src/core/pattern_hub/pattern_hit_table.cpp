/*
 * Runs the pattern rules over the digit groups of a star and stores each answer as a bit mask, so
 * that a later lookup is one array read. The constructor first numbers the vocabulary's values as
 * slots, then fills the masks in ascending key order, and last derives hits_per_group_ from the
 * finished masks. That order matters, because a mask's bits are slot numbers and some masks are
 * copied from smaller keys.
 */
#include "src/core/pattern_hub/pattern_hit_table.h"

#include "src/core/pattern_hub/calculation_engine.h"
#include "src/core/pattern_hub/omission_calculator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

PatternHitTable::PatternHitTable(int star) : star_(star) {
    const PatternVocabulary vocabulary = CalculationEngine::get_all_pattern_values(star);
    for (const auto& [type, values] : vocabulary) {
        const int type_index = static_cast<int>(type_names_.size());
        type_names_.push_back(type);
        auto& slots = type_slots_.emplace_back();
        for (const QString& value : values) {
            slots.push_back(static_cast<int>(slot_values_.size()));
            slot_values_.push_back(value);
            slot_types_.push_back(type_index);
        }
    }
    // Slot n is stored as bit n, so the count has to stay clear of bit 31, which kNeedsRules
    // takes. Builds that disable Q_ASSERT skip this check.
    Q_ASSERT(slot_count() <= kMaxSlots);
    // A later type or value of the same name wins, as a scan of the lists would find it.
    for (size_t t = 0; t < type_names_.size(); ++t) {
        QHash<QString, int>& values = slot_by_type_value_[type_names_[t]];
        for (int slot : type_slots_[t]) values.insert(slot_values_[static_cast<size_t>(slot)], slot);
    }

    int size = 1;
    for (int i = 0; i < star; ++i) size *= 10;
    masks_.assign(static_cast<size_t>(size), 0);

    // From three digits on the rules look only at which digits occur how
    // often, so a group's answer is that of its digits in ascending order.
    const bool order_free = star >= 3;
    std::vector<int> digits(static_cast<size_t>(star));
    std::vector<int> sorted(static_cast<size_t>(star));
    for (int key = 0; key < size; ++key) {
        // Filled from the last digit back, so small keys keep their leading zeros: with star 3,
        // key 47 gives 0, 4, 7.
        for (int i = star - 1, rest = key; i >= 0; --i, rest /= 10) digits[static_cast<size_t>(i)] = rest % 10;
        if (order_free) {
            sorted = digits;
            std::sort(sorted.begin(), sorted.end());
            int sorted_key = 0;
            for (int d : sorted) sorted_key = sorted_key * 10 + d;
            // For example, key 407 sorts to 047 and takes masks_[47]. needs_rules_ needs no update
            // here, since computing that smaller key already set it.
            if (sorted_key < key) {  // ascending digits give the smallest key: already computed
                masks_[static_cast<size_t>(key)] = masks_[static_cast<size_t>(sorted_key)];
                continue;
            }
        }
        uint32_t mask = 0;
        const PatternResult result = CalculationEngine::calculate_patterns(digits, star);
        for (const auto& [type, value] : result) {
            // The scan has no break, so the last type of that name wins, in line with the
            // overwriting insert into slot_by_type_value_.
            int type_index = -1;
            for (size_t t = 0; t < type_names_.size(); ++t)
                if (type_names_[t] == type) type_index = static_cast<int>(t);
            if (type_index < 0) {
                mask |= kNeedsRules;
                continue;
            }
            for (const QString& hit : OmissionCalculator::normalize_pattern_values(value)) {
                int found = -1;
                for (int slot : type_slots_[static_cast<size_t>(type_index)])
                    if (slot_values_[static_cast<size_t>(slot)] == hit) found = slot;
                if (found < 0)
                    mask |= kNeedsRules;
                else
                    mask |= 1u << found;
            }
        }
        masks_[static_cast<size_t>(key)] = mask;
        needs_rules_ |= (mask & kNeedsRules) != 0;
    }
    hits_per_group_ = std::popcount(masks_[0] & ~kNeedsRules);
    // One differing group sets the figure to 0 and it stays there: a later mask either has no
    // hits, which equals 0, or differs and writes 0 again.
    for (uint32_t mask : masks_)
        if (std::popcount(mask & ~kNeedsRules) != hits_per_group_) hits_per_group_ = 0;
}

PatternHitTable::SlotOf PatternHitTable::find_slot(const QString& type, const QString& value) const {
    SlotOf out;
    const auto values = slot_by_type_value_.constFind(type);
    if (values == slot_by_type_value_.cend()) return out;
    out.type_present = true;
    out.slot = values->value(value, -1);
    return out;
}

const PatternHitTable* PatternHitTable::for_star(int star) {
    if (star < 1 || star > 5) return nullptr;
    // Built on first use; C++ guarantees one thread builds it while others wait.
    static const std::array<std::unique_ptr<const PatternHitTable>, 5> tables = [] {
        std::array<std::unique_ptr<const PatternHitTable>, 5> t;
        // The constructor is private, so std::make_unique could not call it. The first valid call
        // builds all five tables, 111,110 groups in total.
        for (int s = 1; s <= 5; ++s) t[static_cast<size_t>(s - 1)].reset(new PatternHitTable(s));
        return t;
    }();
    return tables[static_cast<size_t>(star - 1)].get();
}
