/*
 * Feeds small YAML texts through parse_yaml and load_yaml_file and compares the resulting
 * ConfigValue trees with hand-written expectations, then checks the Python-style text helpers and
 * the log escaping. The larger tests are tables: a row holds an input and its expected result, and
 * one loop runs the rows, so a new case is a new row. Single values go through scalar(), which
 * wraps a text as a one-key document; setting reads go through read_setting(), which picks the
 * reader call while a LogCapture collects the warnings. The last YAML test takes huge, deep or
 * self-referencing documents, which must either load to a checked value or be refused with a
 * YamlError.
 */
#include "src/core/utils/config_value.h"
#include "src/core/utils/log_escape.h"
#include "src/core/utils/py_compat.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {
// Parses the text as the value of a one-key mapping, so a scalar takes the same path as one in a
// real document. The text is pasted in unquoted, so quotes, tags and brackets inside it keep their
// YAML meaning. The value is returned by copy because doc ends with this function.
ConfigValue scalar(const std::string& text) {
    ConfigValue doc = parse_yaml("v: " + text + "\n");
    return *doc.find("v");
}
}  // namespace

// Resolution depends on the exact spelling. 010 is octal and gives 8, 1:30 is base 60 and gives
// 1*60+30 = 90, and an underscore between digits is dropped. 1.0e+3 is a float, but 1e3 has
// neither the dot nor the signed exponent and stays text. Quotes or a !!str tag keep a value text
// whatever it looks like.
TEST(Yaml, ScalarsFollowTheYaml11Rules) {
    struct Case {
        const char* text;
        ConfigValue expected;
    } cases[] = {
        {"yes", true},
        {"No", false},
        {"ON", true},
        {"off", false},
        {"True", true},
        {"FALSE", false},
        {"y", "y"},
        {"n", "n"},
        {"~", nullptr},
        {"null", nullptr},
        {"", nullptr},
        {"Null", nullptr},
        {"'yes'", "yes"},
        {"\"false\"", "false"},
        {"42", 42},
        {"-7", -7},
        {"0x1F", 31},
        {"010", 8},
        {"1_000", 1000},
        {"0b101", 5},
        {"1:30", 90},
        {"1.5", 1.5},
        {"1.0e+3", 1000.0},
        {"1e3", "1e3"},
        {".5", 0.5},
        {"INFO", "INFO"},
        {"0 * * * * *", "0 * * * * *"},
        {"!!str 10", "10"},
        {"!!float 3", 3.0},
        {"以太坊分分彩", "以太坊分分彩"},
    };
    for (const auto& c : cases) EXPECT_EQ(scalar(c.text), c.expected) << c.text;
    EXPECT_TRUE(std::isinf(scalar(".inf").as_float()));
    // NaN is unequal even to itself, so it could not be compared with an expected value in the
    // table.
    EXPECT_TRUE(std::isnan(scalar(".NaN").as_float()));
    // A text setting may hold any character; a NUL is no digit of any base.
    for (const std::string& text : {std::string("0\0", 2), std::string("0b\0", 3), std::string("0x1\0", 4)})
        EXPECT_EQ(resolve_yaml_scalar(text), ConfigValue(text)) << text.size();
}

TEST(Yaml, MappingsKeepFileOrderAndKeyTypes) {
    // Four entries are written but TRON1 occurs twice, so three remain: the second TRON1 puts its
    // value d into slot 0 and adds nothing at the end.
    ConfigValue doc =
        parse_yaml("games:\n  TRON1: {name: a}\n  12345: {name: b}\n  Ethereum1: {name: c}\n  TRON1: {name: d}\n");
    // The map is read by position below, which works only because entries are kept as key and
    // value pairs in file order.
    const auto& games = doc.find("games")->as_map();
    ASSERT_EQ(games.size(), 3u) << "a repeated key replaces the value in place";
    EXPECT_EQ(games[0].first, ConfigValue("TRON1"));
    EXPECT_EQ(*games[0].second.find("name"), ConfigValue("d"));
    EXPECT_EQ(games[1].first, ConfigValue(12345)) << "a bare number stays a number";
    EXPECT_EQ(games[2].first, ConfigValue("Ethereum1"));
    EXPECT_EQ(doc.find("games")->find("12345"), nullptr) << "text lookups never match numeric keys";
    // A numeric key is still usable as text once py_str has converted it.
    EXPECT_EQ(py_str(games[1].first), "12345");
}

