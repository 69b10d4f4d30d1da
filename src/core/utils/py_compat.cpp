/*
 * Reproduces Python's way of printing, converting and classifying values for QVariant and
 * ConfigValue data, along with helpers that read text by code point. py_str and the ConfigValue
 * py_repr call each other: py_repr handles strings, lists and maps and passes other scalars to
 * py_str, while py_str returns strings bare and passes containers back. A string is therefore bare
 * on its own but quoted inside a list.
 */
#include "src/core/utils/py_compat.h"

#include <QChar>

#include <charconv>
#include <cmath>
#include <cstdio>

std::string py_repr_float(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // Handled apart because -0.0 equals 0, so the sign has to come from the sign bit.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    // Shortest round-trip digits, then Python's layout: fixed between 1e-4 and 1e16.
    char buf[64];
    // Without a precision to_chars writes the fewest digits that read back as the same double:
    // 12.5 becomes "1.25e+01", which is split below into the digits 125 and the exponent 1.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    size_t e = sci.find('e');
    std::string mant = sci.substr(0, e);
    int exp = std::stoi(sci.substr(e + 1));
    bool neg = mant[0] == '-';
    if (neg) mant = mant.substr(1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out;
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        char eb[16];
        // The exponent has a sign and at least two digits, as in 1e-05 and 1e+16.
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp >= 0) {
        // All digits lie before the point: 100.0 has the digit 1 and exponent 2, so two zeros and
        // ".0" follow.
        if (static_cast<int>(digits.size()) <= exp + 1) {
            out = digits + std::string(exp + 1 - digits.size(), '0') + ".0";
        } else {
            // The point falls inside the digits: 125 with exponent 1 gives 12.5.
            out = digits.substr(0, exp + 1);
            out += '.';
            out.append(digits, exp + 1, std::string::npos);
        }
    } else {
        out = "0.";
        // The exponent counts the place of the first digit: 0.00025 has exponent -4, so three
        // zeros go between the point and 25.
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    }
    if (neg) out.insert(out.begin(), '-');
    return out;
}

namespace {
std::string quote(const std::string& s, PyQuote style = PyQuote::Repr) {
    // The Plain style escapes nothing, so a quote inside the text stays as it is.
    if (style == PyQuote::Plain) return '\'' + s + '\'';
    // Python prefers single quotes unless the text holds one and no double quote.
    bool has_single = s.find('\'') != std::string::npos;
    bool has_double = s.find('"') != std::string::npos;
    // Double quotes are chosen in the Repr style alone; a text with both kinds stays in single
    // quotes and has its single quotes escaped.
    char q = (style == PyQuote::Repr && has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        if (c == q || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (style == PyQuote::Single && (c == '\r' || c == '\t')) {
            out += c == '\r' ? "\\r" : "\\t";
            continue;
        }
        out += c;
    }
    out += q;
    return out;
}
}  // namespace

std::string py_repr(const QVariant& v, PyQuote style) {
    // Tested before the type, since an invalid variant holds no value to convert.
    if (v.isNull()) return "None";
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool() ? "True" : "False";
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Long:
            return std::to_string(v.toLongLong());
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::ULong:
            return std::to_string(v.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return py_repr_float(v.toDouble());
        case QMetaType::QString:
            return quote(v.toString().toStdString(), style);
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            std::string out = "[";
            // toList also converts a string list, so both types share this branch; the style is
            // handed down to nested items.
            const QVariantList items = v.toList();
            for (qsizetype i = 0; i < items.size(); ++i) out += (i ? ", " : "") + py_repr(items[i], style);
            return out + "]";
        }
        case QMetaType::QVariantMap: {
            std::string out = "{";
            // A QVariantMap iterates in key order, so the output is sorted by key and not by
            // insertion.
            const QVariantMap items = v.toMap();
            bool first = true;
            for (auto it = items.begin(); it != items.end(); ++it) {
                out += (first ? "" : ", ") + quote(it.key().toStdString(), style) + ": " + py_repr(it.value(), style);
                first = false;
            }
            return out + "}";
        }
        default:
            return v.toString().toStdString();
    }
}

std::string py_repr(const ConfigValue& v) {
    if (v.is_string()) return quote(v.as_string());
    if (v.is_list()) {
        std::string out = "[";
        bool first = true;
        for (const auto& item : v.as_list()) {
            if (!first) out += ", ";
            first = false;
            out += py_repr(item);
        }
        return out + "]";
    }
    if (v.is_map()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, val] : v.as_map()) {
            if (!first) out += ", ";
            first = false;
            out += py_repr(k) + ": " + py_repr(val);
        }
        return out + "}";
    }
    return py_str(v);
}

