/*
 * Turns YAML text into an ordered tree of typed values and reads settings from it. A file is
 * checked and decoded as UTF-8, then the yaml-cpp parser sends events to a builder that keeps the
 * open collections on a stack, resolves plain scalars by the YAML 1.1 rules and attaches each
 * finished node to its parent. A value carries its path and original spelling in an origin that
 * copies share until one of them changes it. The numeric readers run text through the same scalar
 * resolver, so a quoted number reads like a bare one. A bad setting gives its fallback with a
 * warning, while a bad document or file throws.
 */
#include "src/core/utils/config_value.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <QStringDecoder>

#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

namespace {
const Logger kLog = get_logger("src.core.utils.config_value");
}  // namespace

// The switch has no default case, so a compiler's switch warning can point out a Type added later;
// the return below it covers a value outside the enum.
const char* config_kind_name(ConfigValue::Type type) {
    switch (type) {
        case ConfigValue::Type::Null:
            return "空值";
        case ConfigValue::Type::Bool:
            return "布尔值";
        case ConfigValue::Type::Int:
            return "整数";
        case ConfigValue::Type::Float:
            return "小数";
        case ConfigValue::Type::String:
            return "文本";
        case ConfigValue::Type::List:
            return "列表";
        case ConfigValue::Type::Map:
            return "映射";
    }
    return "未知";
}

size_t ConfigValue::size() const {
    if (is_map()) return as_map().size();
    if (is_list()) return as_list().size();
    return 0;
}

// Scans from the front, so the cost grows with the number of entries. The pointer leads into this
// map and is good only until the map changes or dies. A key written as a bare 1 is an integer and
// is not found under "1".
const ConfigValue* ConfigValue::find(std::string_view key) const {
    if (!is_map()) return nullptr;
    for (const auto& [k, v] : as_map())
        if (k.is_string() && k.as_string() == key) return &v;
    return nullptr;
}

// A replaced entry keeps its place in the order and a new one goes to the end. On a value that is
// not a map, as_map() throws std::bad_variant_access.
void ConfigValue::set(std::string key, ConfigValue value) {
    auto& m = as_map();
    for (auto& [k, v] : m) {
        if (k.is_string() && k.as_string() == key) {
            v = std::move(value);
            return;
        }
    }
    m.emplace_back(ConfigValue(std::move(key)), std::move(value));
}

// Walks one step per dot: "api.timeout" looks up "api" in this map, then "timeout" in the result.
// List items cannot be reached, and neither can a key that itself holds a dot, because the text is
// split at each dot.
std::optional<ConfigValue> ConfigValue::at_path(std::string_view dotted) const {
    const ConfigValue* cur = this;
    size_t start = 0;
    while (true) {
        size_t dot = dotted.find('.', start);
        std::string_view step = dotted.substr(start, dot == std::string_view::npos ? dot : dot - start);
        cur = cur->find(step);
        if (!cur) return std::nullopt;
        // The last step has no dot after it. The copy gets the path that was asked for, replacing
        // the one the YAML reader stored, so warnings name the setting as the caller wrote it.
        if (dot == std::string_view::npos) return cur->with_key(std::string(dotted));
        start = dot + 1;
    }
}

const std::string& ConfigValue::source_text() const {
    // A static string backs the returned reference when there is no origin, so the caller never
    // gets a reference to a temporary.
    static const std::string empty;
    return origin_ ? origin_->text : empty;
}

bool ConfigValue::is_big_int() const { return origin_ && origin_->big_int && is_float(); }

const std::string& ConfigValue::key() const {
    static const std::string empty;
    return origin_ ? origin_->key : empty;
}

// Copy on write: copies of a value point to one Origin, so writing through a shared pointer would
// also rename the other copies. Writes to key, text or big_int have to go through here.
ConfigValue::Origin& ConfigValue::own_origin() {
    if (!origin_)
        origin_ = std::make_shared<Origin>();
    else if (origin_.use_count() > 1)
        origin_ = std::make_shared<Origin>(*origin_);
    return *origin_;
}

void ConfigValue::set_key(std::string key) { own_origin().key = std::move(key); }