// A refusal is a YamlError, be it for a tag that names a language object, an unknown local tag, or
// broken structure. Documents without any content are no error: they load as null.
TEST(Yaml, RefusesTagsThatBuildObjectsAndBadSyntax) {
    EXPECT_THROW(parse_yaml("a: !!python/object:os.system {}\n"), YamlError);
    EXPECT_THROW(parse_yaml("a: !custom 1\n"), YamlError);
    EXPECT_THROW(parse_yaml("a: {b: 1\n"), YamlError);
    // The explicit "? " form makes the list [a, b] a mapping key, which is refused although the
    // syntax itself is correct YAML.
    EXPECT_THROW(parse_yaml("? [a, b]\n: 1\n"), YamlError);
    EXPECT_TRUE(parse_yaml("# only a comment\n").is_null());
    EXPECT_TRUE(parse_yaml("").is_null());
    // The top level need not be a mapping; callers that expect one have to check.
    EXPECT_TRUE(parse_yaml("- a\n- b\n").is_list());
}

TEST(Yaml, FileErrors) {
    test::ScopedWorkdir wd;
    EXPECT_THROW(load_yaml_file("missing.yaml"), std::runtime_error);
    // The bytes FF and FE never occur in valid UTF-8, so this file can be opened but not decoded.
    // It tests the content check apart from the missing file above.
    test::write_file("latin.yaml", QByteArray("a: \xff\xfe\n"));
    EXPECT_THROW(load_yaml_file("latin.yaml"), std::runtime_error);
    test::write_file("ok.yaml", "a: 1\n");
    EXPECT_EQ(*load_yaml_file("ok.yaml").find("a"), ConfigValue(1));
}

TEST(ConfigValue, DottedPaths) {
    // timeout has no value and so is null, which differs from a key that is absent. The quoted
    // empty key under a is there for the path with two dots.
    ConfigValue doc = parse_yaml("api:\n  timeout:\n  base: x\ntext: abc\na:\n  '': {b: 2}\n");
    EXPECT_FALSE(doc.at_path("missing.timeout"));
    EXPECT_FALSE(doc.at_path("text.sub")) << "a non-mapping on the way gives nothing";
    ASSERT_TRUE(doc.at_path("api.timeout"));
    EXPECT_TRUE(doc.at_path("api.timeout")->is_null()) << "a present null is not missing";
    // The path splits into a, an empty step and b; the empty step matches the '' key, whose
    // mapping holds b: 2.
    EXPECT_EQ(*doc.at_path("a..b"), ConfigValue(2)) << "two dots in a row give an empty step";
    // The argument is the default. Text that is no number yields it, quoted digits are converted,
    // and 2.9 is cut to 2 rather than rounded to 3.
    EXPECT_EQ(scalar("abc").to_int(4), 4);
    EXPECT_EQ(scalar("'8'").to_int(4), 8);
    EXPECT_EQ(scalar("2.9").to_int(4), 2);
}

