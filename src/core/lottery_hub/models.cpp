/*
 * Turns a draw's numbers, given as text, a C string, a double, a bool, a list or a QVariant, into
 * a vector of ints, and converts LotteryData to and from a QVariantMap. Scalars become text and go
 * through parse_text, while lists are converted item by item through convert_item, so 12 alone
 * gives {1, 2} but 12 inside a list gives {12}. Input that cannot be read is dropped rather than
 * reported; the one error thrown here is MissingKeyError, from from_dict.
 */
#include "src/core/lottery_hub/models.h"

#include "src/core/utils/py_compat.h"

#include <QChar>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

// Python's str.isspace(): Unicode separators and the C0 separators 0x1c-0x1f.
bool is_space(char32_t c) { return QChar::isSpace(c) || (c >= 0x1c && c <= 0x1f); }

// Decimal digit value of a Unicode Nd character, -1 for anything else.
int decimal_digit(char32_t c) {
    // The category is tested first, so a character that has a digit value but is not Nd is still
    // refused. Full-width digits are Nd and count: U+FF13 gives 3.
    if (QChar::category(c) != QChar::Number_DecimalDigit) return -1;
    return QChar::digitValue(c);
}

std::u32string strip(const std::u32string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// UCS-4 keeps a character outside the BMP as one element instead of a surrogate pair, so the
// per-character tests see whole code points.
std::u32string to_u32(const QString& s) {
    const QList<uint> cps = s.toUcs4();
    return std::u32string(cps.begin(), cps.end());
}

// One signed decimal number, surrounding white space allowed; nullopt when the
// text is anything else or does not fit an int.
std::optional<int> read_integer_text(const std::u32string& raw) {
    const std::u32string s = strip(raw);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
        negative = s[i] == U'-';
        ++i;
    }
    // Reached with nothing left for empty text or a lone sign; neither is a number.
    if (i == s.size()) return std::nullopt;
    long long value = 0;
    for (; i < s.size(); ++i) {
        const int d = decimal_digit(s[i]);
        if (d < 0) return std::nullopt;
        value = value * 10 + d;
        // Checked after every digit, so a long digit string can never overflow the long long. The
        // limit is one above INT_MAX because the sign is applied later: "-2147483648" passes here
        // and fits, while "2147483648" passes here and is refused by the range test below.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<int> from_wide(long long v) {
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return std::nullopt;
    return static_cast<int>(v);
}

// int(item) of one list item; nullopt where it has no integer conversion.
std::optional<int> convert_item(const QVariant& item) {
    switch (item.typeId()) {
        case QMetaType::Bool:
            return item.toBool() ? 1 : 0;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::SChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return from_wide(item.toLongLong());
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            // Compared while still unsigned; read as a signed value, a number above the signed
            // 64-bit maximum could turn negative.
            const qulonglong v = item.toULongLong();
            if (v > static_cast<qulonglong>(std::numeric_limits<int>::max())) return std::nullopt;
            return static_cast<int>(v);
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            // Truncation drops the fraction toward zero, so 3.9 gives 3 and -3.9 gives -3. NaN
            // needs the isfinite test because both range comparisons are false for it, and casting
            // a value that does not fit an int is undefined.
            const double d = std::trunc(item.toDouble());
            if (!std::isfinite(d) || d > std::numeric_limits<int>::max() || d < std::numeric_limits<int>::min())
                return std::nullopt;
            return static_cast<int>(d);
        }
        case QMetaType::QString:
        case QMetaType::QByteArray:
            return read_integer_text(to_u32(item.toString()));
        default:
            return std::nullopt;
    }
}

// One comma anywhere switches the reading: "1,12" gives {1, 12}, while "112" gives {1, 1, 2}.
// Without a comma everything but digits is skipped, so "1 2-3" gives {1, 2, 3} and a minus sign
// has no effect.
std::vector<int> parse_text(const QString& raw) {
    std::u32string text = strip(to_u32(raw));
    if (text.empty()) return {};
    for (auto& c : text)
        if (c == U'\uFF0C') c = U',';

    std::vector<int> out;
    if (text.find(U',') != std::u32string::npos) {
        size_t start = 0;
        // start may equal the size after a trailing comma; substr then yields an empty piece,
        // which is skipped, and start moves past the end. An unreadable piece is skipped too:
        // "1,x,3" gives {1, 3}.
        while (start <= text.size()) {
            size_t end = text.find(U',', start);
            if (end == std::u32string::npos) end = text.size();
            const std::u32string piece = strip(text.substr(start, end - start));
            if (!piece.empty())
                if (auto v = read_integer_text(piece)) out.push_back(*v);
            start = end + 1;
        }
        return out;
    }
    for (char32_t c : text) {
        const int d = decimal_digit(c);
        if (d >= 0) out.push_back(d);
    }
    return out;
}

}  // namespace