ConfigValue ConfigValue::with_key(std::string key) const {
    ConfigValue copy = *this;
    copy.set_key(std::move(key));
    return copy;
}

// Takes the value by copy and fills in its origin. The data stays as given; only the spelling and
// the big integer mark are added, and a key already set is kept.
ConfigValue ConfigValue::from_source(ConfigValue value, std::string source_text, bool big_int) {
    Origin& origin = value.own_origin();
    origin.text = std::move(source_text);
    origin.big_int = big_int;
    return value;
}

// Names the kind of the value but not its content, unlike warn_out_of_range. An empty
// fallback_text leaves the default out of the message.
void ConfigValue::warn_invalid(const char* problem, const std::string& fallback_text) const {
    const std::string subject = key().empty() ? std::string("配置值") : "配置项 " + key() + " 的值";
    kLog.warning(subject + "无效 (" + problem + ", 实际为" + config_kind_name(type()) + "), 使用默认值" +
                 (fallback_text.empty() ? std::string() : ": " + fallback_text));
}

namespace {
// A bound of a range as a warning shows it: 1024, 0.5.
std::string bound_text(double v) {
    // Whole numbers below 1e15 print without a fraction, so 1024.0 shows as 1024. The size test
    // comes first because it keeps the cast within int64; it is also false for NaN and infinity,
    // which go to py_repr_float.
    if (std::fabs(v) < 1e15 && v == std::trunc(v)) return std::to_string(static_cast<int64_t>(v));
    return py_repr_float(v);
}

// Words the range by which of its ends are finite. The last return is reached without a finite
// minimum and prints the maximum, so a range passed here needs at least one finite end.
std::string range_text(const ConfigValue::Range& r) {
    const bool low = std::isfinite(r.min), high = std::isfinite(r.max);
    if (low && high && !r.above_min) return "应在 " + bound_text(r.min) + " 到 " + bound_text(r.max) + " 之间";
    if (low && high) return "应大于 " + bound_text(r.min) + " 且不大于 " + bound_text(r.max);
    if (low) return (r.above_min ? "应大于 " : "应不小于 ") + bound_text(r.min);
    return "应不大于 " + bound_text(r.max);
}
}  // namespace

void ConfigValue::warn_out_of_range(const Range& range, const std::string& fallback_text) const {
    const std::string subject = key().empty() ? std::string("配置值") : "配置项 " + key() + " 的值";
    // Shows the value as the user wrote it where that is known: a text as it is, then the spelling
    // from the file, so an octal 0123 appears as 0123 and not 83. A value made in code has no
    // spelling and is printed by py_str.
    const std::string shown = is_string() ? as_string() : !source_text().empty() ? source_text() : py_str(*this);
    kLog.warning(subject + "无效 (" + range_text(range) + ", 实际为 " + shown + "), 使用默认值: " + fallback_text);
}

namespace {
// A number written in a text setting ("30", "1.5", "1_000"), by the YAML rules.
std::optional<ConfigValue> number_in_text(const std::string& text) {
    size_t a = text.find_first_not_of(" \t\r\n");
    // A blank text ends here; going on would call substr with npos as its start, which throws.
    if (a == std::string::npos) return std::nullopt;
    size_t b = text.find_last_not_of(" \t\r\n");
    // The YAML rules apply to quoted text too: " 30 " gives 30, "010" is octal and gives 8, and
    // "1:30" is base 60 and gives 90. A word such as "yes" resolves to a truth value and is
    // therefore not a number.
    ConfigValue v = resolve_yaml_scalar(std::string_view(text).substr(a, b - a + 1));
    if (v.is_number()) return v;
    return std::nullopt;
}

// The number a setting holds: itself, or the one its text spells (kept in
// `parsed`); nullptr for anything else.
const ConfigValue* number_of(const ConfigValue& value, std::optional<ConfigValue>& parsed) {
    if (value.is_number()) return &value;
    if (value.is_string()) parsed = number_in_text(value.as_string());
    return parsed ? &*parsed : nullptr;
}

// int64 range of a double: [-2^63, 2^63).
bool fits_int64(double d) { return std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0; }
}  // namespace

