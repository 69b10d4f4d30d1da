/*
 * Classifies the digits of a draw into named patterns such as big or small, odd or even, pairs and
 * repeat groups, and lists the values each pattern can take. calculate_patterns picks the set of
 * patterns by star, 1 to 5, and calls the single calculators, which rest on a few helpers that
 * count how often digits repeat. get_all_pattern_values uses the same keys for each star, so the
 * two switches and the texts they use must be changed together. No state is kept between calls,
 * and digits are not checked to lie in 0 to 9.
 */
#include "src/core/pattern_hub/calculation_engine.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

// Remainder with the sign of the divisor, so -1 is odd and lies on route 2.
int64_t floor_mod(int64_t a, int64_t m) {
    // C++ % takes the sign of the dividend, so -1 % 3 is -1 and adding 3 gives 2. This correction
    // assumes m is positive; the callers pass 2 and 3.
    int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// The split is 0 to 4 small, 5 to 9 big. Numbers outside 0 to 9 are not refused: a negative one
// counts as small and 10 as big.
bool is_big(int d) { return d >= 5; }
bool is_odd(int d) { return floor_mod(d, 2) == 1; }

// How often each distinct digit occurs, largest count first.
std::vector<int> count_profile(CalculationEngine::Digits numbers) {
    std::map<int, int> counts;
    for (int d : numbers) ++counts[d];
    std::vector<int> profile;
    profile.reserve(counts.size());
    for (const auto& [digit, n] : counts) profile.push_back(n);
    // The map yields counts in digit order, so sorting is what makes the profile independent of
    // which digit repeats: {3, 3, 7, 7, 7} and {3, 3, 3, 7, 7} both give {3, 2}. The class
    // functions compare against profiles written largest first.
    std::sort(profile.begin(), profile.end(), std::greater<>());
    return profile;
}

// std::unique removes only neighbouring duplicates, so the copy must be sorted first: {5, 2, 5}
// becomes {2, 5, 5} and counts 2. The caller's order is left alone.
int distinct_count(CalculationEngine::Digits numbers) {
    std::vector<int> v(numbers.begin(), numbers.end());
    std::sort(v.begin(), v.end());
    return static_cast<int>(std::unique(v.begin(), v.end()) - v.begin());
}

// Distinct digits occurring at least `min_count` times, ascending, as texts.
QStringList digits_with_count(CalculationEngine::Digits numbers, int min_count) {
    // The ordered map puts the result in ascending numeric order whatever the order of the draw:
    // {4, 1, 4, 1, 4} with min_count 2 gives "1", "4".
    std::map<int, int> counts;
    for (int d : numbers) ++counts[d];
    QStringList out;
    for (const auto& [digit, n] : counts)
        if (n >= min_count) out.append(QString::number(digit));
    return out;
}

// Classifies four digits by repeat profile alone, so order does not matter: {8, 1, 8, 3} has
// profile {2, 1, 1} and is 组选12. The number in each name equals the distinct orders of such
// digits, here 4!/2! = 12. Four equal digits, or a wrong length, belong to no class and give an
// empty string.
QString four_star_class(CalculationEngine::Digits numbers) {
    if (numbers.size() != 4) return {};
    const std::vector<int> p = count_profile(numbers);
    if (p == std::vector<int>{1, 1, 1, 1}) return QStringLiteral("组选24");
    if (p == std::vector<int>{2, 1, 1}) return QStringLiteral("组选12");
    if (p == std::vector<int>{2, 2}) return QStringLiteral("组选6");
    if (p == std::vector<int>{3, 1}) return QStringLiteral("组选4");
    return {};
}

// Same scheme for five digits: {6, 6, 2, 2, 9} has profile {2, 2, 1} and is 组选30. Five equal
// digits have profile {5}, which matches nothing, so the result is empty, as it is for a wrong
// length.
QString five_star_class(CalculationEngine::Digits numbers) {
    if (numbers.size() != 5) return {};
    const std::vector<int> p = count_profile(numbers);
    if (p == std::vector<int>{1, 1, 1, 1, 1}) return QStringLiteral("组选120");
    if (p == std::vector<int>{2, 1, 1, 1}) return QStringLiteral("组选60");
    if (p == std::vector<int>{2, 2, 1}) return QStringLiteral("组选30");
    if (p == std::vector<int>{3, 1, 1}) return QStringLiteral("组选20");
    if (p == std::vector<int>{3, 2}) return QStringLiteral("组选10");
    if (p == std::vector<int>{4, 1}) return QStringLiteral("组选5");
    return {};
}

// An empty class, from equal digits or a wrong length, differs from every wanted name and so gives
// the negative text, for example 非组选24.
QString class_test(const QString& actual, const QString& wanted) {
    return actual == wanted ? wanted : QStringLiteral("非") + wanted;
}

// No class becomes an empty list, not a list holding one empty string, so callers never receive a
// blank pattern value.
QStringList as_list(const QString& value) { return value.isEmpty() ? QStringList() : QStringList{value}; }

QStringList digit_texts() {
    QStringList out;
    for (int d = 0; d <= 9; ++d) out.append(QString::number(d));
    return out;
}

}  // namespace