namespace {
// Python keeps integers exact: decimal digits as written; other bases as the
// whole number nearest to the value held.
std::string big_int_text(const ConfigValue& v) {
    std::string digits;
    for (char c : v.source_text())
        if (c != '_' && c != '+') digits += c;
    // The text counts as decimal when it has digits and minus signs alone, is not all zeros and
    // does not start with 0; a prefix such as 0x fails this. The second test also guarantees a
    // character for the index in the third, and an empty text fails it.
    const bool decimal = digits.find_first_not_of("-0123456789") == std::string::npos &&
                         digits.find_first_not_of("-0") != std::string::npos &&
                         digits[digits.find_first_not_of('-')] != '0';
    if (decimal) return digits;
    if (!std::isfinite(v.as_float())) return py_repr_float(v.as_float());
    // The largest double has 309 digits before the point, so the buffer holds any finite value
    // with its sign.
    char buf[400];
    // Fixed notation with no decimals writes the whole number out without an exponent.
    auto res = std::to_chars(buf, buf + sizeof buf, v.as_float(), std::chars_format::fixed, 0);
    return std::string(buf, res.ptr);
}
}  // namespace

std::string py_str(const ConfigValue& v) {
    switch (v.type()) {
        case ConfigValue::Type::Null:
            return "None";
        case ConfigValue::Type::Bool:
            return v.as_bool() ? "True" : "False";
        case ConfigValue::Type::Int:
            return std::to_string(v.as_int());
        case ConfigValue::Type::Float:
            return v.is_big_int() ? big_int_text(v) : py_repr_float(v.as_float());
        case ConfigValue::Type::String:
            return v.as_string();
        default:
            return py_repr(v);
    }
}

// Strings and containers count as true when not empty, so the text "0" is true. NaN is true as
// well, because it differs from 0.0.
bool py_truthy(const ConfigValue& v) {
    switch (v.type()) {
        case ConfigValue::Type::Null:
            return false;
        case ConfigValue::Type::Bool:
            return v.as_bool();
        case ConfigValue::Type::Int:
            return v.as_int() != 0;
        case ConfigValue::Type::Float:
            return v.as_float() != 0.0;
        case ConfigValue::Type::String:
            return !v.as_string().empty();
        default:
            return v.size() != 0;
    }
}

// Gives no value where Python's int() would raise for null, a container or unreadable text, and
// also where the number does not fit 64 bits.
std::optional<int64_t> py_int(const ConfigValue& v) {
    switch (v.type()) {
        case ConfigValue::Type::Bool:
            return v.as_bool() ? 1 : 0;
        case ConfigValue::Type::Int:
            return v.as_int();
        case ConfigValue::Type::Float: {
            double d = v.as_float();
            // Beyond 64 bits the cast would be undefined.
            const double t = std::trunc(d);
            // The lower bound is -2^63, which fits and is let in; the upper one is 2^63, one past
            // the largest int64_t, and is kept out. Infinity and NaN fail the finite test. The
            // fraction is cut towards zero, so -2.7 gives -2.
            if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
            return static_cast<int64_t>(t);
        }
        case ConfigValue::Type::String: {
            std::string s = v.as_string();
            size_t a = s.find_first_not_of(" \t\n\r");
            size_t b = s.find_last_not_of(" \t\n\r");
            if (a == std::string::npos) return std::nullopt;
            s = s.substr(a, b - a + 1);
            std::string clean;
            for (size_t i = 0; i < s.size(); ++i) {
                // An underscore is dropped between two digits: "1_000" reads as 1000, while "1__0"
                // keeps its underscores and is refused below.
                if (s[i] == '_' && i > 0 && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
                    std::isdigit(static_cast<unsigned char>(s[i + 1])))
                    continue;
                clean += s[i];
            }
            int64_t out = 0;
            const char* first = clean.data();
            // from_chars reads a minus sign but not a plus sign.
            if (*first == '+') ++first;
            auto res = std::from_chars(first, clean.data() + clean.size(), out);
            // The whole text must be consumed, so "12.5" gives no value; a number outside 64 bits
            // sets ec.
            if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) return std::nullopt;
            return out;
        }
        default:
            return std::nullopt;
    }
}

bool py_isspace(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
    // Nothing between the space and 0x85 is whitespace, which settles most ASCII text quickly.
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
           c == 0x202f || c == 0x205f || c == 0x3000;
}

int py_decimal_digit(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
    // digitValue also answers for characters such as the superscript two; the category test keeps
    // out those that cannot stand in a decimal number.
    if (QChar::category(c) != QChar::Number_DecimalDigit) return -1;
    return QChar::digitValue(c);
}

// Wider than py_decimal_digit: a superscript two is a digit here, though not a decimal one.
bool py_isdigit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return QChar::digitValue(c) >= 0;
}

// Looking at single UTF-16 units is enough, since every whitespace character in py_isspace fits in
// one. The result is a view into the caller's text, which must outlive it.
QStringView py_strip(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && py_isspace(s[b].unicode())) ++b;
    while (e > b && py_isspace(s[e - 1].unicode())) --e;
    return s.mid(b, e - b);
}

// The caller must ensure i is inside the text. i moves by two for a surrogate pair and by one
// otherwise, so a loop over it always advances; a lone surrogate is returned as it is.
char32_t next_code_point(QStringView s, qsizetype& i) {
    const char16_t u = s[i].unicode();
    ++i;
    if (QChar::isHighSurrogate(u) && i < s.size() && QChar::isLowSurrogate(s[i].unicode()))
        return QChar::surrogateToUcs4(u, s[i++].unicode());
    return u;
}
