/*
 * Reads the number and period texts of draws and decides whether one period directly follows
 * another. Period checks first try a reader that works on the raw units and settles pairs with the
 * same date; other pairs go to a general reading, which splits date from sequence, accepts digits
 * of other scripts and knows the calendar. An unreadable text gives an empty optional, not false,
 * so the caller chooses what that means. The functions share no state and can be called in any
 * order.
 */
#include "src/core/pattern_hub/draw_reading.h"

#include "src/core/utils/py_compat.h"

#include <QChar>
#include <QDate>

#include <climits>
#include <cstdint>
#include <string>
#include <type_traits>

namespace draw_reading {
namespace {

// A period text read as a whole number: blanks around it, an optional sign,
// decimal digits of any script. Kept as sign and digits, so no
// length overflows.
struct Integer {
    bool negative = false;
    std::string magnitude;  // ASCII digits without leading zeros; empty for zero
};

std::optional<Integer> read_integer(std::u32string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && py_isspace(s[b])) ++b;
    while (e > b && py_isspace(s[e - 1])) --e;
    // "-007" becomes negative with magnitude "7", and "000" an empty magnitude. With leading zeros
    // dropped, equal numbers have equal strings, which is_successor relies on.
    Integer out;
    if (b < e && (s[b] == U'+' || s[b] == U'-')) out.negative = s[b++] == U'-';
    if (b == e) return std::nullopt;
    for (; b < e; ++b) {
        const int d = py_decimal_digit(s[b]);
        if (d < 0) return std::nullopt;
        if (d == 0 && out.magnitude.empty()) continue;
        out.magnitude.push_back(static_cast<char>('0' + d));
    }
    // "-0" must equal "0", so zero never carries a sign.
    if (out.magnitude.empty()) out.negative = false;
    return out;
}

// Adds one by carrying from the last digit: "199" becomes "200". When every digit was 9, "999" has
// turned into "000" and gets a leading 1; the empty zero becomes "1" the same way.
std::string increment(std::string digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return digits;
        }
        *it = '0';
    }
    return "1" + digits;
}

// b == a + 1
bool is_successor(const Integer& a, const Integer& b) {
    if (!a.negative) return !b.negative && b.magnitude == increment(a.magnitude);
    // -1 is followed by zero, which has no sign, so the rule for negatives below would miss it.
    // Below that, the magnitude shrinks by one: -5 is followed by -4.
    if (a.magnitude == "1") return b.magnitude.empty();
    return b.negative && a.magnitude == increment(b.magnitude);
}

// An eight-character date read as %Y%m%d: the first match of
// \d{4}(1[0-2]|0[1-9]|[1-9])(3[01]|[12]\d|0[1-9]|[1-9]| [1-9]), alternatives
// tried in that order, which must then cover the whole text.
std::optional<QDate> read_date(std::u32string_view s) {
    // Year digits and the second digit of days 10-29 may be of any script; the other places accept
    // ASCII only. Lookups past the end simply fail to match.
    auto digit = [&](size_t i) { return i < s.size() ? py_decimal_digit(s[i]) : -1; };
    auto in = [&](size_t i, char32_t lo, char32_t hi) { return i < s.size() && s[i] >= lo && s[i] <= hi; };
    auto at = [&](size_t i, char32_t c) { return i < s.size() && s[i] == c; };

    int year = 0;
    for (size_t i = 0; i < 4; ++i) {
        const int d = digit(i);
        if (d < 0) return std::nullopt;
        year = year * 10 + d;
    }
    struct Part {
        size_t length;
        int value;
    };
    std::vector<Part> months;
    if (at(4, U'1') && in(5, U'0', U'2')) months.push_back({2, 10 + static_cast<int>(s[5] - U'0')});
    if (at(4, U'0') && in(5, U'1', U'9')) months.push_back({2, static_cast<int>(s[5] - U'0')});
    // The one-digit month is kept as the last alternative. With eight characters it leaves at
    // least one over, so "20241100" fails month 11 on day "00", then matches month 1, day 10 and
    // is refused for the last 0.
    if (in(4, U'1', U'9')) months.push_back({1, static_cast<int>(s[4] - U'0')});
    for (const Part& month : months) {
        const size_t p = 4 + month.length;
        std::optional<Part> day;
        if (at(p, U'3') && in(p + 1, U'0', U'1'))
            day = Part{2, 30 + static_cast<int>(s[p + 1] - U'0')};
        else if (in(p, U'1', U'2') && digit(p + 1) >= 0)
            day = Part{2, static_cast<int>(s[p] - U'0') * 10 + digit(p + 1)};
        else if (at(p, U'0') && in(p + 1, U'1', U'9'))
            day = Part{2, static_cast<int>(s[p + 1] - U'0')};
        else if (in(p, U'1', U'9'))
            day = Part{1, static_cast<int>(s[p] - U'0')};
        else if (at(p, U' ') && in(p + 1, U'1', U'9'))
            day = Part{2, static_cast<int>(s[p + 1] - U'0')};
        if (!day) continue;                                    // no day after this month form: try the next
        if (p + day->length != s.size()) return std::nullopt;  // characters left over
        if (year < 1) return std::nullopt;
        const QDate date(year, month.value, day->value);
        // The pattern lets through days a month lacks, such as 20240230.
        if (!date.isValid()) return std::nullopt;
        return date;
    }
    return std::nullopt;
}