QString CalculationEngine::calculate_daxiao(int number) {
    return is_big(number) ? QStringLiteral("大") : QStringLiteral("小");
}

QString CalculationEngine::calculate_danshuang(int number) {
    return is_odd(number) ? QStringLiteral("单") : QStringLiteral("双");
}

// 0 and 1 are neither prime nor composite and take the third value, as does any number outside 2
// to 9, since only single digits are listed: 11 gives 非质非合.
QString CalculationEngine::calculate_zhihe(int number) {
    switch (number) {
        case 2:
        case 3:
        case 5:
        case 7:
            return QStringLiteral("质");
        case 4:
        case 6:
        case 8:
        case 9:
            return QStringLiteral("合");
        default:
            return QStringLiteral("非质非合");
    }
}

QString CalculationEngine::calculate_012_road(int number) {
    return QString::number(floor_mod(number, 3)) + QStringLiteral("路");
}

// For two numbers this is the exact opposite of calculate_two_star_duizi: {3, 8} is 组选 and 非对子.
// With another length both give their negative text.
QString CalculationEngine::calculate_two_star_zu(Digits numbers) {
    if (numbers.size() != 2) return QStringLiteral("非组选");
    return numbers[0] == numbers[1] ? QStringLiteral("非组选") : QStringLiteral("组选");
}

QString CalculationEngine::calculate_two_star_duizi(Digits numbers) {
    if (numbers.size() != 2) return QStringLiteral("非对子");
    return numbers[0] == numbers[1] ? QStringLiteral("对子") : QStringLiteral("非对子");
}

// Position matters here, unlike in the group patterns: {7, 2} gives 大小 and {2, 7} gives 小大. A
// wrong length gives 未知, which get_all_pattern_values does not list.
QString CalculationEngine::calculate_two_star_daxiao_combo(Digits numbers) {
    if (numbers.size() != 2) return QStringLiteral("未知");
    return calculate_daxiao(numbers[0]) + calculate_daxiao(numbers[1]);
}

QString CalculationEngine::calculate_two_star_danshuang_combo(Digits numbers) {
    if (numbers.size() != 2) return QStringLiteral("未知");
    return calculate_danshuang(numbers[0]) + calculate_danshuang(numbers[1]);
}

// Two distinct values among three numbers means exactly one pair, as in {5, 2, 5}. Three numbers
// can have 1, 2 or 3 distinct values, so exactly one of 豹子, 组三 and 组六 holds for them.
QString CalculationEngine::calculate_zu3(Digits numbers) {
    if (numbers.size() != 3) return QStringLiteral("非组三");
    return distinct_count(numbers) == 2 ? QStringLiteral("组三") : QStringLiteral("非组三");
}

QString CalculationEngine::calculate_zu6(Digits numbers) {
    if (numbers.size() != 3) return QStringLiteral("非组六");
    return distinct_count(numbers) == 3 ? QStringLiteral("组六") : QStringLiteral("非组六");
}