int64_t ConfigValue::to_int(int64_t fallback) const {
    if (is_null()) return fallback;
    std::optional<ConfigValue> parsed;
    const ConfigValue* number = number_of(*this, parsed);
    if (!number) {
        warn_invalid("应为整数", std::to_string(fallback));
        return fallback;
    }
    if (number->is_int()) return number->as_int();
    // Cuts before the range check: 1.9 becomes 1 and -1.9 becomes -1. Infinity, NaN and integers
    // held as doubles beyond 64 bits then fail fits_int64 and are reported.
    const double d = std::trunc(number->as_float());
    if (fits_int64(d)) return static_cast<int64_t>(d);
    warn_invalid("超出整数范围", std::to_string(fallback));
    return fallback;
}

int ConfigValue::to_int32(int fallback) const {
    // When to_int fails it returns the fallback, which came from an int and so passes the check
    // below. One bad value therefore logs one warning.
    const int64_t v = to_int(fallback);
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) return static_cast<int>(v);
    warn_invalid("超出整数范围", std::to_string(fallback));
    return fallback;
}

int64_t ConfigValue::to_int(int64_t fallback, const Range& range) const {
    // The plain reader runs first and may already have warned and returned the fallback. That
    // fallback has to lie inside the range, or a missing setting would be reported as out of
    // range.
    const int64_t v = to_int(fallback);
    if (range.contains(static_cast<double>(v))) return v;
    warn_out_of_range(range, std::to_string(fallback));
    return fallback;
}

int ConfigValue::to_int32(int fallback, const Range& range) const {
    const int v = to_int32(fallback);
    if (range.contains(v)) return v;
    warn_out_of_range(range, std::to_string(fallback));
    return fallback;
}

double ConfigValue::to_double(double fallback, const Range& range) const {
    const double v = to_double(fallback);
    if (range.contains(v)) return v;
    warn_out_of_range(range, py_repr_float(fallback));
    return fallback;
}

double ConfigValue::to_double(double fallback) const {
    if (is_null()) return fallback;
    std::optional<ConfigValue> parsed;
    const ConfigValue* number = number_of(*this, parsed);
    if (!number) {
        warn_invalid("应为数字", py_repr_float(fallback));
        return fallback;
    }
    if (number->is_int()) return static_cast<double>(number->as_int());
    // NaN is refused, but infinity passes: ".inf" is a valid answer here. A caller that needs a
    // finite number uses the overload with a Range that has finite ends.
    if (!std::isnan(number->as_float())) return number->as_float();
    warn_invalid("应为数字, 不能是 nan", py_repr_float(fallback));
    return fallback;
}

std::string ConfigValue::to_string(const std::string& fallback) const {
    switch (type()) {
        case Type::Null:
            return fallback;
        case Type::String:
            return as_string();
        case Type::Int:
        case Type::Float:
        case Type::Bool:
            // The spelling wins over the value, so an unquoted 0123 comes back as "0123" although
            // its integer value is 83, and yes comes back as "yes" and not as a Python truth
            // value.
            if (!source_text().empty()) return source_text();
            return py_str(*this);
        case Type::List:
        case Type::Map:
            break;
    }
    // The default of a text setting may be a secret (a built-in key): never shown.
    warn_invalid("应为文本", "");
    return fallback;
}

// ------------------------------------------------------------------ YAML scalars

