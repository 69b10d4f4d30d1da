/*
 * Turns periods into sortable keys and reads the sequence number out of them. period_sort_key
 * tries plain digits first, then a signed integer in any script, and falls back to the trimmed
 * text; the comparison looks at rank, then sign, then size. Numbers of up to 18 digits live in
 * value, longer ones in magnitude, and the comparison relies on that split.
 */
#include "src/core/utils/period_order.h"

#include "src/core/utils/py_compat.h"

namespace {

// The text as a decimal integer (an optional sign, then digits of any script),
// normalised; false when it is not one. Periods are plain digits: read
// without allocating unless the number is longer than 18 digits.
bool read_integer(QStringView text, PeriodKey& key) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i >= text.size()) return false;
    int significant = 0;
    quint64 value = 0;
    QString long_digits;
    while (i < text.size()) {
        const QChar c = text[i];
        int d;
        if (c >= u'0' && c <= u'9') {
            d = c.unicode() - u'0';
            ++i;
        } else {
            d = py_decimal_digit(next_code_point(text, i));
            if (d < 0) return false;
        }
        // Skipping them makes "007" and "7" equal keys and keeps the digit count a measure of
        // size.
        if (significant == 0 && d == 0) continue;  // leading zeros do not count
        ++significant;
        if (significant <= 18) {
            value = value * 10 + static_cast<quint64>(d);
        } else {
            // The 19th significant digit switches to text. value holds the first 18 with no
            // leading zero, so printing it restores them exactly; from here on value no longer
            // grows.
            if (long_digits.isEmpty()) long_digits = QString::number(value);
            long_digits += QChar(u'0' + d);
        }
    }
    // Zero has no sign, so "-0" and "0" compare equal.
    key.sign = significant == 0 ? 0 : (negative ? -1 : 1);
    key.value = value;
    key.magnitude = long_digits;
    return true;
}

std::strong_ordering compare_text(const QString& a, const QString& b) {
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering PeriodKey::operator<=>(const PeriodKey& other) const {
    if (rank != other.rank) return rank <=> other.rank;
    if (rank == 0) return compare_text(text, other.text);
    if (sign != other.sign) return sign <=> other.sign;
    // Same sign: compare magnitudes (reversed below zero).
    std::strong_ordering by_size = std::strong_ordering::equal;
    if (magnitude.isEmpty() && other.magnitude.isEmpty()) {
        by_size = value <=> other.value;
    } else if (magnitude.isEmpty() || other.magnitude.isEmpty()) {
        // An empty magnitude means at most 18 digits, so the number that has one is the larger.
        by_size = magnitude.isEmpty() ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
        // Without leading zeros the longer number is larger, and at equal length text order is
        // numeric order.
        by_size = magnitude.size() <=> other.magnitude.size();
        if (by_size == 0) by_size = compare_text(magnitude, other.magnitude);
    }
    // Below zero the larger magnitude comes first: for -5 and -3 by_size is greater, and the swap
    // makes it less.
    return sign < 0 ? 0 <=> by_size : by_size;
}

PeriodKey period_sort_key(const QString& period) {
    PeriodKey key;
    // The stored form, a few plain digits: the number straight away.
    if (!period.isEmpty() && period.size() <= 18) {
        quint64 value = 0;
        bool plain = true;
        for (QChar c : period) {
            if (c < u'0' || c > u'9') {
                plain = false;
                break;
            }
            value = value * 10 + static_cast<quint64>(c.unicode() - u'0');
        }
        // Gives the same key as read_integer would, without stripping or decoding; 18 digits
        // cannot overflow value.
        if (plain) {
            key.rank = 1;
            key.sign = value == 0 ? 0 : 1;
            key.value = value;
            return key;
        }
    }
    const QStringView text = py_strip(period);
    if (text.isEmpty()) return key;
    // read_integer writes to key on success alone, so after a failure the key still has its
    // default rank 0.
    if (read_integer(text, key)) {
        key.rank = 1;
        return key;
    }
    key.text = text.toString();
    return key;
}

bool is_period_newer(const QString& current, const QString& baseline) {
    return period_sort_key(current) > period_sort_key(baseline);
}

qint64 parse_period_sequence(const QString& period) {
    auto all_digits = [](QStringView s) {
        if (s.isEmpty()) return false;
        for (QChar c : s)
            if (c < u'0' || c > u'9') return false;
        return true;
    };
    // "20240131001" gives 1. The first eight digits are not checked as a calendar date.
    if (period.size() >= 11 && all_digits(QStringView(period).left(8)) && all_digits(QStringView(period).mid(8))) {
        bool ok = false;
        const qint64 v = QStringView(period).mid(8).toLongLong(&ok);
        if (ok) return v;
    }
    // Also accepts surrounding blanks, a sign and single underscores between digits.
    if (const std::optional<int64_t> whole = py_int(ConfigValue(period.toStdString()))) return *whole;
    // Collects the digits wherever they stand: "A12-3" gives 123.
    qint64 value = 0;
    bool any = false;
    for (QChar c : period) {
        if (c >= u'0' && c <= u'9') {
            value = value * 10 + (c.unicode() - u'0');
            any = true;
        }
    }
    return any ? value : 0;
}