QString CalculationEngine::calculate_baozi(Digits numbers) {
    if (numbers.size() != 3) return QStringLiteral("非豹子");
    return distinct_count(numbers) == 1 ? QStringLiteral("豹子") : QStringLiteral("非豹子");
}

QString CalculationEngine::calculate_shunzi(Digits numbers) {
    if (numbers.size() != 3) return QStringLiteral("非顺子");
    // Sorting lets the run appear in any order: {3, 1, 2} qualifies. The 64-bit copies keep the +
    // 1 from overflowing at INT_MAX. There is no wrap from 9 to 0, so {9, 0, 1} sorts to {0, 1, 9}
    // and fails.
    int64_t s[3] = {numbers[0], numbers[1], numbers[2]};
    std::sort(s, s + 3);
    return (s[1] == s[0] + 1 && s[2] == s[1] + 1) ? QStringLiteral("顺子") : QStringLiteral("非顺子");
}

QStringList CalculationEngine::calculate_four_star_zu(Digits numbers) { return as_list(four_star_class(numbers)); }

QStringList CalculationEngine::calculate_five_star_zu(Digits numbers) { return as_list(five_star_class(numbers)); }

// A minimum count of 1 returns each distinct digit once: {3, 3, 3, 8, 9} gives "3", "8", "9".
// calculate_five_star_haoshi_chengshuang asks for 2 and returns just "3" for the same draw.
QStringList CalculationEngine::calculate_five_star_yifan_fengshun(Digits numbers) {
    if (numbers.size() != 5) return {};
    return digits_with_count(numbers, 1);
}

QStringList CalculationEngine::calculate_five_star_haoshi_chengshuang(Digits numbers) {
    if (numbers.size() != 5) return {};
    return digits_with_count(numbers, 2);
}

// This and the similar tests below answer for one class with its name or the name prefixed by 非.
// calculate_patterns does not use them; it reports the class itself as a list.
QString CalculationEngine::calculate_four_star_zu24(Digits numbers) {
    return class_test(four_star_class(numbers), QStringLiteral("组选24"));
}
QString CalculationEngine::calculate_four_star_zu12(Digits numbers) {
    return class_test(four_star_class(numbers), QStringLiteral("组选12"));
}
QString CalculationEngine::calculate_four_star_zu6(Digits numbers) {
    return class_test(four_star_class(numbers), QStringLiteral("组选6"));
}
QString CalculationEngine::calculate_four_star_zu4(Digits numbers) {
    return class_test(four_star_class(numbers), QStringLiteral("组选4"));
}
QString CalculationEngine::calculate_five_star_zu120(Digits numbers) {
    return class_test(five_star_class(numbers), QStringLiteral("组选120"));
}
QString CalculationEngine::calculate_five_star_zu60(Digits numbers) {
    return class_test(five_star_class(numbers), QStringLiteral("组选60"));
}

// The length of numbers is not matched against star here. For stars 2 and 3 a wrong length gives
// negative or 未知 texts, for 4 and 5 it gives empty lists. A star outside 1 to 5 returns an empty
// result.
PatternResult CalculationEngine::calculate_patterns(Digits numbers, int star) {
    PatternResult r;
    switch (star) {
        case 1: {
            // Star 1 reads numbers[0] directly, with no length check in the calculators to catch
            // an empty input, so it is refused here. Any numbers after the first are ignored.
            if (numbers.empty()) throw std::out_of_range("list index out of range");
            const int d = numbers[0];
            r.insert_or_assign(QStringLiteral("大小"), calculate_daxiao(d));
            r.insert_or_assign(QStringLiteral("单双"), calculate_danshuang(d));
            r.insert_or_assign(QStringLiteral("质合"), calculate_zhihe(d));
            r.insert_or_assign(QStringLiteral("012路"), calculate_012_road(d));
            break;
        }
        case 2:
            r.insert_or_assign(QStringLiteral("组选"), calculate_two_star_zu(numbers));
            r.insert_or_assign(QStringLiteral("对子"), calculate_two_star_duizi(numbers));
            r.insert_or_assign(QStringLiteral("大小组合"), calculate_two_star_daxiao_combo(numbers));
            r.insert_or_assign(QStringLiteral("单双组合"), calculate_two_star_danshuang_combo(numbers));
            break;
        case 3:
            r.insert_or_assign(QStringLiteral("组三"), calculate_zu3(numbers));
            r.insert_or_assign(QStringLiteral("组六"), calculate_zu6(numbers));
            r.insert_or_assign(QStringLiteral("豹子"), calculate_baozi(numbers));
            r.insert_or_assign(QStringLiteral("顺子"), calculate_shunzi(numbers));
            break;
        case 4:
            // The key 组选 holds a list for stars 4 and 5 but a single text for star 2, so code
            // reading the result must handle both kinds.
            r.insert_or_assign(QStringLiteral("组选"), calculate_four_star_zu(numbers));
            break;
        case 5:
            r.insert_or_assign(QStringLiteral("组选"), calculate_five_star_zu(numbers));
            r.insert_or_assign(QStringLiteral("一帆风顺"), calculate_five_star_yifan_fengshun(numbers));
            r.insert_or_assign(QStringLiteral("好事成双"), calculate_five_star_haoshi_chengshuang(numbers));
            break;
        default:
            break;
    }
    return r;
}