namespace {

// The prefix that the "!!" shorthand stands for in YAML: !!int arrives from the parser as this
// text followed by "int".
const std::string kCoreTag = "tag:yaml.org,2002:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts; anything else would give a meaningless number. Callers
// check the digits first.
int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// True for an empty text, so a caller that needs at least one character has to test for that
// itself.
template <class Pred>
bool all_of(std::string_view s, Pred pred) {
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

std::string without_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// Decimal text to double in the C locale (Qt sets the user's locale at start,
// whose decimal mark may be a comma). Overflow gives infinity and underflow
// zero, as Python's float() does.
double decimal_to_double(const std::string& text) {
    // The locale is created on the first call and kept for the life of the program. With no end
    // pointer, strtod_l stops silently at the first character it cannot use, so callers pass only
    // text whose form they have checked.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

// An unsigned magnitude that leaves 64 bits continues as a double.
struct Magnitude {
    uint64_t exact = 0;
    double approx = 0;
    bool overflow = false;

    void push(unsigned base, unsigned digit) {
        if (!overflow) {
            // The sum goes into a separate variable because the overflow builtins store a wrapped
            // result even when they fail. exact thus still holds the value before this digit, and
            // approx can start from it.
            uint64_t next;
            if (!__builtin_mul_overflow(exact, base, &next) && !__builtin_add_overflow(next, digit, &next)) {
                exact = next;
                return;
            }
            overflow = true;
            approx = static_cast<double>(exact);
        }
        approx = approx * base + digit;
    }
};

// Signed result: an int64 when it fits, else the nearest double marked as a
// big integer, its text kept.
ConfigValue signed_result(int sign, const Magnitude& m, std::string_view text,
                          std::optional<double> exact_double = {}) {
    // The negative side reaches one further than the positive: 9223372036854775808 fits only with
    // a minus sign. Without it the magnitude still fits 64 unsigned bits, but becomes a double
    // marked as a big integer.
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!m.overflow) {
        if (sign > 0 && m.exact <= kMaxPositive)
            return ConfigValue::from_source(static_cast<int64_t>(m.exact), std::string(text));
        if (sign < 0 && m.exact <= kMaxPositive + 1) {
            // 2^63 has no positive int64 to negate, so the minimum is named directly.
            const int64_t v =
                m.exact == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(m.exact);
            return ConfigValue::from_source(v, std::string(text));
        }
    }
    // A caller can pass a better double than approx, which is rounded again at each digit past 64
    // bits.
    double d = exact_double ? *exact_double : (m.overflow ? m.approx : static_cast<double>(m.exact));
    return ConfigValue::from_source(sign * d, std::string(text), true);
}

// YAML 1.1 integers as PyYAML resolves and builds them: 0b…, 0…, decimal,
// 0x…, and base 60 (1:30). Scanned by hand: the text may be very long.
std::optional<ConfigValue> resolve_int(std::string_view s) {
    size_t i = 0;
    int sign = 1;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) sign = s[i++] == '-' ? -1 : 1;
    const std::string_view body = s.substr(i);
    if (body.empty()) return std::nullopt;
    auto in_base = [&](std::string_view digits, unsigned base) {
        Magnitude m;
        for (char c : digits)
            if (c != '_') m.push(base, static_cast<unsigned>(digit_value(c)));
        return m;
    };

    // Only lower case prefixes count: 0b101 is 5 and 0x1F is 31, while 0X1F fails the octal test
    // further down and stays text. A bare "0x" goes the same way.
    for (const auto& [prefix, base] : {std::pair<std::string_view, unsigned>{"0b", 2}, {"0x", 16}}) {
        if (body.size() <= 2 || !body.starts_with(prefix)) continue;
        const auto digits = body.substr(2);
        // is_hex is tested before digit_value because that function expects a hex digit. The
        // comparison with the base then refuses a 2 in a binary number.
        const auto in_radix = [base = base](char c) {
            return c == '_' || (is_hex(c) && static_cast<unsigned>(digit_value(c)) < base);
        };
        if (!all_of(digits, in_radix)) return std::nullopt;
        // Digits made only of underscores, as in "0x_", spell no number.
        if (without_underscores(digits).empty()) return std::nullopt;
        return signed_result(sign, in_base(digits, base), s);
    }
    // A leading zero means octal: 0123 is 1*64 + 2*8 + 3 = 83. 089 has digits that octal lacks and
    // stays text, and so does 0:30, because this branch returns before the base 60 form is tried.
    if (body[0] == '0') {
        if (body.size() == 1) return ConfigValue::from_source(int64_t{0}, std::string(s));
        if (!all_of(body.substr(1), [](char c) { return c == '_' || (c >= '0' && c <= '7'); })) return std::nullopt;
        return signed_result(sign, in_base(body.substr(1), 8), s);
    }
    if (!is_digit(body[0])) return std::nullopt;

    if (all_of(body, [](char c) { return c == '_' || is_digit(c); })) {
        const Magnitude m = in_base(body, 10);
        std::optional<double> nearest;
        // Past 64 bits the whole text is converted once, which rounds a single time and gives the
        // nearest double.
        if (m.overflow) nearest = decimal_to_double(without_underscores(body));
        return signed_result(sign, m, s, nearest);
    }

    // Base 60: [1-9][0-9_]*(:[0-5]?[0-9])+
    const size_t colon = body.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view head = body.substr(0, colon);
    if (!all_of(head, [](char c) { return c == '_' || is_digit(c); })) return std::nullopt;
    std::vector<unsigned> parts;
    size_t pos = colon;
    while (pos < body.size()) {
        if (body[pos] != ':') return std::nullopt;
        size_t end = body.find(':', pos + 1);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view part = body.substr(pos + 1, end - pos - 1);
        // Each part after the first is one digit, or two with the first at most 5. 1:75 and a
        // trailing colon, which leaves an empty part, make the whole scalar text.
        if (part.size() == 1 && is_digit(part[0]))
            parts.push_back(static_cast<unsigned>(part[0] - '0'));
        else if (part.size() == 2 && part[0] >= '0' && part[0] <= '5' && is_digit(part[1]))
            parts.push_back(static_cast<unsigned>((part[0] - '0') * 10 + (part[1] - '0')));
        else
            return std::nullopt;
        pos = end;
    }
    // Continues from the head in base 60: 1:30:45 goes 1, then 1*60 + 30 = 90, then 90*60 + 45 =
    // 5445.
    Magnitude m = in_base(head, 10);
    for (unsigned part : parts) m.push(60, part);
    return signed_result(sign, m, s);
}

// [-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)?  or  \.[0-9_]+([eE][-+][0-9]+)?
bool is_plain_float(std::string_view s) {
    size_t i = 0;
    bool leading_dot = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (i < s.size() && s[i] == '.') {
        if (i != 0) return false;  // a sign never precedes a leading dot
        leading_dot = true;
    } else {
        if (i >= s.size() || !is_digit(s[i])) return false;
        while (i < s.size() && (is_digit(s[i]) || s[i] == '_')) ++i;
        if (i >= s.size() || s[i] != '.') return false;
    }
    ++i;  // the dot
    const size_t fraction_start = i;
    while (i < s.size() && (is_digit(s[i]) || s[i] == '_')) ++i;
    // "5." is a float but a lone "." is not.
    if (leading_dot && i == fraction_start) return false;
    if (i == s.size()) return true;
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    // The exponent needs a sign, as in YAML 1.1: 1.5e+3 is 1500, but 1.5e3 stays text.
    if (i >= s.size() || (s[i] != '-' && s[i] != '+')) return false;
    ++i;
    if (i >= s.size()) return false;
    return all_of(s.substr(i), is_digit);
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
bool is_base60_float(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (i >= s.size() || !is_digit(s[i])) return false;
    while (i < s.size() && (is_digit(s[i]) || s[i] == '_')) ++i;
    int parts = 0;
    while (i < s.size() && s[i] == ':') {
        ++i;
        size_t n = 0;
        while (i + n < s.size() && is_digit(s[i + n])) ++n;
        // Checks each part after a colon: one or two digits, at most 59.
        if (n == 0 || n > 2 || (n == 2 && s[i] > '5')) return false;
        i += n;
        ++parts;
    }
    // A dot has to follow the last part. Without one, 1:30 is an integer and belongs to
    // resolve_int, while 1:30.5 is a float.
    if (parts == 0 || i >= s.size() || s[i] != '.') return false;
    return all_of(s.substr(i + 1), [](char c) { return c == '_' || is_digit(c); });
}

// Python's float() of a decimal text; nullopt where it would raise.
std::optional<double> python_float(const std::string& t) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        // Refuses an exponent mark with no digits, such as "1e" or "1e+".
        if (i >= t.size()) return std::nullopt;
        while (i < t.size() && is_digit(t[i])) ++i;
    }
    if (i != t.size()) return std::nullopt;
    return decimal_to_double(t);
}

