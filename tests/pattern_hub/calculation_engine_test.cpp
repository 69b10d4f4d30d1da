/*
 * Checks the static CalculationEngine functions against tables of literal digit groups and the
 * labels expected for them. The tests climb from single digits to groups of two, three, four and
 * five, then cover calculate_patterns, which bundles the rules of one star count, and
 * get_all_pattern_values, which lists the labels those rules can be matched against. Expected
 * texts pass through q and ql so that they compare as QString and QStringList. The tests share no
 * state, so they can run in any order.
 */
#include "src/core/pattern_hub/calculation_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using E = CalculationEngine;
using Digits = std::vector<int>;

// The labels are Chinese text in narrow literals, so they are decoded explicitly as UTF-8 before
// being compared with the engine's QString results.
QString q(const char* s) { return QString::fromUtf8(s); }

QStringList ql(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items) out.append(q(s));
    return out;
}

// Fills from the last position backwards, so leading zeros survive: key 7 with star 3 gives {0, 0,
// 7}. A key with more digits than star loses its leading ones.
std::vector<int> digits_of(int key, int star) {
    std::vector<int> d(static_cast<size_t>(star));
    for (int i = star - 1; i >= 0; --i, key /= 10) d[static_cast<size_t>(i)] = key % 10;
    return d;
}

TEST(CalculationEngine, SingleDigitRulesForEveryDigit) {
    struct Row {
        int d;
        const char *daxiao, *danshuang, *zhihe, *road;
    };
    // The rows fix the boundaries: 4 is still 小 and 5 is the first 大, while 0 and 1 are neither 质
    // nor 合. The road is the remainder by 3, so 8 gives 2路.
    const Row rows[] = {
        {0, "小", "双", "非质非合", "0路"}, {1, "小", "单", "非质非合", "1路"}, {2, "小", "双", "质", "2路"},
        {3, "小", "单", "质", "0路"},       {4, "小", "双", "合", "1路"},       {5, "大", "单", "质", "2路"},
        {6, "大", "双", "合", "0路"},       {7, "大", "单", "质", "1路"},       {8, "大", "双", "合", "2路"},
        {9, "大", "单", "合", "0路"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.d);
        EXPECT_EQ(E::calculate_daxiao(r.d), q(r.daxiao));
        EXPECT_EQ(E::calculate_danshuang(r.d), q(r.danshuang));
        EXPECT_EQ(E::calculate_zhihe(r.d), q(r.zhihe));
        EXPECT_EQ(E::calculate_012_road(r.d), q(r.road));
    }
}

TEST(CalculationEngine, SingleDigitRulesOutsideZeroToNine) {
    // Comma-separated draw texts can carry such numbers; remainders keep the divisor's sign.
    struct Row {
        int d;
        const char *daxiao, *danshuang, *zhihe, *road;
    };
    // Size and parity go on working outside 0 to 9, but 质 and 合 do not: 11 is prime and 10
    // composite, yet both expect 非质非合. For -1 the plain C++ remainder by 3 is -1, whereas the
    // expected road is 2, since -1 = 3 * (-1) + 2. Its remainder by 2 is also -1 in C++, so a
    // parity test written as "== 1" would wrongly call it even.
    const Row rows[] = {
        {10, "大", "双", "非质非合", "1路"},
        {11, "大", "单", "非质非合", "2路"},
        {-1, "小", "单", "非质非合", "2路"},
        {-3, "小", "单", "非质非合", "0路"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.d);
        EXPECT_EQ(E::calculate_daxiao(r.d), q(r.daxiao));
        EXPECT_EQ(E::calculate_danshuang(r.d), q(r.danshuang));
        EXPECT_EQ(E::calculate_zhihe(r.d), q(r.zhihe));
        EXPECT_EQ(E::calculate_012_road(r.d), q(r.road));
    }
}

TEST(CalculationEngine, TwoStarRules) {
    struct Row {
        Digits d;
        const char *zu, *duizi, *daxiao, *danshuang;
    };
    // The combined labels keep the digit order: {0, 9} is 小大 and {9, 0} is 大小. With a count other
    // than two, the first two rules answer with their negative label, while the combined ones
    // answer 未知.
    const Row rows[] = {
        {{5, 5}, "非组选", "对子", "大大", "单单"},      {{0, 9}, "组选", "非对子", "小大", "双单"},
        {{9, 0}, "组选", "非对子", "大小", "单双"},      {{4, 5}, "组选", "非对子", "小大", "双单"},
        {{3, 3}, "非组选", "对子", "小小", "单单"},      {{5}, "非组选", "非对子", "未知", "未知"},
        {{1, 2, 3}, "非组选", "非对子", "未知", "未知"}, {{}, "非组选", "非对子", "未知", "未知"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.d));
        EXPECT_EQ(E::calculate_two_star_zu(r.d), q(r.zu));
        EXPECT_EQ(E::calculate_two_star_duizi(r.d), q(r.duizi));
        EXPECT_EQ(E::calculate_two_star_daxiao_combo(r.d), q(r.daxiao));
        EXPECT_EQ(E::calculate_two_star_danshuang_combo(r.d), q(r.danshuang));
    }
}