std::vector<int> parse_lottery_numbers(std::nullopt_t) { return {}; }

std::vector<int> parse_lottery_numbers(const QString& raw_numbers) { return parse_text(raw_numbers); }

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and beats the conversion to QString.
std::vector<int> parse_lottery_numbers(const char* raw_numbers) {
    if (!raw_numbers) return {};
    return parse_text(QString::fromUtf8(raw_numbers));
}

std::vector<int> parse_lottery_numbers(double raw_numbers) {
    return parse_text(QString::fromStdString(py_repr_float(raw_numbers)));
}

// Neither word holds a digit or a comma, so the result is empty for both values. A bool inside a
// list differs: convert_item makes it 1 or 0.
std::vector<int> parse_lottery_numbers(bool raw_numbers) {
    return parse_text(raw_numbers ? QStringLiteral("True") : QStringLiteral("False"));
}

std::vector<int> parse_lottery_numbers(const QVariantList& raw_numbers) {
    std::vector<int> out;
    out.reserve(raw_numbers.size());
    for (const QVariant& item : raw_numbers)
        if (auto v = convert_item(item)) out.push_back(*v);
    return out;
}

// Null variants give an empty vector. Each string of a string list is read as one whole number, so
// {"12", "3"} gives {12, 3}. Other types, integers included, are read as text: 123 gives {1, 2,
// 3}.
std::vector<int> parse_lottery_numbers(const QVariant& raw_numbers) {
    switch (raw_numbers.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            return {};
        case QMetaType::QVariantList:
            return parse_lottery_numbers(raw_numbers.toList());
        case QMetaType::QStringList: {
            QVariantList items;
            for (const QString& s : raw_numbers.toStringList()) items.append(s);
            return parse_lottery_numbers(items);
        }
        case QMetaType::Bool:
            return parse_lottery_numbers(raw_numbers.toBool());
        case QMetaType::Double:
        case QMetaType::Float:
            return parse_lottery_numbers(raw_numbers.toDouble());
        default:
            return parse_text(raw_numbers.toString());
    }
}

std::vector<int> LotteryData::get_numbers_list() const { return parse_lottery_numbers(numbers); }

// The four text fields must be present as keys, and the first one absent throws MissingKeyError
// before any record is returned. The optional fields stay unset when their key is absent or holds
// null.
LotteryData LotteryData::from_dict(const QVariantMap& data) {
    auto required = [&](const char* key) {
        const auto it = data.constFind(QLatin1String(key));
        if (it == data.constEnd()) throw MissingKeyError(QLatin1String(key));
        return it->toString();
    };
    LotteryData record;
    record.game_code = required("game_code");
    record.period = required("period");
    record.numbers = required("numbers");
    record.open_time = required("open_time");

    const QVariant id = data.value(QStringLiteral("id"));
    if (id.isValid() && !id.isNull()) record.id = id.toLongLong();
    const QVariant created = data.value(QStringLiteral("created_at"));
    if (created.isValid() && !created.isNull()) record.created_at = created.toString();
    return record;
}

QVariantMap LotteryData::to_dict() const {
    QVariantMap out;
    out.insert(QStringLiteral("game_code"), game_code);
    out.insert(QStringLiteral("period"), period);
    out.insert(QStringLiteral("numbers"), numbers);
    out.insert(QStringLiteral("open_time"), open_time);
    // An unset optional is written as a null value rather than left out, so the map always has all
    // six keys, and from_dict reads the null back as unset.
    out.insert(QStringLiteral("id"), id ? QVariant(*id) : QVariant::fromValue(nullptr));
    out.insert(QStringLiteral("created_at"), created_at ? QVariant(*created_at) : QVariant::fromValue(nullptr));
    return out;
}