// PyYAML's float construction of a text its resolver (or a !!float tag) gave.
std::optional<double> construct_float(std::string_view s) {
    std::string v = without_underscores(s);
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The sign is taken off first and applied to the finished result, so -1:30.5 gives -(1*60 +
    // 30.5) = -90.5 and not -60 + 30.5.
    double sign = 1;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        if (v[0] == '-') sign = -1;
        v.erase(0, 1);
    }
    if (v == ".inf") return sign * std::numeric_limits<double>::infinity();
    if (v == ".nan") return std::numeric_limits<double>::quiet_NaN();
    if (v.find(':') != std::string::npos) {
        std::vector<double> parts;
        std::stringstream in(v);
        std::string part;
        while (std::getline(in, part, ':')) {
            auto d = python_float(part);
            if (!d) return std::nullopt;
            parts.push_back(*d);
        }
        double total = 0;
        for (double p : parts) total = total * 60 + p;
        return sign * total;
    }
    auto d = python_float(v);
    if (!d) return std::nullopt;
    return sign * *d;
}

std::optional<ConfigValue> resolve_float(std::string_view s) {
    const bool special = s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF" ||
                         s == "-.inf" || s == "-.Inf" || s == "-.INF" || s == ".nan" || s == ".NaN" || s == ".NAN";
    if (!special && !is_plain_float(s) && !is_base60_float(s)) return std::nullopt;
    // A form the resolver accepts but float() refuses ("._") stays text.
    auto d = construct_float(s);
    if (!d) return std::nullopt;
    return ConfigValue::from_source(*d, std::string(s));
}

bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// The match is exact in its casing: "tRue" stays text, as do the single letters y and n.
std::optional<bool> bool_text(std::string_view s) {
    for (std::string_view t : {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})
        if (s == t) return true;
    for (std::string_view f : {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})
        if (s == f) return false;
    return std::nullopt;
}

}  // namespace

ConfigValue resolve_yaml_scalar(std::string_view s) {
    if (is_null_text(s)) return ConfigValue();
    if (auto b = bool_text(s)) return ConfigValue::from_source(*b, std::string(s));
    if (s.empty()) return ConfigValue();
    const char first = s[0];
    // A number can start only with one of these characters, so ordinary words skip both number
    // parsers. The dot also lets .inf and .nan through.
    if (first == '-' || first == '+' || first == '.' || is_digit(first)) {
        if (auto f = resolve_float(s)) return *f;
        if (auto i = resolve_int(s)) return *i;
    }
    return ConfigValue(std::string(s));
}

// ------------------------------------------------------------------ YAML documents

namespace {

std::string at(const YAML::Mark& mark) {
    // yaml-cpp counts lines and columns from zero and people count from one, hence the + 1.
    if (mark.is_null()) return {};
    return " (line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ")";
}

ConfigValue construct_scalar(const YAML::Mark& mark, const std::string& tag, const std::string& text) {
    // yaml-cpp passes "?" for a plain scalar without a tag and "!" for a quoted one. So 30 becomes
    // an integer and "30" stays text. An explicit tag has to fit its text or the document is
    // refused.
    if (tag == "?") return resolve_yaml_scalar(text);
    if (tag == "!" || tag == kCoreTag + "str") return ConfigValue(text);
    if (tag == kCoreTag + "int") {
        if (auto i = resolve_int(text)) return *i;
        // At most 64 bytes of the text go into the message, so a huge scalar does not make a huge
        // error.
        throw YamlError("invalid int value: " + text.substr(0, 64) + at(mark));
    }
    if (tag == kCoreTag + "float") {
        if (auto f = construct_float(text)) return ConfigValue::from_source(*f, text);
        // !!float also takes integer forms that float() refuses: 0x10 becomes 16.0. The result is
        // a Float whatever the spelling, which is kept.
        if (auto i = resolve_int(text))
            return ConfigValue::from_source(i->is_int() ? static_cast<double>(i->as_int()) : i->as_float(), text);
        throw YamlError("invalid float value: " + text.substr(0, 64) + at(mark));
    }
    if (tag == kCoreTag + "bool") {
        if (auto b = bool_text(text)) return ConfigValue::from_source(*b, text);
        throw YamlError("invalid bool value: " + text.substr(0, 64) + at(mark));
    }
    if (tag == kCoreTag + "null") {
        if (is_null_text(text)) return ConfigValue();
        throw YamlError("invalid null value: " + text.substr(0, 64) + at(mark));
    }
    throw YamlError("could not determine a constructor for the tag '" + tag + "'" + at(mark));
}