TEST(CalculationEngine, ThreeStarRules) {
    struct Row {
        Digits d;
        const char *zu3, *zu6, *baozi, *shunzi;
    };
    // Position does not matter for these rules: {4, 5, 4} is still 组三, and {2, 0, 1} is a 顺子
    // because its sorted digits are 0, 1, 2. A run does not wrap from 9 to 0, so {8, 9, 0} and {9,
    // 0, 1} are refused. A wrong count gives the negative label of all four rules.
    const Row rows[] = {
        {{0, 0, 0}, "非组三", "非组六", "豹子", "非顺子"},      {{1, 1, 2}, "组三", "非组六", "非豹子", "非顺子"},
        {{4, 5, 4}, "组三", "非组六", "非豹子", "非顺子"},      {{2, 0, 1}, "非组三", "组六", "非豹子", "顺子"},
        {{3, 5, 4}, "非组三", "组六", "非豹子", "顺子"},        {{7, 8, 9}, "非组三", "组六", "非豹子", "顺子"},
        {{8, 9, 0}, "非组三", "组六", "非豹子", "非顺子"},      {{9, 0, 1}, "非组三", "组六", "非豹子", "非顺子"},
        {{1, 3, 5}, "非组三", "组六", "非豹子", "非顺子"},      {{1, 2}, "非组三", "非组六", "非豹子", "非顺子"},
        {{1, 2, 3, 4}, "非组三", "非组六", "非豹子", "非顺子"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.d));
        EXPECT_EQ(E::calculate_zu3(r.d), q(r.zu3));
        EXPECT_EQ(E::calculate_zu6(r.d), q(r.zu6));
        EXPECT_EQ(E::calculate_baozi(r.d), q(r.baozi));
        EXPECT_EQ(E::calculate_shunzi(r.d), q(r.shunzi));
    }
}

// Runs through all 1000 ordered groups to show that the three classes neither overlap nor leave a
// gap: 270 groups have exactly one pair, 720 have three different digits and 10 have three equal
// ones.
TEST(CalculationEngine, EveryThreeDigitGroupIsExactlyOneOfZu3Zu6Baozi) {
    for (int key = 0; key < 1000; ++key) {
        const auto d = digits_of(key, 3);
        // Each comparison adds 0 or 1, so {1, 1, 2} gives 1 + 0 + 0. A sum of 0 would mean an
        // unclassified group, and 2 or more an overlap.
        const int positives = (E::calculate_zu3(d) == q("组三")) + (E::calculate_zu6(d) == q("组六")) +
                              (E::calculate_baozi(d) == q("豹子"));
        ASSERT_EQ(positives, 1) << key;
        // Three consecutive digits are necessarily different, so a 顺子 that is not 组六 would be a
        // contradiction between the two rules.
        if (E::calculate_shunzi(d) == q("顺子")) {
            ASSERT_EQ(E::calculate_zu6(d), q("组六")) << key;
        }
    }
}

