/*
 * Turns C++ and Qt values into SQLite storage values, reads them back, and looks up and prints
 * statement parameters and result rows. Constructors and from_qvariant settle the kind once; the
 * conversions then branch on kind(), which is the index of the held variant alternative, so DbKind
 * and Storage must list their kinds in the same order. Parameter sets and rows are searched front
 * to back by name, and what they return points into their own storage. The repr functions build on
 * each other, from value to parameter set.
 */
#include "src/infrastructure/database/db_value.h"

#include "src/core/utils/py_compat.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

std::string two_digits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// "HH:MM:SS", plus six digits of microseconds when there are any.
std::string iso_time(const QTime& t) {
    std::string out = t.toString(QStringLiteral("HH:mm:ss")).toStdString();
    // QTime stops at milliseconds, so the last three digits are zeros: 7 ms gives 7 * 1000 = 7000,
    // printed as ".007000".
    if (t.msec() != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%06d", t.msec() * 1000);
        out += buf;
    }
    return out;
}

// Escapes with backslashes, so it's becomes 'it\'s'. This is display text, not an SQL literal,
// where a quote is doubled. Working byte by byte is fine for UTF-8, since no byte of a multi-byte
// character equals an ASCII one.
std::string quote_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    out += '\'';
    return out;
}

// The result is a view into the caller's buffer and lives no longer than it does. The casts matter
// because isspace is undefined for the negative values a plain char can have.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

// ------------------------------------------------------------------ DbValue

DbValue::DbValue(const char* s) {
    // A null pointer leaves the variant at its first alternative, which is NULL; an empty string
    // is still Text.
    if (s) v_ = std::string(s);
}

DbValue::DbValue(const QDate& d) {
    if (d.isValid()) v_ = d.toString(Qt::ISODate).toStdString();
}

DbValue::DbValue(const QDateTime& dt) {
    if (!dt.isValid()) return;
    std::string out = dt.date().toString(Qt::ISODate).toStdString() + "T" + iso_time(dt.time());
    if (dt.timeSpec() != Qt::LocalTime) {
        int offset = dt.offsetFromUtc();
        // The sign is taken before the division, which would otherwise give negative parts. An
        // offset of -19800 s gives '-', 19800 / 3600 = 5 and 1800 / 60 = 30, so "-05:30"; UTC
        // gives "+00:00".
        char sign = offset < 0 ? '-' : '+';
        offset = std::abs(offset);
        out += sign + two_digits(offset / 3600) + ":" + two_digits((offset % 3600) / 60);
    }
    v_ = std::move(out);
}

DbValue::DbValue(const QTime& t) {
    if (t.isValid()) v_ = iso_time(t);
}

