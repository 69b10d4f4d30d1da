/*
 * Exhaustively compares two answers to the question of which pattern values a group of digits
 * hits: the rules of the calculation engine and the precomputed table. The engine's vocabulary for
 * a star count fixes the allowed types and values, and each table slot is tied back to one type
 * and value. Engine results pass through the same normalization that the second test pins down
 * with small inputs.
 */
#include "src/core/pattern_hub/pattern_hit_table.h"

#include "src/core/pattern_hub/calculation_engine.h"
#include "src/core/pattern_hub/omission_calculator.h"

#include <gtest/gtest.h>

#include <QHash>

#include <vector>

namespace {

using E = CalculationEngine;

QString q(const char* s) { return QString::fromUtf8(s); }

QStringList ql(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items) out.append(q(s));
    return out;
}

// Splits key into star digits, most significant first and with leading zeros kept: digits_of(42,
// 3) gives {0, 4, 2}.
std::vector<int> digits_of(int key, int star) {
    std::vector<int> d(static_cast<size_t>(star));
    for (int i = star - 1; i >= 0; --i, key /= 10) d[static_cast<size_t>(i)] = key % 10;
    return d;
}

int pow10(int n) {
    int v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

// For every group of digits 0-9 of every star, the rules give exactly the
// vocabulary's types in order and only vocabulary values; the precomputed hit
// table answers the same.
TEST(PatternHitTable, EveryGroupStaysInsideTheVocabularyAndMatchesTheHitTable) {
    for (int star = 1; star <= 5; ++star) {
        SCOPED_TRACE(star);
        const PatternVocabulary vocabulary = E::get_all_pattern_values(star);
        const PatternHitTable* table = PatternHitTable::for_star(star);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->slot_count(), [&] {
            int n = 0;
            for (const auto& [t, values] : vocabulary) n += static_cast<int>(values.size());
            return n;
        }());
        // Maps "type/value" to the slot index. The type is part of the key, so equal values under
        // two types would not overwrite each other.
        QHash<QString, int> slot_of;
        for (int s = 0; s < table->slot_count(); ++s)
            slot_of.insert(table->type_names()[static_cast<size_t>(table->slot_type(s))] + u'/' + table->slot_value(s),
                           s);
        // Five stars alone give 100000 keys, 0 to 99999; all star counts together give 111110
        // groups.
        for (int key = 0; key < pow10(star); ++key) {
            const auto d = digits_of(key, star);
            const PatternResult r = E::calculate_patterns(d, star);
            ASSERT_EQ(r.keys(), vocabulary.keys()) << key;
            uint32_t expected_mask = 0;
            for (const auto& [type, value] : r) {
                const QStringList* values = vocabulary.find(type);
                for (const QString& hit : OmissionCalculator::normalize_pattern_values(value)) {
                    ASSERT_TRUE(values->contains(hit)) << key << " " << hit.toStdString();
                    const int found = slot_of.value(type + u'/' + hit, -1);
                    ASSERT_GE(found, 0);
                    // One bit per slot: a hit in slot 3 adds 8. The shift needs slot indexes below
                    // 32.
                    expected_mask |= 1u << found;
                }
            }
            ASSERT_EQ(table->hits(static_cast<uint32_t>(key)), expected_mask) << key;
        }
    }
    EXPECT_EQ(PatternHitTable::for_star(0), nullptr);
    EXPECT_EQ(PatternHitTable::for_star(6), nullptr);
}

TEST(PatternHitTable, NormalizedResultValues) {
    using N = OmissionCalculator;
    EXPECT_EQ(N::normalize_pattern_values(q(" 大 ")), ql({"大"}));
    EXPECT_EQ(N::normalize_pattern_values(q("   ")), QStringList());
    EXPECT_EQ(N::normalize_pattern_values(q("")), QStringList());
    EXPECT_EQ(N::normalize_pattern_values(QStringList()), QStringList());
    // " 5" becomes a duplicate of "5" after trimming, so the first one stays and the order is
    // kept.
    EXPECT_EQ(N::normalize_pattern_values(ql({"5", " 5", "", "2"})), ql({"5", "2"}));
}

}  // namespace