TEST(PyCompat, StrAndTruth) {
    EXPECT_EQ(py_str(ConfigValue(10)), "10");
    EXPECT_EQ(py_str(ConfigValue(true)), "True");
    EXPECT_EQ(py_str(ConfigValue()), "None");
    // The rows sit on both sides of the switch to exponent form: 1e15 is written out but 1e16 is
    // not, and 0.0001 is plain while 1e-5 becomes 1e-05. Whole floats keep their .0, which tells
    // them from integers.
    const std::pair<double, const char*> floats[] = {
        {1.0, "1.0"},       {0.1, "0.1"},    {1e16, "1e+16"}, {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"}, {1e-5, "1e-05"}, {-2.5, "-2.5"},  {123.456, "123.456"},
    };
    for (auto [v, text] : floats) EXPECT_EQ(py_repr_float(v), text);
    // Elements inside a container are shown in their quoted form, so the text a appears with
    // quotes while the number and None do not.
    EXPECT_EQ(py_str(parse_yaml("[1, 'a', {b: null}]")), "[1, 'a', {'b': None}]");

    for (const char* falsy : {"", "0", "0.0", "false", "null", "[]", "{}", "''"})
        EXPECT_FALSE(py_truthy(scalar(falsy))) << falsy;
    // Text counts as true unless it is empty, so the quoted 'false' is truthy although the bare
    // word is not. A list is judged by its length alone, which makes [0] truthy despite its only
    // element being falsy.
    for (const char* truthy : {"1", "'false'", "x", "[0]", "{a: 1}", "on"})
        EXPECT_TRUE(py_truthy(scalar(truthy))) << truthy;

    EXPECT_EQ(py_int(scalar("' 12 '")), 12);
    EXPECT_EQ(py_int(scalar("'1_000'")), 1000);
    // Text must spell a whole number. Surrounding spaces and underscores between digits are
    // accepted above, but a fraction gives no result instead of being cut.
    EXPECT_FALSE(py_int(scalar("'1.5'")));
    EXPECT_FALSE(py_int(scalar("'abc'")));
    // A real float is cut towards zero, so -3.9 gives -3; rounding down would give -4.
    EXPECT_EQ(py_int(scalar("-3.9")), -3);
}

// Repr picks the quote character by content: it's is wrapped in double quotes, but once the text
// also holds a double quote it returns to single quotes and escapes the inner one. Single keeps
// single quotes in either case, and Plain puts quotes around the text without escaping.
TEST(PyCompat, ReprOfVariantsInEachQuoteStyle) {
    struct Case {
        // Filled by conversion from the literal in the row, so the C++ type written there is part
        // of the case: 2.0 must print as a float, and qint64(1) << 40 needs more than 32 bits. A
        // QVariantMap sorts its keys, which is why a comes out before b.
        QVariant value;
        PyQuote style;
        const char* repr;
    };
    const Case cases[] = {
        {QVariant(), PyQuote::Repr, "None"},
        {QVariant::fromValue(nullptr), PyQuote::Repr, "None"},
        {true, PyQuote::Repr, "True"},
        {-12, PyQuote::Repr, "-12"},
        {qint64(1) << 40, PyQuote::Repr, "1099511627776"},
        {2.0, PyQuote::Repr, "2.0"},
        {QString(), PyQuote::Repr, "''"},
        {QStringLiteral("TRON1"), PyQuote::Repr, "'TRON1'"},
        {QStringLiteral("it's"), PyQuote::Repr, "\"it's\""},
        {QStringLiteral("it's \"x\""), PyQuote::Repr, "'it\\'s \"x\"'"},
        {QStringLiteral("a\\b\nc\td"), PyQuote::Repr, "'a\\\\b\\nc\td'"},
        {QStringLiteral("it's"), PyQuote::Single, "'it\\'s'"},
        {QStringLiteral("a\\b\nc\td\r"), PyQuote::Single, "'a\\\\b\\nc\\td\\r'"},
        {QStringLiteral("it's\n"), PyQuote::Plain, "'it's\n'"},
        {QStringList{"a", "b"}, PyQuote::Repr, "['a', 'b']"},
        {QVariantList{1, QString("x"), QVariant(), 0.5}, PyQuote::Repr, "[1, 'x', None, 0.5]"},
        {QVariantMap{{"b", 1}, {"a", QString("x")}}, PyQuote::Repr, "{'a': 'x', 'b': 1}"},
    };
    for (const Case& c : cases) EXPECT_EQ(py_repr(c.value, c.style), c.repr) << c.repr;
}

// ------------------------------------------------------------ reading settings

namespace {
// The plain readers, and with a range: Int in [1, 100], Int32 in [1, 256],
// Double above 0, at most 3600, at least 0.
enum class Reader { Text, Double, Int, Int32, IntIn, Int32In, DoubleAbove0, DoubleAtMost, DoubleAtLeast0 };

// One row of the settings table: what is written, how it is read, what comes back, and whether the
// log mentions it.
struct ReadCase {
    const char* yaml;  // the value of `s.v`
    Reader reader;
    // Where the value cannot be used, this equals the default that read_setting passes:
    // "fallback", 30.0 or 4.
    ConfigValue expected;
    const char* warning;  // fragment of the one warning expected, or nullptr for none
};

// Maps a Reader to its call and wraps the answer in a ConfigValue, so that one table can hold
// texts, integers and doubles. The defaults given here are repeated in the expected column;
// changing one means changing those rows too.
ConfigValue read_setting(const ConfigValue& value, Reader reader) {
    switch (reader) {
        case Reader::Text:
            return value.to_string("fallback");
        case Reader::Double:
            return value.to_double(30.0);
        case Reader::Int:
            return value.to_int(4);
        case Reader::Int32:
            // Widened to 64 bits so that both integer readers are compared as the same type.
            return static_cast<int64_t>(value.to_int32(4));
        case Reader::IntIn:
            // Both bounds belong to the range: the rows accept 1 and 100 and refuse 0 and 101.
            return value.to_int(4, {.min = 1, .max = 100});
        case Reader::Int32In:
            return static_cast<int64_t>(value.to_int32(4, {.min = 1, .max = 256}));
        case Reader::DoubleAbove0:
            // above_min takes the bound itself out of the range, so 0 gives the default while
            // 0.001 passes. With no maximum set, infinity passes as well.
            return value.to_double(30.0, {.min = 0, .above_min = true});
        case Reader::DoubleAtMost:
            // With only a maximum, negative numbers are accepted: -1 comes back unchanged. 3600
            // itself is still allowed.
            return value.to_double(30.0, {.max = 3600});
        case Reader::DoubleAtLeast0:
            // Without above_min the bound is part of the range: 0 is returned as it is, and -0.5
            // gives 30.0.
            return value.to_double(30.0, {.min = 0});
    }
    // Every enumerator returns above. A new Reader needs its own case, or its rows would all
    // compare against this null value.
    return {};
}
}  // namespace

// Null gives the default silently, since leaving a setting blank is allowed; a value of the wrong
// kind or out of range gives the default and one warning.
TEST(ConfigReaders, OneRuleSetForEverySetting) {
    // The limits are tested at their edges. 2147483647 fits 32 bits and 2147483648 does not; as
    // floats, -2^63 fits 64 bits exactly while +2^63 is one too many. A range check sees the
    // number before it is cut, so 0.5 is reported as 0.5, and the warning repeats the spelling in
    // the file, such as 0x0.
    const ReadCase cases[] = {
        // Texts: any scalar as written; keys of digits keep their zeros.
        {"qmwvhxrtzk", Reader::Text, "qmwvhxrtzk", nullptr},
        {"1234567890", Reader::Text, "1234567890", nullptr},
        {"0012345", Reader::Text, "0012345", nullptr},
        {"123456789012345678901234567890", Reader::Text, "123456789012345678901234567890", nullptr},
        {"0x1F", Reader::Text, "0x1F", nullptr},
        {"1_000", Reader::Text, "1_000", nullptr},
        {"12.50", Reader::Text, "12.50", nullptr},
        {"yes", Reader::Text, "yes", nullptr},
        {"'0042'", Reader::Text, "0042", nullptr},
        {"null", Reader::Text, "fallback", nullptr},
        {"", Reader::Text, "fallback", nullptr},
        {"[a, b]", Reader::Text, "fallback", "配置项 s.v 的值无效 (应为文本, 实际为列表), 使用默认值"},
        {"{a: 1}", Reader::Text, "fallback", "实际为映射"},
        // Durations and other numbers keep their fractions.
        {"0.5", Reader::Double, 0.5, nullptr},
        {"1.5", Reader::Double, 1.5, nullptr},
        {"3", Reader::Double, 3.0, nullptr},
        {"'2.5'", Reader::Double, 2.5, nullptr},
        {"1:30", Reader::Double, 90.0, nullptr},
        {"~", Reader::Double, 30.0, nullptr},
        {"[1]", Reader::Double, 30.0, "配置项 s.v 的值无效 (应为数字, 实际为列表), 使用默认值: 30.0"},
        {"{a: 1}", Reader::Double, 30.0, "实际为映射"},
        {"true", Reader::Double, 30.0, "实际为布尔值"},
        {"thirty", Reader::Double, 30.0, "实际为文本"},
        {"1e3", Reader::Double, 30.0, "实际为文本"},
        {".nan", Reader::Double, 30.0, "不能是 nan"},
        // Integers are cut towards zero; what does not fit is refused.
        {"2.9", Reader::Int, 2, nullptr},
        {"'8'", Reader::Int, 8, nullptr},
        {"99999999999", Reader::Int, int64_t{99999999999}, nullptr},
        {"99999999999", Reader::Int32, 4, "超出整数范围"},
        {"2147483647", Reader::Int32, int64_t{2147483647}, nullptr},
        {"-2147483648", Reader::Int32, int64_t{-2147483648LL}, nullptr},
        {"2147483648", Reader::Int32, 4, "超出整数范围"},
        {"-9223372036854775808.0", Reader::Int, std::numeric_limits<int64_t>::min(), nullptr},
        {"9223372036854775808.0", Reader::Int, 4, "超出整数范围"},
        {"1.0e+400", Reader::Int, 4, "超出整数范围"},
        {"-.inf", Reader::Int, 4, "超出整数范围"},
        {"null", Reader::Int32, 4, nullptr},
        {"[]", Reader::Int32, 4, "配置项 s.v 的值无效 (应为整数, 实际为列表), 使用默认值: 4"},
        // Outside its sensible range a number gives the default, named with its key and the range.
        {"1", Reader::IntIn, 1, nullptr},
        {"100", Reader::IntIn, 100, nullptr},
        {"0", Reader::IntIn, 4, "配置项 s.v 的值无效 (应在 1 到 100 之间, 实际为 0), 使用默认值: 4"},
        {"-1", Reader::IntIn, 4, "(应在 1 到 100 之间, 实际为 -1)"},
        {"101", Reader::IntIn, 4, "实际为 101)"},
        {"0x0", Reader::IntIn, 4, "实际为 0x0)"},
        {"'0'", Reader::IntIn, 4, "实际为 0)"},
        {"0.5", Reader::IntIn, 4, "实际为 0.5)"},
        {"[1]", Reader::IntIn, 4, "(应为整数, 实际为列表), 使用默认值: 4"},
        {"null", Reader::IntIn, 4, nullptr},
        {"256", Reader::Int32In, 256, nullptr},
        {"0", Reader::Int32In, 4, "配置项 s.v 的值无效 (应在 1 到 256 之间, 实际为 0), 使用默认值: 4"},
        {"99999999999", Reader::Int32In, 4, "超出整数范围"},
        {"0.001", Reader::DoubleAbove0, 0.001, nullptr},
        {".inf", Reader::DoubleAbove0, std::numeric_limits<double>::infinity(), nullptr},
        {"0", Reader::DoubleAbove0, 30.0, "配置项 s.v 的值无效 (应大于 0, 实际为 0), 使用默认值: 30.0"},
        {"-2.5", Reader::DoubleAbove0, 30.0, "(应大于 0, 实际为 -2.5)"},
        {"-.inf", Reader::DoubleAbove0, 30.0, "实际为 -.inf)"},
        {"3600", Reader::DoubleAtMost, 3600.0, nullptr},
        {"-1", Reader::DoubleAtMost, -1.0, nullptr},
        {"3600.5", Reader::DoubleAtMost, 30.0, "(应不大于 3600, 实际为 3600.5), 使用默认值: 30.0"},
        {"0", Reader::DoubleAtLeast0, 0.0, nullptr},
        {"-0.5", Reader::DoubleAtLeast0, 30.0, "(应不小于 0, 实际为 -0.5)"},
    };
    for (const ReadCase& c : cases) {
        // A fresh capture for each row, created before the read, so that the count below covers
        // this row alone.
        test::LogCapture capture;
        // The value sits one level down, so a warning has to name the full path s.v and not just
        // the last key.
        const ConfigValue doc = parse_yaml(std::string("s:\n  v: ") + c.yaml + "\n");
        const ConfigValue result = read_setting(*doc.at_path("s.v"), c.reader);
        EXPECT_EQ(result, c.expected) << c.yaml;
        const auto warnings = capture.messages(LogLevel::WARNING);
        if (c.warning) {
            // Stops here unless there is exactly one warning, because the next lines index
            // warnings[0].
            ASSERT_EQ(warnings.size(), 1u) << c.yaml;
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
            EXPECT_EQ(warnings[0].find("fallback"), std::string::npos) << "a text default is never shown";
        } else {
            EXPECT_TRUE(warnings.empty()) << c.yaml << ": " << (warnings.empty() ? "" : warnings[0]);
        }
    }
    // With no range given, infinity is an acceptable double, unlike nan, which a row above sees
    // replaced by the default.
    EXPECT_TRUE(std::isinf(parse_yaml("v: .inf").at_path("v")->to_double(1)));
}

// ------------------------------------------------------------ hostile documents

namespace {
// Reserving the full size first avoids regrowing the buffer, which matters for the 100000 pieces
// used below. n must not be negative, since the cast would turn it into an enormous size.
std::string repeat(const std::string& piece, int n) {
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Nine levels of ten aliases each: 10^9 nodes if copied naively.
std::string alias_bomb() {
    std::string doc = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each level lists the one before it ten times: b stands for 100 leaves, c for 1000, and i for
    // 10^9, from a document of only a few hundred characters.
    for (char c = 'b'; c <= 'i'; ++c) {
        const std::string prev(1, static_cast<char>(c - 1));
        // Nine aliases carry a trailing comma and the tenth does not, giving b: &b [*a, ..., *a]
        // with a clean end.
        doc += std::string(1, c) + ": &" + c + " [" + repeat("*" + prev + ", ", 9) + "*" + prev + "]\n";
    }
    return doc;
}
}  // namespace

TEST(Yaml, HostileDocumentsLoadAsYaml11ReadsThemOrFailClearly) {
    struct Case {
        const char* name;
        std::string doc;
        std::function<void(const ConfigValue&)> check;  // empty: the document must be refused
        // Read only for rows without a check. Such a row must set it, because std::string::find
        // cannot take a null pointer.
        const char* error = nullptr;                    // fragment of the refusal
    };
    const std::string digits_30k = "1" + std::string(29999, '3');
    // This is 10^308, which a double can still hold, as its maximum is about 1.8*10^308. The next
    // constant has one more zero and overflows to infinity, so the two rows enclose the limit.
    const std::string digits_309 = "1" + std::string(308, '0');
    const std::string digits_310 = "1" + std::string(309, '0');
    // Returns a reference into the document, so it is usable only while the loop's doc is alive,
    // which covers the call of check.
    const auto v = [](const ConfigValue& doc) -> const ConfigValue& { return *doc.find("v"); };
    // The checks capture the digit strings and v by reference, so these must be declared before
    // the table. For base60Float the parts add up as 190*3600 + 20*60 + 30.15 = 685230.15.
    const Case cases[] = {
        {"longInteger", "v: " + digits_30k,
         [&](const ConfigValue& d) {
             // An integer beyond 64 bits keeps its digits next to an approximate double. Here the
             // double is infinite, yet the text forms still return all 30000 digits.
             EXPECT_TRUE(v(d).is_big_int());
             EXPECT_TRUE(std::isinf(v(d).as_float()));
             EXPECT_EQ(v(d).to_string(""), digits_30k) << "the digits stay as written";
             EXPECT_EQ(py_str(v(d)), digits_30k);
         }},
        {"longFloat", "v: 0." + std::string(30000, '5'),
         [&](const ConfigValue& d) { EXPECT_DOUBLE_EQ(v(d).as_float(), 0.5555555555555556); }},
        {"longHex", "v: 0x" + std::string(30000, 'f'),
         [&](const ConfigValue& d) { EXPECT_TRUE(std::isinf(v(d).as_float())); }},
        {"overflowingExponent", "v: 1.0e+999", [&](const ConfigValue& d) { EXPECT_EQ(v(d).as_float(), HUGE_VAL); }},
        {"negativeOverflow", "v: -1.0e+999", [&](const ConfigValue& d) { EXPECT_EQ(v(d).as_float(), -HUGE_VAL); }},
        {"underflowingExponent", "v: 1.0e-999", [&](const ConfigValue& d) { EXPECT_EQ(v(d), ConfigValue(0.0)); }},
        {"dotExponentIsText", "v: .e+1", [&](const ConfigValue& d) { EXPECT_EQ(v(d), ConfigValue(".e+1")); }},
        {"underscoreFractionIsText", "v: ._e+1", [&](const ConfigValue& d) { EXPECT_EQ(v(d), ConfigValue("._e+1")); }},
        {"signedLeadingDotIsText", "v: -.5", [&](const ConfigValue& d) { EXPECT_EQ(v(d), ConfigValue("-.5")); }},
        {"integerOf309Digits", "v: " + digits_309,
         [&](const ConfigValue& d) {
             EXPECT_TRUE(v(d).is_big_int());
             EXPECT_DOUBLE_EQ(v(d).as_float(), 1e308);
             EXPECT_EQ(py_str(v(d)), digits_309);
         }},
        {"integerOf310Digits", "v: " + digits_310,
         [&](const ConfigValue& d) { EXPECT_TRUE(std::isinf(v(d).as_float())); }},
        {"base60BeyondInt64", "v: 1100000087000000000:30",
         [&](const ConfigValue& d) {
             // The first part fits in 64 bits, but 1100000087000000000*60 + 30 =
             // 66000005220000000030 does not, so the overflow happens while the parts are being
             // combined.
             EXPECT_TRUE(v(d).is_big_int());
             EXPECT_DOUBLE_EQ(v(d).as_float(), 66000005220000000030.0);
         }},
        {"seventyBinaryOnes", "v: 0b" + std::string(70, '1'),
         [&](const ConfigValue& d) { EXPECT_DOUBLE_EQ(v(d).as_float(), 1180591620717411303423.0); }},
        {"int64Bounds", "v: [-9223372036854775808, 9223372036854775807, 9223372036854775808]",
         [&](const ConfigValue& d) {
             const auto& l = v(d).as_list();
             EXPECT_EQ(l[0], ConfigValue(std::numeric_limits<int64_t>::min()));
             EXPECT_EQ(l[1], ConfigValue(std::numeric_limits<int64_t>::max()));
             // One above the largest 64-bit value, so it becomes a big integer instead of wrapping
             // to a negative number.
             EXPECT_TRUE(l[2].is_big_int());
         }},
        {"base60Float", "v: 190:20:30.15", [&](const ConfigValue& d) { EXPECT_DOUBLE_EQ(v(d).as_float(), 685230.15); }},
        {"octalAndZeros", "v: [0_, 00, '09', 09, 0o17, 017]",
         [&](const ConfigValue& d) {
             // A leading zero means octal in YAML 1.1: 017 is 1*8+7 = 15, while 0_ and 00 are both
             // plain zero.
             const auto& l = v(d).as_list();
             EXPECT_EQ(l[0], ConfigValue(0));
             EXPECT_EQ(l[1], ConfigValue(0));
             EXPECT_EQ(l[2], ConfigValue("09"));
             EXPECT_EQ(l[3], ConfigValue("09")) << "9 is no octal digit: text";
             EXPECT_EQ(l[4], ConfigValue("0o17")) << "0o is YAML 1.2, not 1.1";
             EXPECT_EQ(l[5], ConfigValue(15));
         }},
        {"aliasBomb", alias_bomb(), nullptr, "aliases expand to more than 100000 nodes"},
        {"recursiveAlias", "a: &a [1, *a]\n", nullptr, "recursive alias"},
        {"sharedAliasesWithinBudget", "d: &d {x: 1, y: [2, 3]}\ne: [*d, *d]\n",
         [&](const ConfigValue& d) {
             ASSERT_EQ(d.at_path("e")->size(), 2u);
             // Each alias stands for the full anchored mapping. Reuse as such is allowed; only the
             // amount of expansion is limited.
             EXPECT_EQ(d.at_path("e")->as_list()[1], *d.at_path("d"));
         }},
        {"deepNesting", "v: " + repeat("[", 100000) + repeat("]", 100000), nullptr, ""},
        {"nestingPastTwoHundred", "v: " + repeat("[", 250) + repeat("]", 250), nullptr, "document nested too deeply"},
        {"nestingOfOneHundred", "v: " + repeat("[", 100) + repeat("]", 100),
         [&](const ConfigValue& d) { EXPECT_EQ(v(d).size(), 1u); }},
        {"hundredThousandKeys",
         [] {
             // Built in place by a lambda that is called at once. The final k5 line makes 100001
             // lines for 100000 distinct keys.
             std::string doc;
             for (int i = 0; i < 100000; ++i) {
                 // Appended piece by piece: g++ 12 at -O3 takes "k" + std::to_string(i) for an
                 // overlapping copy (-Wrestrict).
                 const std::string n = std::to_string(i);
                 doc.append("k").append(n).append(": ").append(n).append("\n");
             }
             return doc + "k5: last\n";
         }(),
         [&](const ConfigValue& d) {
             // The document uses no alias, so its loading shows that the node limit in the
             // aliasBomb row is no cap on the size of ordinary files.
             ASSERT_EQ(d.size(), 100000u);
             EXPECT_EQ(d.as_map()[5].second, ConfigValue("last")) << "a repeated key keeps its first place";
             EXPECT_EQ(d.as_map()[99999].first, ConfigValue("k99999"));
         }},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure, which would otherwise point only at a shared line.
        SCOPED_TRACE(c.name);
        if (c.check) {
            // Declared outside the macro, whose statement runs in a block of its own, so that the
            // parsed document is still there for the check.
            ConfigValue doc;
            ASSERT_NO_THROW(doc = parse_yaml(c.doc));
            c.check(doc);
        } else {
            // Caught by hand because the message has to be inspected too, which EXPECT_THROW does
            // not offer.
            try {
                parse_yaml(c.doc);
                ADD_FAILURE() << "expected a refusal";
            } catch (const YamlError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        }
    }
}

TEST(LogEscape, ControlCharactersAreEscapedAndLongTextsCut) {
    const std::pair<QString, QString> cases[] = {
        {"plain 文本 {}", "plain 文本 {}"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {QString("x") + QChar(0x1b) + "[2J", "x\\x1b[2J"},
        {QString("del") + QChar(0x7f) + QChar(0x85), "del\\x7f\\x85"},
        {QString("line") + QChar(0x2028) + "sep" + QChar(0x2029), "line\\u2028sep\\u2029"},
        {QString(QChar(0)), "\\x00"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_for_log(in), out) << in.toStdString();
    // The limit counts kept characters: ten remain, and the marker after them states the full
    // length of 500.
    EXPECT_EQ(escape_for_log(QString(500, 'a'), 10), QString(10, 'a') + "…(共 500 字符)");
    // The two texts differ only in the final newline, so one control character at the very end
    // must be enough.
    EXPECT_FALSE(has_control_chars(QStringLiteral("202511060717")));
    EXPECT_TRUE(has_control_chars(QStringLiteral("202511060717\n")));
}

TEST(ConfigReaders, ValuesReachedByFindStillNameTheirKey) {
    test::LogCapture capture;
    // Of the five settings written here, three are lists where a number or text is wanted; 0.5 is
    // a valid duration.
    const ConfigValue doc = parse_yaml(
        "games:\n  TRON1:\n    lottery_schedule: {interval_seconds: [1], tolerance_seconds: 0.5}\n"
        "  12345: {name: [x]}\nlist: [a, [b]]\n");
    const ConfigValue* schedule = doc.find("games")->find("TRON1")->find("lottery_schedule");
    EXPECT_EQ(schedule->find("interval_seconds")->to_double(60), 60.0);
    EXPECT_EQ(schedule->find("tolerance_seconds")->to_double(5), 0.5);
    EXPECT_EQ(doc.find("list")->as_list()[1].to_string("x"), "x");
    // Reached by position because a text lookup does not match the numeric key 12345; the warning
    // must still spell that key in its path.
    EXPECT_EQ(doc.find("games")->as_map()[1].second.find("name")->to_string("n"), "n");
    const auto warnings = capture.messages(LogLevel::WARNING);
    // Four reads give three warnings, in the order of the reads, since the valid 0.5 adds none.
    ASSERT_EQ(warnings.size(), 3u);
    // rfind with position 0 can only match at the start, so this checks a prefix and ignores the
    // rest of the message.
    EXPECT_EQ(
        warnings[0].rfind("配置项 games.TRON1.lottery_schedule.interval_seconds 的值无效 (应为数字, 实际为列表)", 0),
        0u)
        << warnings[0];
    EXPECT_EQ(warnings[1].rfind("配置项 list[1] 的值无效", 0), 0u) << warnings[1];
    EXPECT_EQ(warnings[2].rfind("配置项 games.12345.name 的值无效", 0), 0u) << warnings[2];
}