DbValue DbValue::from_qvariant(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return DbValue();
    switch (v.typeId()) {
        case QMetaType::Bool:
            return DbValue(v.toBool());
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::UShort:
            return DbValue(v.toLongLong());
        case QMetaType::ULongLong:
            // Goes through the unsigned constructor, which throws std::overflow_error above
            // 9223372036854775807 instead of wrapping to a negative number.
            return DbValue(v.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return DbValue(v.toDouble());
        case QMetaType::QString:
            return DbValue(v.toString());
        case QMetaType::QByteArray:
            return DbValue(v.toByteArray());
        case QMetaType::QDate:
            return DbValue(v.toDate());
        case QMetaType::QDateTime:
            return DbValue(v.toDateTime());
        case QMetaType::QTime:
            return DbValue(v.toTime());
        default:
            break;
    }
    // Types not listed above try integer, then real, then text. The test is on ok and not on the
    // number, so a converted 0 counts as a success.
    bool ok = false;
    if (qlonglong i = v.toLongLong(&ok); ok) return DbValue(static_cast<std::int64_t>(i));
    if (double d = v.toDouble(&ok); ok) return DbValue(d);
    return DbValue(v.toString());
}

std::int64_t DbValue::to_int(std::int64_t fallback) const {
    switch (kind()) {
        case DbKind::Integer:
            return as_int();
        case DbKind::Real: {
            double d = as_double();
            // Casting a double outside the int64 range is undefined, so the bounds sit just inside
            // it (the maximum is about 9.223e18). NaN and infinities fall back too; 1.9 becomes 1
            // and -1.9 becomes -1.
            if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return fallback;
            return static_cast<std::int64_t>(d);
        }
        case DbKind::Text: {
            std::string_view s = trim_ascii(as_text());
            // from_chars accepts a leading minus but not a plus.
            if (!s.empty() && s.front() == '+') s.remove_prefix(1);
            std::int64_t out = 0;
            auto res = std::from_chars(s.data(), s.data() + s.size(), out);
            // The whole text must be consumed: " 42 " gives 42, while "42x" and "4.5" stop early
            // and give the fallback, as does a number too large for 64 bits.
            if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return fallback;
            return out;
        }
        // NULL and blobs have no numeric reading here.
        default:
            return fallback;
    }
}

double DbValue::to_double(double fallback) const {
    switch (kind()) {
        case DbKind::Integer:
            return static_cast<double>(as_int());
        case DbKind::Real:
            return as_double();
        case DbKind::Text: {
            std::string_view s = trim_ascii(as_text());
            if (!s.empty() && s.front() == '+') s.remove_prefix(1);
            double out = 0;
            // Exponents are accepted, so "1e3" gives 1000, and parsing ignores the locale.
            auto res = std::from_chars(s.data(), s.data() + s.size(), out);
            if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return fallback;
            return out;
        }
        default:
            return fallback;
    }
}

QString DbValue::to_qstring() const {
    switch (kind()) {
        case DbKind::Null:
            return QString();
        case DbKind::Integer:
            return QString::number(as_int());
        case DbKind::Real:
            return QString::fromStdString(py_repr_float(as_double()));
        case DbKind::Text:
            return QString::fromStdString(as_text());
        case DbKind::Blob:
            // Bytes that are not valid UTF-8 turn into replacement characters, so a binary blob
            // cannot be recovered from this text.
            return QString::fromUtf8(as_blob());
    }
    return QString();
}

// from_qvariant maps each result back to the same kind; NULL travels as an invalid QVariant.
QVariant DbValue::to_qvariant() const {
    switch (kind()) {
        case DbKind::Null:
            return QVariant();
        case DbKind::Integer:
            return QVariant(static_cast<qlonglong>(as_int()));
        case DbKind::Real:
            return QVariant(as_double());
        case DbKind::Text:
            return QVariant(QString::fromStdString(as_text()));
        case DbKind::Blob:
            return QVariant(as_blob());
    }
    return QVariant();
}

std::string DbValue::repr() const {
    switch (kind()) {
        case DbKind::Null:
            return "NULL";
        case DbKind::Integer:
            return std::to_string(as_int());
        case DbKind::Real:
            return py_repr_float(as_double());
        case DbKind::Text:
            return quote_text(as_text());
        case DbKind::Blob:
            return "X'" + as_blob().toHex().toStdString() + "'";
    }
    return {};
}

const char* DbValue::kind_name() const {
    switch (kind()) {
        case DbKind::Null:
            return "null";
        case DbKind::Integer:
            return "integer";
        case DbKind::Real:
            return "real";
        case DbKind::Text:
            return "text";
        case DbKind::Blob:
            return "blob";
    }
    return "unknown";
}

// ------------------------------------------------------------------ parameters

NamedParams::NamedParams(std::initializer_list<Item> items) {
    items_.reserve(items.size());
    // Going through set() merges repeated names: a=1, b=2, a=3 ends as a=3, b=2, so the reserved
    // size is only an upper bound.
    for (const auto& [name, value] : items) set(name, value);
}

void NamedParams::set(std::string name, DbValue value) {
    for (auto& item : items_) {
        if (item.first == name) {
            item.second = std::move(value);
            return;
        }
    }
    items_.emplace_back(std::move(name), std::move(value));
}

// The pointer stays good only until a set() adds a new name, which may reallocate the vector.
const DbValue* NamedParams::find(std::string_view name) const {
    for (const auto& item : items_)
        if (item.first == name) return &item.second;
    return nullptr;
}

size_t DbParams::size() const { return is_named() ? named()->size() : positional()->size(); }

// Returns copies even for a positional set; for a named one the names are dropped and only their
// order remains.
PositionalParams DbParams::values() const {
    if (const auto* p = positional()) return *p;
    PositionalParams out;
    out.reserve(named()->size());
    for (const auto& [name, value] : *named()) out.push_back(value);
    return out;
}

std::string DbParams::kind_names() const {
    std::string out = "[";
    bool first = true;
    for (const DbValue& v : values()) {
        if (!first) out += ", ";
        first = false;
        out += "'";
        out += v.kind_name();
        out += "'";
    }
    return out + "]";
}

std::string DbParams::repr() const {
    std::string out;
    if (const auto* named_values = named()) {
        out = "{";
        bool first = true;
        for (const auto& [name, value] : *named_values) {
            if (!first) out += ", ";
            first = false;
            out += quote_text(name) + ": " + value.repr();
        }
        return out + "}";
    }
    out = "(";
    bool first = true;
    for (const DbValue& v : *positional()) {
        if (!first) out += ", ";
        first = false;
        out += v.repr();
    }
    return out + ")";
}

// ------------------------------------------------------------------ Row

const std::vector<std::string>& Row::keys() const {
    // A default-constructed row has no columns, yet a reference must be returned, so such rows
    // share one empty list that outlives them.
    static const std::vector<std::string> kNone;
    return columns_ ? columns_->names : kNone;
}

// Names and values are matched by index, so the row must hold at least as many values as names.
// The pointer belongs to the row and must not outlive it.
const DbValue* Row::find(std::string_view name) const {
    if (!columns_) return nullptr;
    const auto& names = columns_->names;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return &values_[i];
    return nullptr;
}

const DbValue& Row::operator[](std::string_view name) const {
    if (const DbValue* v = find(name)) return *v;
    throw std::out_of_range(std::string(name));
}

std::string DbValue::utf8_text(const QString& s) {
    const qsizetype n = s.size();
    const QChar* p = s.constData();
    std::string out(static_cast<size_t>(n), '\0');
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        // The first unit outside ASCII, surrogates included, drops the partial copy and has Qt
        // convert the whole string. A null QString has size 0 and so gives empty text, not NULL.
        if (c >= 0x80) return s.toStdString();
        out[static_cast<size_t>(i)] = static_cast<char>(c);
    }
    return out;
}
