#pragma once

// 形态计算引擎: the pattern rules that classify the digits of one position
// group of a draw, and the vocabulary of every pattern type and value per star.
// Every operation is a pure static function and may run on any thread at once.

#include "src/core/utils/ordered_map.h"

#include <QString>
#include <QStringList>

#include <span>
#include <variant>

// The value a draw shows for one pattern type: one text (stars 1-3) or the
// texts it hits (stars 4 and 5, possibly none).
using PatternResultValue = std::variant<QString, QStringList>;
// pattern type -> value, in rule order
using PatternResult = OrderedMap<QString, PatternResultValue>;
// pattern type -> every value of the type, in order
using PatternVocabulary = OrderedMap<QString, QStringList>;

class CalculationEngine {
public:
    // The group's digits in the position's digit order. Digits are normally
    // 0-9; the rules accept any integer (a comma-separated draw text can hold
    // 10 or -1) and treat it arithmetically.
    using Digits = std::span<const int>;

    // One digit.
    static QString calculate_daxiao(int number);     // 大 / 小
    static QString calculate_danshuang(int number);  // 单 / 双
    static QString calculate_zhihe(int number);      // 质 / 合 / 非质非合
    static QString calculate_012_road(int number);   // 0路 / 1路 / 2路

    // Two digits; another count gives the fallback value.
    static QString calculate_two_star_zu(Digits numbers);
    static QString calculate_two_star_duizi(Digits numbers);
    static QString calculate_two_star_daxiao_combo(Digits numbers);     // "未知" for a wrong count
    static QString calculate_two_star_danshuang_combo(Digits numbers);  // "未知" for a wrong count

    // Three digits; another count gives the negative value.
    static QString calculate_zu3(Digits numbers);
    static QString calculate_zu6(Digits numbers);
    static QString calculate_baozi(Digits numbers);
    static QString calculate_shunzi(Digits numbers);

    // Four and five digits; another count gives an empty list.
    static QStringList calculate_four_star_zu(Digits numbers);
    static QStringList calculate_five_star_zu(Digits numbers);
    static QStringList calculate_five_star_yifan_fengshun(Digits numbers);
    static QStringList calculate_five_star_haoshi_chengshuang(Digits numbers);

    // Yes/no tests of a single group class ("组选12" or "非组选12").
    static QString calculate_four_star_zu24(Digits numbers);
    static QString calculate_four_star_zu12(Digits numbers);
    static QString calculate_four_star_zu6(Digits numbers);
    static QString calculate_four_star_zu4(Digits numbers);
    static QString calculate_five_star_zu120(Digits numbers);
    static QString calculate_five_star_zu60(Digits numbers);

    // Every pattern of one group for its star; an empty mapping for a star
    // outside 1-5. Star 1 with no digit throws std::out_of_range.
    static PatternResult calculate_patterns(Digits numbers, int star);

    // The vocabulary of a star, a new mapping on every call; empty outside 1-5.
    static PatternVocabulary get_all_pattern_values(int star);
};