// Lists what calculate_patterns can report per key when the draw has the right length and digits 0
// to 9. Four or five equal digits report an empty list under 组选, so none of its values applies to
// them. An unknown star gives an empty vocabulary.
PatternVocabulary CalculationEngine::get_all_pattern_values(int star) {
    PatternVocabulary v;
    switch (star) {
        case 1:
            v.insert_or_assign(QStringLiteral("大小"), {QStringLiteral("大"), QStringLiteral("小")});
            v.insert_or_assign(QStringLiteral("单双"), {QStringLiteral("单"), QStringLiteral("双")});
            v.insert_or_assign(QStringLiteral("质合"),
                               {QStringLiteral("质"), QStringLiteral("合"), QStringLiteral("非质非合")});
            v.insert_or_assign(QStringLiteral("012路"),
                               {QStringLiteral("0路"), QStringLiteral("1路"), QStringLiteral("2路")});
            break;
        case 2:
            v.insert_or_assign(QStringLiteral("组选"), {QStringLiteral("组选"), QStringLiteral("非组选")});
            v.insert_or_assign(QStringLiteral("对子"), {QStringLiteral("对子"), QStringLiteral("非对子")});
            v.insert_or_assign(QStringLiteral("大小组合"), {QStringLiteral("大大"), QStringLiteral("大小"),
                                                            QStringLiteral("小大"), QStringLiteral("小小")});
            v.insert_or_assign(QStringLiteral("单双组合"), {QStringLiteral("单单"), QStringLiteral("单双"),
                                                            QStringLiteral("双单"), QStringLiteral("双双")});
            break;
        case 3:
            v.insert_or_assign(QStringLiteral("组三"), {QStringLiteral("组三"), QStringLiteral("非组三")});
            v.insert_or_assign(QStringLiteral("组六"), {QStringLiteral("组六"), QStringLiteral("非组六")});
            v.insert_or_assign(QStringLiteral("豹子"), {QStringLiteral("豹子"), QStringLiteral("非豹子")});
            v.insert_or_assign(QStringLiteral("顺子"), {QStringLiteral("顺子"), QStringLiteral("非顺子")});
            break;
        case 4:
            v.insert_or_assign(QStringLiteral("组选"), {QStringLiteral("组选24"), QStringLiteral("组选12"),
                                                        QStringLiteral("组选6"), QStringLiteral("组选4")});
            break;
        case 5:
            v.insert_or_assign(QStringLiteral("组选"),
                               {QStringLiteral("组选120"), QStringLiteral("组选60"), QStringLiteral("组选30"),
                                QStringLiteral("组选20"), QStringLiteral("组选10"), QStringLiteral("组选5")});
            // Both keys report digits as texts, so the vocabulary is "0" to "9" in the same form
            // that digits_with_count produces.
            v.insert_or_assign(QStringLiteral("一帆风顺"), digit_texts());
            v.insert_or_assign(QStringLiteral("好事成双"), digit_texts());
            break;
        default:
            break;
    }
    return v;
}
