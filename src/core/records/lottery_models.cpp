/*
 * Turns draw numbers from several input types into a list of ints, and converts a LotteryData
 * record to and from a QVariantMap. Text, single values and lists funnel into two readers:
 * parse_lottery_numbers_into for text, and the QVariantList overload, which converts item by item.
 * The two differ in result: "12" yields 1 and 2 as text, but 12 as a list item. Pieces that cannot
 * be read are dropped without an error, so a result can be shorter than its input.
 */
#include "src/core/records/lottery_models.h"

#include "src/core/utils/py_compat.h"

#include <QChar>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

bool is_comma(QChar c) { return c.unicode() == u',' || c.unicode() == 0xff0c; }

// An optional sign followed by one or more decimal digits, nothing else;
// nullopt when the text is anything else or does not fit an int.
std::optional<int> read_piece(QStringView piece) {
    if (piece.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (piece[0] == u'+' || piece[0] == u'-') {
        negative = piece[0] == u'-';
        ++i;
    }
    if (i == piece.size()) return std::nullopt;
    int64_t value = 0;
    while (i < piece.size()) {
        const int d = py_decimal_digit(next_code_point(piece, i));
        if (d < 0) return std::nullopt;
        value = value * 10 + d;
        // The bound is one above the int maximum so that -2147483648 gets through before its sign
        // is applied; the check after the loop then rejects +2147483648. Stopping here also keeps
        // a long run of digits from overflowing value.
        if (value > static_cast<int64_t>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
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
            const qulonglong v = item.toULongLong();
            // Compared while still unsigned, because a value above the signed 64-bit maximum would
            // not survive the trip through from_wide.
            if (v > static_cast<qulonglong>(std::numeric_limits<int>::max())) return std::nullopt;
            return static_cast<int>(v);
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            // Cuts toward zero, so 3.9 gives 3 and -3.9 gives -3. The range test has to come
            // before the cast, since casting NaN or a double outside int's range is undefined.
            const double d = std::trunc(item.toDouble());
            if (!std::isfinite(d) || d > std::numeric_limits<int>::max() || d < std::numeric_limits<int>::min())
                return std::nullopt;
            return static_cast<int>(d);
        }
        case QMetaType::QString:
        case QMetaType::QByteArray:
            // The whole string must be one integer: " 12 " gives 12, while "1,2" and "3.0" give
            // nothing.
            return read_piece(py_strip(item.toString()));
        default:
            return std::nullopt;
    }
}

}  // namespace

std::vector<int> parse_lottery_numbers(std::nullopt_t) { return {}; }

void parse_lottery_numbers_into(QStringView text, std::vector<int>& out) {
    out.clear();
    // The stored form ("4,0,5,5,2") first: it is nearly every draw.
    if (text.size() == 9) {
        const char16_t* u = text.utf16();
        // The AND equals a comma only if all four units contain its bits, the OR only if none has
        // a further bit, so together they prove four commas.
        bool plain = (u[1] & u[3] & u[5] & u[7]) == u',' && (u[1] | u[3] | u[5] | u[7]) == u',';
        for (int k = 0; plain && k < 5; ++k) plain = u[2 * k] >= u'0' && u[2 * k] <= u'9';
        if (plain) {
            for (int k = 0; k < 5; ++k) out.push_back(u[2 * k] - u'0');
            return;
        }
    }
    const QStringView t = py_strip(text);
    if (t.isEmpty()) return;
    bool comma_form = false;
    for (QChar c : t)
        if (is_comma(c)) {
            comma_form = true;
            break;
        }
    if (comma_form) {
        qsizetype start = 0;
        // Runs one step past the last character, so that the end closes the final piece as a comma
        // would. "4,,x,12" gives 4 and 12: the empty and the unreadable piece are skipped.
        for (qsizetype i = 0; i <= t.size(); ++i) {
            if (i < t.size() && !is_comma(t[i])) continue;
            const QStringView piece = py_strip(t.mid(start, i - start));
            if (!piece.isEmpty())
                if (const auto v = read_piece(piece)) out.push_back(*v);
            start = i + 1;
        }
        return;
    }
    // Without a comma each decimal digit is a number of its own and everything else is passed
    // over, so "40552" gives 4, 0, 5, 5, 2 and "-12" gives 1, 2.
    for (qsizetype i = 0; i < t.size();) {
        const int d = py_decimal_digit(next_code_point(t, i));
        if (d >= 0) out.push_back(d);
    }
}

std::vector<int> parse_lottery_numbers(const QString& raw_numbers) {
    std::vector<int> out;
    parse_lottery_numbers_into(raw_numbers, out);
    return out;
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and outranks QString's constructor.
std::vector<int> parse_lottery_numbers(const char* raw_numbers) {
    if (!raw_numbers) return {};
    return parse_lottery_numbers(QString::fromUtf8(raw_numbers));
}

std::vector<int> parse_lottery_numbers(double raw_numbers) {
    return parse_lottery_numbers(QString::fromStdString(py_repr_float(raw_numbers)));
}

// Neither word holds a comma or a digit, so the result is empty for both values, whereas a bool
// inside a list counts as 1 or 0.
std::vector<int> parse_lottery_numbers(bool raw_numbers) {
    return parse_lottery_numbers(raw_numbers ? QStringLiteral("True") : QStringLiteral("False"));
}

std::vector<int> parse_lottery_numbers(const QVariantList& raw_numbers) {
    std::vector<int> out;
    out.reserve(raw_numbers.size());
    for (const QVariant& item : raw_numbers)
        if (auto v = convert_item(item)) out.push_back(*v);
    return out;
}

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
            // Integers arrive here too and are read as text, so 405 gives 4, 0, 5. A type with no
            // text form gives an empty string and so an empty list.
            return parse_lottery_numbers(raw_numbers.toString());
    }
}

std::vector<int> LotteryData::get_numbers_list() const { return parse_lottery_numbers(numbers); }

LotteryData LotteryData::from_dict(const QVariantMap& data) {
    auto required = [&](const char* key) {
        const auto it = data.constFind(QLatin1String(key));
        // Only absence throws: a key holding an invalid QVariant passes and becomes an empty
        // string.
        if (it == data.constEnd()) throw MissingKeyError(QLatin1String(key));
        return it->toString();
    };
    LotteryData record;
    record.game_code = required("game_code");
    record.period = required("period");
    record.numbers = required("numbers");
    record.open_time = required("open_time");

    // value() returns an invalid QVariant for an absent key, so absent and null both leave the
    // field unset.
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
    // An unset optional is written as null, so the key is present either way and from_dict reads
    // it back as unset.
    out.insert(QStringLiteral("id"), id ? QVariant(*id) : QVariant::fromValue(nullptr));
    out.insert(QStringLiteral("created_at"), created_at ? QVariant(*created_at) : QVariant::fromValue(nullptr));
    return out;
}
