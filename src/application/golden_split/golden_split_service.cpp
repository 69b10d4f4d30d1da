/*
 * Turns typed text into a sorted pool of distinct numbers, deals that pool into N overlapping
 * groups and counts the groups that hold a drawn number. A split type string is read into (N, M)
 * first; the greedy split then deals each number to M neighbouring groups and checks its own
 * result. The batch runs the same split for each offered type the pool is large enough for. Bad
 * input is logged and answered with an error text, an empty result or none, not an exception. No
 * state is kept between calls, so a check needs the groups, and for the M rule the split type,
 * handed in again.
 */
#include "src/application/golden_split/golden_split_service.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/log_escape.h"
#include "src/core/utils/py_compat.h"

#include <algorithm>
#include <unordered_map>

namespace {
const Logger kLog = get_logger("src.application.golden_split.golden_split_service");

// Also the cap given to read_digits(), which answers 1000 for anything larger; callers therefore
// compare against it after reading.
constexpr int kMaxPoolNumber = 999;
constexpr int kShownInvalidParts = 5;
constexpr qsizetype kLoggedInputChars = 50;

QString num(long long v) { return QString::number(v); }

// The pieces of `text` between runs of white space (str.split()).
std::vector<QStringView> split_at_whitespace(QStringView text) {
    std::vector<QStringView> pieces;
    // -1 means no piece is open; otherwise the index where the current one began.
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size();) {
        // Kept before next_code_point() moves `i` on, so a piece ends in front of the white space
        // and starts at its own first character, even one that takes two QChars.
        const qsizetype at = i;
        const char32_t c = next_code_point(text, i);
        if (py_isspace(c)) {
            if (start >= 0) pieces.push_back(text.mid(start, at - start));
            start = -1;
        } else if (start < 0) {
            start = at;
        }
    }
    if (start >= 0) pieces.push_back(text.mid(start));
    return pieces;
}

// A piece of decimal digits (any script) as its value, counting no further
// than `cap` + 1 so that any length is read without overflow; none when the
// piece holds anything else.
std::optional<long long> read_digits(QStringView digits, long long cap) {
    if (digits.isEmpty()) return std::nullopt;
    long long value = 0;
    for (qsizetype i = 0; i < digits.size();) {
        const int d = py_decimal_digit(next_code_point(digits, i));
        if (d < 0) return std::nullopt;
        // Past the cap the value stands still but the loop goes on, so a later non-digit still
        // rejects the piece. With cap 999, "12345" grows 1, 12, 123, 1234 and stops there, and the
        // return cuts it to 1000. Leading zeros cost nothing: "0007" is 7.
        if (value <= cap) value = value * 10 + d;
    }
    return std::min(value, cap + 1);
}

// A whole number as Python's int() reads a plain decimal text: an optional
// sign, then decimal digits of any script. `overflow` is set for a value
// beyond the long long range (which is then returned as none).
std::optional<long long> read_whole_number(QStringView text, bool* overflow = nullptr) {
    if (overflow) *overflow = false;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    constexpr long long kCap = 100'000'000'000'000'000LL;  // kCap * 10 + 9 still fits
    const std::optional<long long> value = read_digits(text, kCap);
    if (!value) return std::nullopt;
    // The line is drawn at kCap, not at the limit of long long: 100000000000000001 already counts
    // as overflow. A lone sign leaves no digits and is plain none, without overflow.
    if (*value > kCap) {
        if (overflow) *overflow = true;
        return std::nullopt;
    }
    return negative ? -*value : *value;
}

// The first `count` characters (code points) of `text`.
QStringView first_chars(QStringView text, qsizetype count) {
    // Moves by whole code points, so the cut never halves a surrogate pair.
    qsizetype i = 0;
    for (qsizetype n = 0; n < count && i < text.size(); ++n) next_code_point(text, i);
    return text.first(i);
}

// The remainder in C++ takes the sign of `a`; this one lies in 0 to n-1, for example -6 mod 4
// gives 2, not -2. Needs n above 0, which the caller has checked.
long long python_mod(long long a, long long n) {
    const long long r = a % n;
    return r < 0 ? r + n : r;
}
}  // namespace

// In each type M is N-1, so a number is left out of exactly one group. The strings are also the
// keys of the batch result.
const QStringList GoldenSplitService::SPLIT_TYPES = {
    QStringLiteral("2中1"), QStringLiteral("3中2"), QStringLiteral("4中3"),
    QStringLiteral("5中4"), QStringLiteral("6中5"), QStringLiteral("7中6"),
    QStringLiteral("8中7"), QStringLiteral("9中8"), QStringLiteral("10中9"),
};