std::u32string code_points(QStringView s) {
    std::u32string out;
    out.reserve(static_cast<size_t>(s.size()));
    // next_code_point moves i forward itself. Lengths and offsets below therefore count
    // characters, not UTF-16 units.
    for (qsizetype i = 0; i < s.size();) out.push_back(next_code_point(s, i));
    return out;
}

std::optional<bool> period_follows_general(QStringView prev_text, QStringView curr_text) {
    const std::u32string prev = code_points(prev_text);
    const std::u32string curr = code_points(curr_text);
    // One short text is enough to compare both as whole numbers.
    if (prev.size() < 11 || curr.size() < 11) {
        const auto a = read_integer(prev), b = read_integer(curr);
        if (!a || !b) return std::nullopt;
        return is_successor(*a, *b);
    }
    const std::u32string_view prev_date = std::u32string_view(prev).substr(0, 8);
    const std::u32string_view curr_date = std::u32string_view(curr).substr(0, 8);
    const auto prev_seq = read_integer(std::u32string_view(prev).substr(8));
    const auto curr_seq = read_integer(std::u32string_view(curr).substr(8));
    if (!prev_seq || !curr_seq) return std::nullopt;
    // Equal date texts are not checked against the calendar; only the sequence decides.
    if (prev_date == curr_date) return is_successor(*prev_seq, *curr_seq);
    const auto a = read_date(prev_date), b = read_date(curr_date);
    if (!a || !b) return std::nullopt;
    // "20240229120" is followed by "20240301001": the dates are one day apart and the sequence is
    // 1. How far the earlier day got does not matter.
    return a->daysTo(*b) == 1 && !curr_seq->negative && curr_seq->magnitude == "1";
}

}  // namespace

QStringView strip(QStringView text) { return py_strip(text); }

namespace {

// "d,d,d,d,d" in code units of either width.
template <class Unit>
bool read_plain_draw_units(const Unit* u, uint8_t digits[5]) {
    // The AND and the OR of four units both equal a comma only if each unit is one, so two
    // comparisons cover all separators.
    if ((u[1] & u[3] & u[5] & u[7]) != ',' || (u[1] | u[3] | u[5] | u[7]) != ',') return false;
    bool plain = true;
    for (int k = 0; k < 5; ++k) {
        // Characters below '0' wrap to large unsigned values, so one comparison checks both ends.
        // The digits are written even when the result is false.
        const unsigned d = static_cast<unsigned>(u[2 * k]) - '0';
        plain &= d <= 9;
        digits[k] = static_cast<uint8_t>(d);
    }
    return plain;
}

// ASCII only, so a UTF-8 text and its UTF-16 form give the same reading.
template <class Unit>
PlainPeriod read_plain_period_units(const Unit* u, size_t size) {
    PlainPeriod p;
    // Eight date characters plus 3 to 18 sequence digits; 18 digits, and one more added, still fit
    // in int64_t.
    if (size < 11 || size > 26) return p;
    unsigned any = 0;
    for (int k = 0; k < 8; ++k) {
        const auto c = static_cast<std::make_unsigned_t<Unit>>(u[k]);
        any |= c;
        p.date |= static_cast<uint64_t>(c & 0xff) << (8 * k);
    }
    if (any & ~0x7fu) {
        p.date = 0;
        return p;
    }
    for (size_t i = 8; i < size; ++i) {
        const unsigned d = static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(u[i])) - '0';
        if (d > 9) return p;
        p.sequence = p.sequence * 10 + d;
    }
    p.plain = true;
    return p;
}

}  // namespace

bool read_plain_draw(QStringView text, uint8_t digits[5]) {
    // The length is tested first because the reader accesses nine units unchecked.
    return text.size() == 9 && read_plain_draw_units(text.utf16(), digits);
}

bool read_plain_draw(std::string_view text, uint8_t digits[5]) {
    return text.size() == 9 && read_plain_draw_units(text.data(), digits);
}

PlainPeriod read_plain_period(QStringView text) {
    return read_plain_period_units(text.utf16(), static_cast<size_t>(text.size()));
}

PlainPeriod read_plain_period(std::string_view text) { return read_plain_period_units(text.data(), text.size()); }

std::optional<bool> period_follows(QStringView prev, QStringView curr) {
    const PlainPeriod a = read_plain_period(prev), b = read_plain_period(curr);
    // Different dates need the calendar, so they take the general path even when both periods are
    // plain.
    if (a.plain && b.plain && same_date(a, b)) return b.sequence == a.sequence + 1;
    return period_follows_general(prev, curr);
}

}  // namespace draw_reading