void check_collection_tag(const YAML::Mark& mark, const std::string& tag, const char* expected) {
    if (!tag.empty() && tag != "?" && tag != "!" && tag != kCoreTag + expected)
        throw YamlError("could not determine a constructor for the tag '" + tag + "'" + at(mark));
}

// Identity of a map key for the duplicate check: the same rule as ==.
struct KeyHash {
    size_t operator()(const ConfigValue& k) const {
        const size_t kind = static_cast<size_t>(k.type()) * 0x9e3779b97f4a7c15ULL;
        switch (k.type()) {
            case ConfigValue::Type::Bool:
                return kind ^ std::hash<bool>()(k.as_bool());
            case ConfigValue::Type::Int:
                return kind ^ std::hash<int64_t>()(k.as_int());
            case ConfigValue::Type::Float:
                return kind ^ std::hash<double>()(k.as_float());
            case ConfigValue::Type::String:
                return kind ^ std::hash<std::string>()(k.as_string());
            default:
                return kind;
        }
    }
};

// Builds the tree from the parser's events with an explicit stack, so neither
// building nor aliases recurse; aliases are copied within a node budget.
class TreeBuilder final : public YAML::EventHandler {
public:
    std::optional<ConfigValue> root;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { finish(mark, ConfigValue(), anchor, 1); }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        // An anchor is recorded only when its node is finished, so an alias inside its own
        // collection is not found here.
        auto it = anchors_.find(anchor);
        if (it == anchors_.end())
            throw YamlError("found an alias of a node that is not complete (a recursive alias)" + at(mark));
        // Counted and checked before the copy is made. The count is the expanded size: a list of
        // 10 scalars is 11 nodes, and a list of ten aliases to it is 1 + 110 = 111, so nested
        // aliases add up at their full size.
        alias_nodes_ += it->second.nodes;
        if (alias_nodes_ > kMaxYamlAliasNodes)
            throw YamlError("aliases expand to more than " + std::to_string(kMaxYamlAliasNodes) + " nodes" + at(mark));
        // The anchored value is copied and then gets the path of the alias. Nodes inside a copied
        // collection keep the paths they had at the anchor.
        finish(mark, it->second.value, 0, it->second.nodes);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        finish(mark, construct_scalar(mark, tag, value), anchor, 1);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        check_collection_tag(mark, tag, "seq");
        open(mark, anchor, ConfigValue::list());
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        check_collection_tag(mark, tag, "map");
        open(mark, anchor, ConfigValue::map());
    }
    void OnMapEnd() override { close(); }