TEST(CalculationEngine, FourAndFiveStarRules) {
    struct Row {
        Digits d;
        QStringList zu, yifan, haoshi;
    };
    // The number in each label equals the count of distinct orders of the group: {5, 5, 1, 2} has
    // 4!/2! = 12 and {1, 2, 1, 2} has 4!/(2! * 2!) = 6. Four equal digits give an empty list, just
    // as a wrong count does, so a caller cannot tell the two apart from this result. The last two
    // fields are filled only to share Row with the five-digit table.
    const Row four[] = {
        {{1, 2, 3, 4}, ql({"组选24"}), {}, {}},
        {{5, 5, 1, 2}, ql({"组选12"}), {}, {}},
        {{1, 2, 1, 2}, ql({"组选6"}), {}, {}},
        {{3, 3, 3, 8}, ql({"组选4"}), {}, {}},
        {{7, 7, 7, 7}, {}, {}, {}},
        {{1, 2, 3}, {}, {}, {}},
        {{1, 2, 3, 4, 5}, {}, {}, {}},
    };
    for (const Row& r : four) {
        SCOPED_TRACE(testing::PrintToString(r.d));
        EXPECT_EQ(E::calculate_four_star_zu(r.d), r.zu);
    }
    // The second list holds the distinct digits and the third those occurring at least twice, each
    // named once: {9, 9, 9, 1, 1} gives 1 and 9 in both. Order is numeric, not textual: {10, 2,
    // 10, -1, 3} expects -1, 2, 3, 10, whereas sorting as text would put 10 before 2.
    const Row five[] = {
        {{4, 0, 5, 5, 2}, ql({"组选60"}), ql({"0", "2", "4", "5"}), ql({"5"})},
        {{1, 1, 2, 2, 3}, ql({"组选30"}), ql({"1", "2", "3"}), ql({"1", "2"})},
        {{3, 3, 3, 1, 2}, ql({"组选20"}), ql({"1", "2", "3"}), ql({"3"})},
        {{9, 9, 9, 1, 1}, ql({"组选10"}), ql({"1", "9"}), ql({"1", "9"})},
        {{0, 0, 0, 0, 7}, ql({"组选5"}), ql({"0", "7"}), ql({"0"})},
        {{1, 2, 3, 4, 5}, ql({"组选120"}), ql({"1", "2", "3", "4", "5"}), {}},
        {{5, 5, 5, 5, 5}, {}, ql({"5"}), ql({"5"})},
        {{10, 2, 10, -1, 3}, ql({"组选60"}), ql({"-1", "2", "3", "10"}), ql({"10"})},
        {{1, 2, 3}, {}, {}, {}},
        {{1, 2, 3, 4}, {}, {}, {}},
    };
    for (const Row& r : five) {
        SCOPED_TRACE(testing::PrintToString(r.d));
        EXPECT_EQ(E::calculate_five_star_zu(r.d), r.zu);
        EXPECT_EQ(E::calculate_five_star_yifan_fengshun(r.d), r.yifan);
        EXPECT_EQ(E::calculate_five_star_haoshi_chengshuang(r.d), r.haoshi);
    }
}

// The functions for one class always answer with a text, so a mismatch or a wrong count yields the
// 非 label where the list-returning functions yield an empty list.
TEST(CalculationEngine, SingleClassTests) {
    EXPECT_EQ(E::calculate_four_star_zu24(Digits{1, 2, 3, 4}), q("组选24"));
    EXPECT_EQ(E::calculate_four_star_zu24(Digits{1, 1, 3, 4}), q("非组选24"));
    EXPECT_EQ(E::calculate_four_star_zu12(Digits{5, 5, 1, 2}), q("组选12"));
    EXPECT_EQ(E::calculate_four_star_zu12(Digits{7, 7, 7, 7}), q("非组选12"));
    EXPECT_EQ(E::calculate_four_star_zu6(Digits{1, 2, 1, 2}), q("组选6"));
    EXPECT_EQ(E::calculate_four_star_zu4(Digits{3, 3, 3, 8}), q("组选4"));
    EXPECT_EQ(E::calculate_four_star_zu4(Digits{3, 3, 8}), q("非组选4"));
    EXPECT_EQ(E::calculate_five_star_zu120(Digits{1, 2, 3, 4, 5}), q("组选120"));
    EXPECT_EQ(E::calculate_five_star_zu60(Digits{4, 0, 5, 5, 2}), q("组选60"));
    EXPECT_EQ(E::calculate_five_star_zu60(Digits{1, 2, 3, 4, 5}), q("非组选60"));
}

// One row of calculate_patterns: type -> expected value (text or list).
struct PatternCase {
    Digits digits;
    // Selects the rule set and is independent of the number of digits, which lets a case pair the
    // two inconsistently.
    int star;
    // Listed in the order in which the result must deliver its types, because the comparison goes
    // by position.
    std::vector<std::pair<const char*, PatternResultValue>> expected;
};

