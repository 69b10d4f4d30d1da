#pragma once

// 黄金分割服务: reads a pool of three-digit numbers (000-999 as 0-999) from
// what the user typed, splits it into N groups so that every number lies in
// M of them (the split type "N中M"), runs every offered split type at once,
// and tells which groups hold a drawn number.
//
// Every operation is a pure function of its arguments (only the log is
// shared), so the page may split on a worker thread while it parses and
// checks on the GUI thread.

#include "src/core/utils/ordered_map.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

// Group index -> its numbers, ascending; a group may be empty.
using SplitGroups = std::vector<std::vector<int>>;
// Split type -> its groups, in the order of the offered split types.
using BatchSplitResult = OrderedMap<QString, SplitGroups>;

// A pool read from text; `error` is empty unless the text was rejected (and the pool then empty).
struct ParsedNumbers {
    std::vector<int> numbers;  // distinct, ascending
    QString error;

    bool operator==(const ParsedNumbers&) const = default;
};

// What a drawn number hit.
struct WinningCheck {
    bool winning = false;
    std::vector<int> hit_groups;  // 0-based indexes of the groups holding it, ascending
    int hit_count = 0;

    bool operator==(const WinningCheck&) const = default;
};

class GoldenSplitService {
public:
    // "2中1" … "10中9", in the order the page offers them and the batch walks them.
    static const QStringList SPLIT_TYPES;
    // More groups than this are refused as invalid parameters (a pool has at most 1000 numbers).
    static constexpr int MAX_GROUPS = 1000;

    GoldenSplitService();

    // Pieces between commas (either width), tabs, line breaks and blanks, each
    // a number 0-999 written in decimal digits of any script. Any other piece
    // rejects the whole text with "发现非法字符或号码：…".
    static ParsedNumbers parse_numbers(QStringView input_text);
    // N groups (every pool number in M of them, dealt in pool order), or an
    // empty list when the split type is unreadable or N < M.
    static SplitGroups split_numbers(const std::vector<int>& numbers, const QString& split_type);
    // Every split type whose N the pool size reaches.
    static BatchSplitResult batch_split(const std::vector<int>& numbers);
    // A drawn number to test against a split: one to three decimal digits
    // (blanks around allowed), the pool number they write; none for anything
    // else, a whole five-digit draw, a sign or letters included.
    static std::optional<int> read_drawn_number(QStringView text);
    // With a readable split type of nonzero M, winning means hitting at least
    // M groups; otherwise hitting any.
    static WinningCheck verify_winning(const SplitGroups& groups, QStringView winning_number,
                                       const std::optional<QString>& split_type = std::nullopt);

    // (N, M) of "N中M" (or "N M"); none unless exactly two whole numbers.
    static std::optional<std::pair<long long, long long>> _parse_split_type(QStringView split_type);
    static SplitGroups _greedy_split(const std::vector<int>& numbers, long long total_groups, long long min_hit_groups);
    // True when every pool number lies in at least M groups; only logs otherwise.
    static bool _verify_split_result(const SplitGroups& groups, const std::vector<int>& original_numbers,
                                     long long min_hit_groups);
};