GoldenSplitService::GoldenSplitService() { kLog.info("黄金分割服务初始化"); }

ParsedNumbers GoldenSplitService::parse_numbers(QStringView input_text) {
    // Blank text is an empty pool without an error, unlike text that was rejected.
    if (py_strip(input_text).isEmpty()) return {};

    QString text = input_text.toString();
    for (QChar& c : text)
        if (c == u',' || c == u'，' || c == u'\n' || c == u'\t') c = u' ';

    std::vector<int> numbers;
    QStringList invalid;
    // The pieces are views into `text`, which must stay alive and unchanged while they are read.
    for (QStringView piece : split_at_whitespace(text)) {
        // "7" and "007" both give 7; "1000" and "-5" end up among the invalid pieces.
        const std::optional<long long> value = read_digits(piece, kMaxPoolNumber);
        if (value && *value <= kMaxPoolNumber)
            numbers.push_back(static_cast<int>(*value));
        else
            invalid << piece.toString();
    }

    if (!invalid.isEmpty()) {
        // Each shown piece is cut: one pasted piece may be megabytes long.
        QStringList shown;
        for (const QString& piece : invalid.mid(0, kShownInvalidParts)) shown << escape_for_log(piece, 20);
        QString error = QStringLiteral("发现非法字符或号码：") + shown.join(QStringLiteral(", "));
        if (invalid.size() > kShownInvalidParts)
            error += QStringLiteral(" 等共") + num(invalid.size()) + QStringLiteral("个");
        kLog.warning("解析号码失败: " + error);
        return {{}, error};
    }

    // Typing order and repeats are dropped here, so the dealing follows ascending order: "5 3 5"
    // becomes 3, 5.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    kLog.debug("解析号码: " + escape_for_log(first_chars(input_text, kLoggedInputChars)) + "... -> " +
               num(numbers.size()) + "个号码");
    return {std::move(numbers), {}};
}

// Reads the form only: "10中9" gives (10, 9), "3中2中1" has three pieces and gives none. Signs and
// zero pass, so range checks are left to the callers.
std::optional<std::pair<long long, long long>> GoldenSplitService::_parse_split_type(QStringView split_type) {
    QString text = split_type.toString();
    text.replace(u'中', u' ');
    const std::vector<QStringView> pieces = split_at_whitespace(text);
    if (pieces.size() != 2) return std::nullopt;
    const std::optional<long long> n = read_whole_number(pieces[0]);
    const std::optional<long long> m = read_whole_number(pieces[1]);
    if (!n || !m) return std::nullopt;
    return std::pair{*n, *m};
}

// An empty result means an empty pool, an unreadable type or refused parameters; the first of
// these is not logged.
SplitGroups GoldenSplitService::split_numbers(const std::vector<int>& numbers, const QString& split_type) {
    if (numbers.empty()) return {};
    const auto parsed = _parse_split_type(split_type);
    if (!parsed) {
        kLog.error("无效的分割方式: " + split_type);
        return {};
    }
    SplitGroups groups = _greedy_split(numbers, parsed->first, parsed->second);
    if (!groups.empty()) {
        kLog.info("分割完成: " + num(numbers.size()) + "个号码 -> " + split_type + " -> " + num(groups.size()) + "组");
        return groups;
    }
    kLog.warning("分割失败: " + num(numbers.size()) + "个号码 -> " + split_type);
    return {};
}

SplitGroups GoldenSplitService::_greedy_split(const std::vector<int>& numbers, long long total_groups,
                                              long long min_hit_groups) {
    // N = M passes (every number then lies in every group); no N of 0 or
    // below, nor more groups than any pool could fill, is split.
    if (total_groups < min_hit_groups || total_groups < 1 || total_groups > MAX_GROUPS) {
        kLog.error("无效的分割参数: " + num(total_groups) + "中" + num(min_hit_groups));
        return {};
    }
    // Every number repeated M times, in pool order, dealt to groups 0, 1, … N-1, 0, 1, … in turn.
    SplitGroups groups(static_cast<size_t>(total_groups));
    // The position in the pool alone fixes a number's groups. For 3中2 the starts are 0, 2, 1, so
    // the first number goes to groups 0 and 1, the second to 2 and 0, the third to 1 and 2, and
    // the fourth begins again at 0. As M is at most N, the M groups of one position are all
    // different.
    for (size_t idx = 0; idx < numbers.size(); ++idx) {
        const long long start = python_mod(static_cast<long long>(idx) * min_hit_groups, total_groups);
        for (long long i = 0; i < min_hit_groups; ++i)
            groups[static_cast<size_t>((start + i) % total_groups)].push_back(numbers[idx]);
    }
    // Repeats arise only when the pool itself holds a number twice, as this method does not
    // require a distinct pool.
    for (auto& group : groups) {
        std::sort(group.begin(), group.end());
        group.erase(std::unique(group.begin(), group.end()), group.end());
    }
    // The answer is not used: a shortfall is logged and the groups are returned all the same.
    _verify_split_result(groups, numbers, min_hit_groups);
    return groups;
}

