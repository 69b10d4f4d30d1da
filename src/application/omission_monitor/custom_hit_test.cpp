/*
 * Turns a condition's bet numbers into a reusable hit test on the digits drawn at its position.
 * The factory parses the condition once, giving either a set of number texts or a list of integer
 * groups with a threshold, or null when nothing can be tested. A single draw is then answered from
 * those parsed values, while a bit table per digit count gives the same answers for plain 0-9
 * draws by lookup. Any change to the hit rule has to be made in both paths, and in the static
 * golden-split check, or they will disagree.
 */
#include "src/application/omission_monitor/custom_hit_test.h"

#include "src/application/omission_monitor/enums.h"
#include "src/core/utils/py_compat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

// int() of a JSON value as the groups are read: numbers (truncated), truth
// values, and texts that hold a whole number.
std::optional<long long> json_int(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Bool:
            return v.toBool() ? 1 : 0;
        case QJsonValue::Double:
            return py_int(ConfigValue(v.toDouble()));
        case QJsonValue::String:
            return py_int(ConfigValue(v.toString().toStdString()));
        default:
            return std::nullopt;
    }
}

// Ten to the power n, and 1 for n of zero or below; the int result limits n to 9.
int pow10(int n) {
    int v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

}  // namespace

// Gives no value for malformed JSON, a non-array or an empty array; blank text is read as an empty
// array and so ends the same way. Each element keeps its place in the result, an unusable one as
// an empty optional that the hit counts skip.
std::optional<CustomHitTest::Groups> CustomHitTest::parse_groups(const QString& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson((json.isEmpty() ? QStringLiteral("[]") : json).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().isEmpty()) return std::nullopt;
    Groups groups;
    for (const QJsonValue& group : doc.array()) {
        if (!group.isArray()) {
            groups.emplace_back();
            continue;
        }
        std::set<long long> members;
        bool usable = true;
        for (const QJsonValue& member : group.toArray()) {
            const std::optional<long long> n = json_int(member);
            // One unreadable member discards its whole group, not just itself: [[1,"x"],[2]]
            // leaves only the second group able to hit.
            if (!n) {
                usable = false;
                break;
            }
            members.insert(*n);
        }
        if (usable)
            groups.emplace_back(std::move(members));
        else
            groups.emplace_back();
    }
    return groups;
}

// Reads the number after the marker, so "3中2" gives 2. Without a marker or a readable number it
// gives 0, which callers take as "one group is enough".
int CustomHitTest::parse_golden_split_min_hit(const QString& split_type) {
    const qsizetype at = split_type.indexOf(u'中');
    if (at < 0) return 0;
    return static_cast<int>(py_int(ConfigValue(split_type.mid(at + 1).toStdString())).value_or(0));
}

bool CustomHitTest::is_golden_split_hit(const Groups& groups, const QString& position_numbers,
                                        const QString& split_type) {
    const std::optional<int64_t> winning = py_int(ConfigValue(position_numbers.toStdString()));
    if (!winning) return false;
    int hits = 0;
    // Counts groups, not members: with groups {1,2} and {2,3} and a threshold of 2, the number 2
    // hits and 1 misses.
    for (const auto& group : groups)
        if (group && group->contains(*winning)) ++hits;
    const int min_hit = parse_golden_split_min_hit(split_type);
    return min_hit > 0 ? hits >= min_hit : hits > 0;
}

std::shared_ptr<const CustomHitTest> CustomHitTest::build(const OmissionCondition& condition) {
    auto test = std::make_shared<CustomHitTest>();
    if (condition.omission_type == OmissionType::HISTORY_VERIFY) {
        test->kind_ = Kind::History;
        for (const QString& part : condition.custom_numbers.split(u',')) {
            const QString number = py_strip(part).toString();
            if (!number.isEmpty()) test->verify_numbers_.insert(number);
        }
        // A list of only commas and blanks yields no test rather than one that always misses.
        if (test->verify_numbers_.isEmpty()) return nullptr;
        return test;
    }
    if (condition.omission_type == OmissionType::GOLDEN_SPLIT) {
        std::optional<Groups> groups = parse_groups(condition.custom_numbers);
        if (!groups) return nullptr;
        test->kind_ = Kind::Golden;
        test->groups_ = std::move(*groups);
        test->min_hit_ = parse_golden_split_min_hit(condition.pattern_value);
        return test;
    }
    return nullptr;
}

bool CustomHitTest::hit(const QString& position_numbers) const {
    // History compares text, so "07" and "7" differ here, whereas golden groups compare integer
    // values.
    if (kind_ == Kind::History) return verify_numbers_.contains(position_numbers);
    const std::optional<int64_t> winning = py_int(ConfigValue(position_numbers.toStdString()));
    if (!winning) return false;
    int hits = 0;
    for (const auto& group : groups_)
        if (group && group->contains(*winning)) ++hits;
    return min_hit_ > 0 ? hits >= min_hit_ : hits > 0;
}

// Bit k answers for the draw whose digits, leading zeros included, read as k; with two digits,
// "73" is bit 9 of word 1. A table is built on first request and kept, so later calls return the
// same vector. The digit count indexes the slots unchecked.
const std::vector<uint64_t>& CustomHitTest::table(int digits) const {
    std::unique_ptr<std::vector<uint64_t>>& slot = tables_[static_cast<size_t>(digits)];
    if (slot) return *slot;
    const int size = pow10(digits);
    auto bits = std::make_unique<std::vector<uint64_t>>(static_cast<size_t>(size + 63) / 64, 0);
    auto set = [&bits](long long k) { (*bits)[static_cast<size_t>(k) >> 6] |= uint64_t{1} << (k & 63); };
    if (kind_ == Kind::History) {
        // A bet number hits a plain draw only when it is exactly that many ASCII digits.
        for (const QString& number : verify_numbers_) {
            // The length check also keeps k below the table size.
            if (number.size() != digits) continue;
            long long k = 0;
            bool plain = true;
            for (QChar c : number) {
                plain &= c >= u'0' && c <= u'9';
                k = k * 10 + (c.unicode() - u'0');
            }
            if (plain) set(k);
        }
    } else {
        std::vector<int> counts(static_cast<size_t>(size), 0);
        for (const auto& group : groups_) {
            if (!group) continue;
            for (long long member : *group)
                if (member >= 0 && member < size) ++counts[static_cast<size_t>(member)];
        }
        // A threshold of zero has to become 1 here, or numbers in no group would be marked as
        // hits.
        const int need = min_hit_ > 0 ? min_hit_ : 1;
        for (int k = 0; k < size; ++k)
            if (counts[static_cast<size_t>(k)] >= need) set(k);
    }
    slot = std::move(bits);
    return *slot;
}
