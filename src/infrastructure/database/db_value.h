#pragma once

// What crosses the database engine's boundary: one SQLite value, the parameter
// sets of a statement (positional or named) and the rows of a result.
//
// A DbValue only ever holds one of SQLite's five storage kinds. The C++ values a
// caller passes are turned into one of them when the DbValue is built: a bool
// becomes 1 or 0, dates and times their ISO 8601 text, a path its native text,
// an enum its underlying integer. Text is UTF-8.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

enum class DbKind { Null, Integer, Real, Text, Blob };

namespace db_detail {
template <class T>
concept plain_integer =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;
}  // namespace db_detail

class DbValue {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, QByteArray>;

    DbValue() = default;
    DbValue(std::nullptr_t) {}
    DbValue(std::nullopt_t) {}
    // Only a real bool: a char, or a pointer of a kind not listed here, would
    // otherwise turn into 1 through the conversion to bool.
    template <std::same_as<bool> B>
    DbValue(B b) : v_(std::int64_t{b ? 1 : 0}) {}
    template <db_detail::plain_integer T>
    DbValue(T v) : v_(checked_int(v)) {}
    template <std::floating_point T>
    DbValue(T v) : v_(static_cast<double>(v)) {}
    DbValue(std::string s) : v_(std::move(s)) {}
    DbValue(std::string_view s) : v_(std::string(s)) {}
    DbValue(const char* s);  // nullptr is NULL
    DbValue(const QString& s) : v_(utf8_text(s)) {}
    DbValue(QByteArray blob) : v_(std::move(blob)) {}
    DbValue(const std::filesystem::path& p) : v_(p.string()) {}
    // ISO 8601 texts; an invalid date or time is NULL.
    DbValue(const QDate& d);
    DbValue(const QDateTime& dt);  // "YYYY-MM-DDTHH:MM:SS[.ffffff][+HH:MM]", offset only when not local time
    DbValue(const QTime& t);       // "HH:MM:SS[.ffffff]"
    template <class E>
    requires std::is_enum_v<E> DbValue(E e) : DbValue(static_cast<std::underlying_type_t<E>>(e)) {}
    template <class T>
    DbValue(const std::optional<T>& o) : DbValue() {
        if (o) *this = DbValue(*o);
    }

    // Any other value: null, numbers, text and dates by kind, else its text form.
    static DbValue from_qvariant(const QVariant& v);

    DbKind kind() const { return static_cast<DbKind>(v_.index()); }
    bool is_null() const { return kind() == DbKind::Null; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&v_);
    }
    // Strict reads: std::bad_variant_access when the value is of another kind.
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    double as_double() const { return std::get<double>(v_); }
    const std::string& as_text() const { return std::get<std::string>(v_); }
    const QByteArray& as_blob() const { return std::get<QByteArray>(v_); }

    // Lenient reads for records: integers, reals (truncated) and numeric texts.
    std::int64_t to_int(std::int64_t fallback = 0) const;
    double to_double(double fallback = 0.0) const;
    // Text as is, numbers in decimal, NULL as a null QString, a blob as UTF-8.
    QString to_qstring() const;
    QVariant to_qvariant() const;

    // For failure reports: 'text', 12, 1.5, NULL, X'00ff'.
    std::string repr() const;
    // "null", "integer", "real", "text" or "blob".
    const char* kind_name() const;

    const Storage& storage() const { return v_; }
    bool operator==(const DbValue& other) const = default;

private:
    // A text as UTF-8; plain ASCII (periods, numbers) without a buffer in between.
    static std::string utf8_text(const QString& s);
    template <class T>
    static std::int64_t checked_int(T v) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (v > static_cast<T>(std::numeric_limits<std::int64_t>::max()))
                throw std::overflow_error("integer too large for an SQLite INTEGER: " + std::to_string(v));
        }
        return static_cast<std::int64_t>(v);
    }

    Storage v_;
};

using PositionalParams = std::vector<DbValue>;

// Name -> value in insertion order (a later value for the same name replaces the
// earlier one in place). Names are written without the ':' of the placeholder.
class NamedParams {
public:
    using Item = std::pair<std::string, DbValue>;

    NamedParams() = default;
    NamedParams(std::initializer_list<Item> items);

    void set(std::string name, DbValue value);
    const DbValue* find(std::string_view name) const;
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    std::vector<Item>::const_iterator begin() const { return items_.begin(); }
    std::vector<Item>::const_iterator end() const { return items_.end(); }
    bool operator==(const NamedParams&) const = default;

private:
    std::vector<Item> items_;
};

// The parameters of one statement: positional values for "?" placeholders, or
// named values. The default is the empty positional set.
class DbParams {
public:
    DbParams() = default;
    DbParams(PositionalParams values) : v_(std::move(values)) {}
    DbParams(NamedParams named) : v_(std::move(named)) {}
    DbParams(std::initializer_list<DbValue> values) : v_(PositionalParams(values)) {}

    bool is_named() const { return v_.index() == 1; }
    const PositionalParams* positional() const { return std::get_if<PositionalParams>(&v_); }
    const NamedParams* named() const { return std::get_if<NamedParams>(&v_); }
    size_t size() const;
    // The values in order (a named set: in its insertion order).
    PositionalParams values() const;

    // ['text', 'integer'] and ('a', 1) / {'name': 'a', 'n': 1}, for failure reports.
    std::string kind_names() const;
    std::string repr() const;

    bool operator==(const DbParams&) const = default;

private:
    std::variant<PositionalParams, NamedParams> v_;
};

// Column names of one result, each name once: where two columns share a name,
// the first one gives the row its value.
struct RowColumns {
    std::vector<std::string> names;
    std::vector<int> source;  // the statement's column index for each name
};

// One result row as a mapping from column name to value, in column order.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const RowColumns> columns, std::vector<DbValue> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    const std::vector<std::string>& keys() const;
    const std::string& name(size_t i) const { return keys()[i]; }
    const DbValue& value(size_t i) const { return values_[i]; }
    const std::vector<DbValue>& values() const { return values_; }

    bool contains(std::string_view name) const { return find(name) != nullptr; }
    const DbValue* find(std::string_view name) const;
    // std::out_of_range naming the column when there is none of that name.
    const DbValue& operator[](std::string_view name) const;

    bool operator==(const Row& other) const { return keys() == other.keys() && values_ == other.values_; }

private:
    std::shared_ptr<const RowColumns> columns_;
    std::vector<DbValue> values_;
};