bool GoldenSplitService::_verify_split_result(const SplitGroups& groups, const std::vector<int>& original_numbers,
                                              long long min_hit_groups) {
    std::unordered_map<int, long long> counts;
    for (const auto& group : groups) {
        // A group counts once for a number, however often it holds it.
        std::vector<int> distinct = group;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (int n : distinct) ++counts[n];
    }
    // Stops at the first number found in too few groups, so the log names one even if several fall
    // short.
    for (int n : original_numbers) {
        const auto it = counts.find(n);
        const long long count = it == counts.end() ? 0 : it->second;
        if (count < min_hit_groups) {
            kLog.warning("号码 " + num(n) + " 只出现在 " + num(count) + " 组中，少于要求的 " + num(min_hit_groups) +
                         " 组");
            return false;
        }
    }
    kLog.debug("分割结果验证通过: 所有号码至少出现在" + num(min_hit_groups) + "组中");
    return true;
}

BatchSplitResult GoldenSplitService::batch_split(const std::vector<int>& numbers) {
    BatchSplitResult result;
    for (const QString& split_type : SPLIT_TYPES) {
        const auto parsed = _parse_split_type(split_type);
        // A pool of 5 is split from 2中1 up to 5中4 and the larger types are left out of the result.
        // split_numbers() called directly has no such size check.
        if (!parsed || parsed->first == 0 || static_cast<long long>(numbers.size()) < parsed->first) continue;
        SplitGroups groups = split_numbers(numbers, split_type);
        if (!groups.empty()) result.insert_or_assign(split_type, std::move(groups));
    }
    kLog.info("批量分割完成: " + num(numbers.size()) + "个号码 -> " + num(result.size()) + "种分割方式");
    return result;
}

std::optional<int> GoldenSplitService::read_drawn_number(QStringView text) {
    const QStringView digits = py_strip(text);
    if (digits.isEmpty()) return std::nullopt;
    // Counts code points, not QChars, because digits of some scripts take two QChars each.
    qsizetype count = 0;
    for (qsizetype i = 0; i < digits.size(); ++count) next_code_point(digits, i);
    // The length is checked apart from the value: "0007" would read as 7 but is refused, while
    // "007" is accepted.
    if (count > 3) return std::nullopt;
    const std::optional<long long> value = read_digits(digits, kMaxPoolNumber);
    if (!value || *value > kMaxPoolNumber) return std::nullopt;
    return static_cast<int>(*value);
}

WinningCheck GoldenSplitService::verify_winning(const SplitGroups& groups, QStringView winning_number,
                                                const std::optional<QString>& split_type) {
    const QString text = py_strip(winning_number).toString();
    bool overflow = false;
    const std::optional<long long> value = read_whole_number(text, &overflow);
    // A well-formed number too large to hold is no error: it goes on with zero hits. Unlike
    // read_drawn_number(), this reading takes a sign and any number of digits.
    if (!value && !overflow) {
        kLog.error("无效的开奖号码: " + text);
        return {};
    }

    WinningCheck check;
    // A number beyond every integer range is in no group.
    if (value) {
        for (size_t g = 0; g < groups.size(); ++g)
            if (std::find(groups[g].begin(), groups[g].end(), *value) != groups[g].end())
                check.hit_groups.push_back(static_cast<int>(g));
    }
    check.hit_count = static_cast<int>(check.hit_groups.size());

    if (split_type && !split_type->isEmpty()) {
        const auto parsed = _parse_split_type(*split_type);
        // An unreadable type, or an M of 0 that zero hits would satisfy, falls back to winning on
        // any hit.
        if (parsed && parsed->second != 0) {
            // With 4中3, a number held by three groups wins and one held by two does not.
            check.winning = check.hit_count >= parsed->second;
            kLog.info("验证中奖: " + text + " -> " + *split_type + " -> 命中" + num(check.hit_count) + "组，要求" +
                      num(parsed->second) + "组 -> " + (check.winning ? "中奖" : "未中奖"));
        } else {
            check.winning = check.hit_count > 0;
        }
        return check;
    }
    check.winning = check.hit_count > 0;
    kLog.info("验证中奖: " + text + " -> 命中" + num(check.hit_count) + "组");
    return check;
}
