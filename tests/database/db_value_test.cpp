/*
 * Fixes how C++ and Qt values turn into SQLite's storage kinds, how they are printed in failure
 * reports and how they are read back leniently. The second half checks how a mapping is turned
 * into positional values: by the INSERT's column list where that list is recognised, otherwise in
 * the mapping's own order. Both halves are driven mainly by tables of cases, and each case carries
 * a label that names it when it fails. No database is opened; the conversions are called directly.
 */
#include "tests/database/db_test_helpers.h"

#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// An enum over bool has to end up as the integers 0 and 1, like a plain bool.
enum class Flag : bool { No = false, Yes = true };
// The values differ from the positions 0 and 1, so storing a position in place of the value would
// show.
enum class Level { Low = 3, High = 7 };

// `expected` is the raw storage, so the kind is compared along with the value: the text "12" does
// not equal the integer 12.
struct ValueCase {
    const char* label;
    DbValue value;
    DbValue::Storage expected;
};

// Single-digit month, day, hour, minute and second make missing zero padding visible.
const QDate kDate(2024, 1, 2);
const QTime kTime(3, 4, 5);

TEST(DbValue, CarriesEveryParameterKindAsOneOfSqlitesFive) {
    // Times print a fraction only when there is one, and then with six digits: 120 ms gives
    // .120000 and 7 ms gives .007000. A local date-time has no suffix, UTC has +00:00, and an
    // offset of -(5 * 3600 + 30 * 60) = -19800 seconds gives -05:30. An empty optional, an invalid
    // date and a null variant all become NULL.
    const ValueCase cases[] = {
        {"none", DbValue(nullptr), std::monostate{}},
        {"empty optional", DbValue(std::optional<int>{}), std::monostate{}},
        {"optional value", DbValue(std::optional<int>{5}), std::int64_t{5}},
        {"true", DbValue(true), std::int64_t{1}},
        {"false", DbValue(false), std::int64_t{0}},
        {"enum over bool", DbValue(Flag::Yes), std::int64_t{1}},
        {"enum", DbValue(Level::High), std::int64_t{7}},
        {"int", DbValue(42), std::int64_t{42}},
        {"unsigned", DbValue(std::uint64_t{7}), std::int64_t{7}},
        {"double", DbValue(2.5), 2.5},
        {"float", DbValue(0.5f), 0.5},
        {"text with leading zero", DbValue("0123"), std::string("0123")},
        {"text that reads as a number", DbValue(std::string("12")), std::string("12")},
        {"QString", DbValue(QStringLiteral("中文")), std::string("中文")},
        {"blob", DbValue(QByteArray("\x00\x01", 2)), QByteArray("\x00\x01", 2)},
        {"path", DbValue(std::filesystem::path("/tmp/x.db")), std::string("/tmp/x.db")},
        {"date", DbValue(kDate), std::string("2024-01-02")},
        {"local date-time", DbValue(QDateTime(kDate, kTime)), std::string("2024-01-02T03:04:05")},
        {"with milliseconds", DbValue(QDateTime(kDate, QTime(3, 4, 5, 120))),
         std::string("2024-01-02T03:04:05.120000")},
        {"UTC", DbValue(QDateTime(kDate, kTime, Qt::UTC)), std::string("2024-01-02T03:04:05+00:00")},
        {"offset", DbValue(QDateTime(kDate, kTime, QTimeZone(-(5 * 3600 + 30 * 60)))),
         std::string("2024-01-02T03:04:05-05:30")},
        {"time", DbValue(kTime), std::string("03:04:05")},
        {"time with milliseconds", DbValue(QTime(3, 4, 5, 7)), std::string("03:04:05.007000")},
        {"invalid date", DbValue(QDate()), std::monostate{}},
        {"variant null", DbValue::from_qvariant(QVariant()), std::monostate{}},
        {"variant bool", DbValue::from_qvariant(QVariant(true)), std::int64_t{1}},
        {"variant text", DbValue::from_qvariant(QVariant(QStringLiteral("7"))), std::string("7")},
        {"variant other", DbValue::from_qvariant(QVariant(QUrl("http://127.0.0.1/x"))),
         std::string("http://127.0.0.1/x")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.storage(), c.expected) << c.label;
}

TEST(DbValue, TakesATruthValueOnlyFromABool) {
    // A char or a pointer of another kind used to become INTEGER 1 through the conversion to bool.
    EXPECT_FALSE((std::is_constructible_v<DbValue, char>));
    // Checked as values at run time, so a constructor that accepts too much fails this test and
    // does not stop the build.
    EXPECT_FALSE((std::is_constructible_v<DbValue, int*>));
    EXPECT_FALSE((std::is_constructible_v<DbValue, const void*>));
    EXPECT_FALSE((std::is_constructible_v<DbValue, const QString*>));
    EXPECT_TRUE((std::is_constructible_v<DbValue, bool>));
    EXPECT_TRUE((std::is_constructible_v<DbValue, const char*>));
    // The cast selects the const char* constructor and not the one for nullptr. A null pointer
    // must become NULL there, since a std::string cannot be built from it.
    EXPECT_EQ(DbValue(static_cast<const char*>(nullptr)).kind(), DbKind::Null);
}

TEST(DbValue, RefusesAnUnsignedValueBeyondSqlitesRange) {
    // The largest 64-bit unsigned value is 2^64 - 1, while SQLite's integers end at 2^63 - 1. A
    // plain cast would quietly store -1.
    EXPECT_THROW(DbValue(std::numeric_limits<std::uint64_t>::max()), std::overflow_error);
}

TEST(DbValue, PrintsKindsAndValuesForFailureReports) {
    DbParams positional{1, "it's", nullptr, 2.5, QByteArray("\x01\xff", 2)};
    EXPECT_EQ(positional.kind_names(), "['integer', 'text', 'null', 'real', 'blob']");
    // This is text for a log and not SQL: the quote is escaped with a backslash, where SQL would
    // double it. Blobs are printed as hex, byte by byte.
    EXPECT_EQ(positional.repr(), "(1, 'it\\'s', NULL, 2.5, X'01ff')");
    DbParams named(NamedParams{{"a", 1}, {"b", "x"}});
    EXPECT_EQ(named.kind_names(), "['integer', 'text']");
    EXPECT_EQ(named.repr(), "{'a': 1, 'b': 'x'}");
}

TEST(DbValue, LenientReadsConvertWhatTheyCan) {
    EXPECT_EQ(DbValue(" 42 ").to_int(), 42);
    // The text has to be a number as a whole. The leading 4 is not taken, and the caller's
    // fallback is returned.
    EXPECT_EQ(DbValue("4x").to_int(-1), -1);
    // The fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(DbValue(3.9).to_int(), 3);
    EXPECT_EQ(DbValue(nullptr).to_int(-1), -1);
    EXPECT_DOUBLE_EQ(DbValue("2.5").to_double(), 2.5);
    // Keeps the ".0", so a real stays distinguishable from the integer 1 once it is text.
    EXPECT_EQ(DbValue(1.0).to_qstring(), QStringLiteral("1.0"));
    // A null QString also counts as empty, so isNull() is the stricter check and keeps NULL apart
    // from "".
    EXPECT_TRUE(DbValue(nullptr).to_qstring().isNull());
}

// ------------------------------------------------------------------ binding by an INSERT's column list

struct ColumnCase {
    const char* label;
    std::string sql;
    // The order of the entries matters, as several cases expect it to be kept.
    NamedParams named;
    PositionalParams expected;
};

TEST(DictToQmarkTuple, BindsByTheInsertColumnList) {
    // In the first case the columns are (b, a), so {a: 1, b: "x"} gives ("x", 1). For INSERT OR
    // IGNORE, UPDATE and a quoted table name the values keep the mapping's order, so there the
    // caller must list the keys in the order of the placeholders.
    const ColumnCase cases[] = {
        {"order of the columns, not of the mapping",
         "INSERT INTO t (b, a) VALUES (?, ?)",
         {{"a", 1}, {"b", "x"}},
         {"x", 1}},
        {"quoted names over several lines, lower case",
         "insert or replace\n  into t (\n    `a`,\n    [b],\n    \"c\"\n  )\n  values (?, ?, ?)",
         {{"c", 3}, {"b", 2}, {"a", 1}},
         {1, 2, 3}},
        {"trailing comma", "INSERT INTO t (a, b,) VALUES (?, ?)", {{"b", 2}, {"a", 1}}, {1, 2}},
        {"tight spacing", "INSERT INTO t(a,b)VALUES(?,?)", {{"b", 2}, {"a", 1}}, {1, 2}},
        {"a column listed twice", "INSERT INTO t (a, a) VALUES (?, ?)", {{"a", 5}}, {5, 5}},
        {"names of any script", "INSERT INTO 表 (列一, 列二) VALUES (?, ?)", {{"列二", 2}, {"列一", 1}}, {1, 2}},
        {"keys naming no column are ignored", "INSERT INTO t (a) VALUES (?)", {{"z", 9}, {"a", 1}}, {1}},
        {"INSERT OR IGNORE: the mapping's order",
         "INSERT OR IGNORE INTO t (a, b) VALUES (?, ?)",
         {{"b", 2}, {"a", 1}},
         {2, 1}},
        {"UPDATE: the mapping's order", "UPDATE t SET a = ? WHERE id = ?", {{"a", 1}, {"id", 2}}, {1, 2}},
        {"quoted table name: the mapping's order",
         "INSERT INTO \"t\" (b, a) VALUES (?, ?)",
         {{"a", 1}, {"b", 2}},
         {1, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(AsyncDB::_dict_to_qmark_tuple(c.sql, c.named), c.expected) << c.label;
}

TEST(DictToQmarkTuple, NamesTheFirstMissingColumn) {
    try {
        // Both b and c are missing, and only the first of them in column order is named.
        AsyncDB::_dict_to_qmark_tuple("INSERT INTO t (a, b, c) VALUES (?, ?, ?)", NamedParams{{"a", 1}});
        // Without this line the test would pass when nothing is thrown.
        FAIL() << "expected a missing-column error";
    } catch (const MissingParameterError& e) {
        EXPECT_STREQ(e.what(), "SQL参数缺失，无法绑定列: b");
    }
}

}  // namespace