TEST(CalculationEngine, CalculatePatternsByStar) {
    // With star 1 only the first digit counts: {5, 3} is judged as 5, giving 大, 单, 质 and 2路. A
    // star outside 1 to 5 yields no entries at all.
    const PatternCase cases[] = {
        {{4}, 1, {{"大小", q("小")}, {"单双", q("双")}, {"质合", q("合")}, {"012路", q("1路")}}},
        {{5, 3}, 1, {{"大小", q("大")}, {"单双", q("单")}, {"质合", q("质")}, {"012路", q("2路")}}},
        {{3, 3}, 2, {{"组选", q("非组选")}, {"对子", q("对子")}, {"大小组合", q("小小")}, {"单双组合", q("单单")}}},
        {{2, 0, 1}, 3, {{"组三", q("非组三")}, {"组六", q("组六")}, {"豹子", q("非豹子")}, {"顺子", q("顺子")}}},
        {{7, 7, 7, 7}, 4, {{"组选", QStringList()}}},
        {{1, 2, 1, 2}, 4, {{"组选", ql({"组选6"})}}},
        {{4, 0, 5, 5, 2},
         5,
         {{"组选", ql({"组选60"})}, {"一帆风顺", ql({"0", "2", "4", "5"})}, {"好事成双", ql({"5"})}}},
        {{1, 2}, 6, {}},
        {{1}, 0, {}},
        // A wrong count falls back rule by rule.
        {{1, 2, 3},
         2,
         {{"组选", q("非组选")}, {"对子", q("非对子")}, {"大小组合", q("未知")}, {"单双组合", q("未知")}}},
        {{1, 2}, 3, {{"组三", q("非组三")}, {"组六", q("非组六")}, {"豹子", q("非豹子")}, {"顺子", q("非顺子")}}},
        {{1, 2, 3}, 5, {{"组选", QStringList()}, {"一帆风顺", QStringList()}, {"好事成双", QStringList()}}},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.digits) + " star " + std::to_string(c.star));
        const PatternResult r = E::calculate_patterns(c.digits, c.star);
        // Must stop the test on a mismatch, because the loop below indexes c.expected by position
        // and would run past its end if the result were longer.
        ASSERT_EQ(r.size(), c.expected.size());
        size_t i = 0;
        for (const auto& [type, value] : r) {
            EXPECT_EQ(type, q(c.expected[i].first));
            EXPECT_EQ(value, c.expected[i].second) << type.toStdString();
            ++i;
        }
    }
}

// Star 1 needs a digit to judge and throws on an empty group, unlike the stars from 2 to 5, whose
// rules have a fallback for a wrong count.
TEST(CalculationEngine, StarOneWithoutDigitsFails) {
    EXPECT_THROW(E::calculate_patterns(Digits{}, 1), std::out_of_range);
}

TEST(CalculationEngine, VocabularyOfEveryStar) {
    struct Row {
        int star;
        std::vector<std::pair<const char*, QStringList>> types;
    };
    const QStringList digits = ql({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    // Both the order of the types and the order of the values within a type are fixed here. Stars
    // 1 to 3 list negative labels too where a rule has them, but stars 4 and 5 list only positive
    // ones. 未知 is absent, although calculate_patterns can return it for star 2.
    const Row rows[] = {
        {1,
         {{"大小", ql({"大", "小"})},
          {"单双", ql({"单", "双"})},
          {"质合", ql({"质", "合", "非质非合"})},
          {"012路", ql({"0路", "1路", "2路"})}}},
        {2,
         {{"组选", ql({"组选", "非组选"})},
          {"对子", ql({"对子", "非对子"})},
          {"大小组合", ql({"大大", "大小", "小大", "小小"})},
          {"单双组合", ql({"单单", "单双", "双单", "双双"})}}},
        {3,
         {{"组三", ql({"组三", "非组三"})},
          {"组六", ql({"组六", "非组六"})},
          {"豹子", ql({"豹子", "非豹子"})},
          {"顺子", ql({"顺子", "非顺子"})}}},
        {4, {{"组选", ql({"组选24", "组选12", "组选6", "组选4"})}}},
        {5,
         {{"组选", ql({"组选120", "组选60", "组选30", "组选20", "组选10", "组选5"})},
          {"一帆风顺", digits},
          {"好事成双", digits}}},
        {0, {}},
        {6, {}},
        {-1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.star);
        const PatternVocabulary v = E::get_all_pattern_values(row.star);
        ASSERT_EQ(v.size(), row.types.size());
        size_t i = 0;
        for (const auto& [type, values] : v) {
            EXPECT_EQ(type, q(row.types[i].first));
            EXPECT_EQ(values, row.types[i].second);
            ++i;
        }
    }
}

TEST(CalculationEngine, VocabularySizesAndFreshCopies) {
    // Totals over all types of a star: star 1 has 2 + 2 + 3 + 3 = 10 and star 5 has 6 + 10 + 10 =
    // 26.
    const int expected[] = {10, 12, 8, 4, 26};
    for (int star = 1; star <= 5; ++star) {
        int n = 0;
        for (const auto& [type, values] : E::get_all_pattern_values(star)) n += static_cast<int>(values.size());
        EXPECT_EQ(n, expected[star - 1]) << star;
    }
    // Edits one returned vocabulary and asks again. If both calls handed out the same data, the
    // second would show 0 and 7 values instead of 10 and 6.
    PatternVocabulary first = E::get_all_pattern_values(5);
    first.find(q("一帆风顺"))->clear();
    first.find(q("组选"))->append(q("组选X"));
    const PatternVocabulary second = E::get_all_pattern_values(5);
    EXPECT_EQ(second.find(q("一帆风顺"))->size(), 10);
    EXPECT_EQ(second.find(q("组选"))->size(), 6);
}

}  // namespace