private:
    // One open collection. nodes starts at 1 for the collection itself and grows with its
    // children.
    struct Frame {
        YAML::Mark mark;
        YAML::anchor_t anchor = 0;
        ConfigValue value;
        std::string path;  // where the collection stands in the document
        size_t nodes = 1;
        // Set after a key has arrived and before its value does; this is how finish() tells keys
        // from values.
        std::optional<ConfigValue> pending_key;
        // Stores positions and not pointers, since the entries move in memory when the vector
        // grows.
        std::unordered_multimap<size_t, size_t> index;  // hash of a map key -> entry position
    };
    struct Anchored {
        ConfigValue value;
        size_t nodes = 1;
    };

    // The tree is built without recursion, but copying, comparing and printing
    // it recurse: a deeper document is refused.
    void open(const YAML::Mark& mark, YAML::anchor_t anchor, ConfigValue collection) {
        // Tested before the push, so 200 collections may be open at once and the next one is
        // refused.
        if (stack_.size() >= kMaxDepth) throw YamlError("document nested too deeply" + at(mark));
        stack_.push_back(Frame{mark, anchor, std::move(collection), next_path()});
    }

    void close() {
        // The frame leaves the stack before finish() runs, because finish() attaches the value to
        // whatever frame is on top; otherwise the collection would be added to itself.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (frame.pending_key) throw YamlError("mapping key without a value" + at(frame.mark));
        finish(frame.mark, std::move(frame.value), frame.anchor, frame.nodes);
    }

    // Where the next node stands, for warnings about it: empty for the root and for map keys.
    std::string next_path() const {
        if (stack_.empty()) return {};
        const Frame& parent = stack_.back();
        if (parent.value.is_list()) return parent.path + "[" + std::to_string(parent.value.size()) + "]";
        if (!parent.pending_key) return {};
        const std::string step = py_str(*parent.pending_key);
        return parent.path.empty() ? step : parent.path + "." + step;
    }

    void finish(const YAML::Mark& mark, ConfigValue value, YAML::anchor_t anchor, size_t nodes) {
        if (std::string path = next_path(); !path.empty()) value.set_key(std::move(path));
        // Recorded after the path is set and before the value is moved into its parent, which
        // would leave nothing to copy.
        if (anchor != 0) anchors_[anchor] = Anchored{value, nodes};
        if (stack_.empty()) {
            if (!root) root = std::move(value);
            return;
        }
        Frame& parent = stack_.back();
        parent.nodes += nodes;
        if (parent.value.is_list()) {
            parent.value.as_list().push_back(std::move(value));
            return;
        }
        if (!parent.pending_key) {
            // Keys are limited to scalars, as a Python dict refuses lists and dicts; KeyHash
            // relies on this.
            if (!value.is_scalar()) throw YamlError("found unhashable key" + at(mark));
            parent.pending_key = std::move(value);
            return;
        }
        auto& entries = parent.value.as_map();
        ConfigValue key = std::move(*parent.pending_key);
        // Moving out of an optional does not empty it. Without the reset the next key would be
        // taken for another value.
        parent.pending_key.reset();
        // A repeated key replaces the value where the key first stood.
        const size_t hash = KeyHash()(key);
        // Equal hashes only pick candidates; == decides whether the key is really a repeat.
        auto [first, last] = parent.index.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (entries[it->second].first == key) {
                entries[it->second].second = std::move(value);
                return;
            }
        }
        // The size is read before the entry is appended, so it is the position the new entry will
        // have.
        parent.index.emplace(hash, entries.size());
        entries.emplace_back(std::move(key), std::move(value));
    }

    static constexpr size_t kMaxDepth = 200;

    std::vector<Frame> stack_;
    std::unordered_map<YAML::anchor_t, Anchored> anchors_;
    size_t alias_nodes_ = 0;
};

}  // namespace

ConfigValue parse_yaml(const std::string& text) {
    try {
        std::istringstream in(text);
        YAML::Parser parser(in);
        TreeBuilder builder;
        // Only the first document of a stream is read. Text with no document in it gives a null
        // value, not an error.
        if (!parser.HandleNextDocument(builder) || !builder.root) return ConfigValue();
        return std::move(*builder.root);
    } catch (const YAML::Exception& e) {
        throw YamlError(e.what());
    }
}

ConfigValue load_yaml_file(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // With an error code this call does not throw. A status that cannot be read, for instance for
    // lack of permission on a parent folder, counts as not existing and gets the first message.
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) throw std::runtime_error("[Errno 2] No such file or directory: '" + path.string() + "'");
    // A folder opens as a stream that reads nothing: it would pass for an empty file.
    if (fs::is_directory(status)) throw std::runtime_error("[Errno 21] Is a directory: '" + path.string() + "'");
    // Pipes and devices are refused before opening, since reading one could block or never end.
    if (!fs::is_regular_file(status)) throw std::runtime_error("不是普通文件: '" + path.string() + "'");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("无法打开文件: '" + path.string() + "'");
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("无法读取文件: " + path.string());
    std::string text = buffer.str();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoded text serves only as a check; the parser gets the original bytes. decode()
    // returns a proxy that does its work when converted to QString, so hasError() has to be asked
    // after this line.
    QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (utf8.hasError()) throw std::runtime_error("'utf-8' codec can't decode file: " + path.string());
    return parse_yaml(text);
}
