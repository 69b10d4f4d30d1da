#include "src/core/utils/config_value.h"
#include "src/core/utils/py_compat.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
ConfigValue scalar(const std::string& text) {
    ConfigValue doc = parse_yaml("v: " + text + "\n");
    return *doc.find("v");
}
}  // namespace

TEST(Yaml, ScalarsFollowTheYaml11Rules) {
    struct Case {
        const char* text;
        ConfigValue expected;
    } cases[] = {
        {"yes", true},        {"No", false},          {"ON", true},          {"off", false},
        {"True", true},       {"FALSE", false},       {"y", "y"},            {"n", "n"},
        {"~", nullptr},       {"null", nullptr},      {"", nullptr},         {"Null", nullptr},
        {"'yes'", "yes"},     {"\"false\"", "false"}, {"42", 42},            {"-7", -7},
        {"0x1F", 31},         {"010", 8},             {"1_000", 1000},       {"0b101", 5},
        {"1:30", 90},         {"1.5", 1.5},           {"1.0e+3", 1000.0},    {"1e3", "1e3"},
        {".5", 0.5},          {"INFO", "INFO"},       {"0 * * * * *", "0 * * * * *"},
        {"!!str 10", "10"},   {"!!float 3", 3.0},     {"以太坊分分彩", "以太坊分分彩"},
    };
    for (const auto& c : cases) EXPECT_EQ(scalar(c.text), c.expected) << c.text;
    EXPECT_TRUE(std::isinf(scalar(".inf").as_float()));
    EXPECT_TRUE(std::isnan(scalar(".NaN").as_float()));
}

TEST(Yaml, MappingsKeepFileOrderAndKeyTypes) {
    ConfigValue doc = parse_yaml("games:\n  TRON1: {name: a}\n  12345: {name: b}\n  Ethereum1: {name: c}\n  TRON1: {name: d}\n");
    const auto& games = doc.find("games")->as_map();
    ASSERT_EQ(games.size(), 3u) << "a repeated key replaces the value in place";
    EXPECT_EQ(games[0].first, ConfigValue("TRON1"));
    EXPECT_EQ(*games[0].second.find("name"), ConfigValue("d"));
    EXPECT_EQ(games[1].first, ConfigValue(12345)) << "a bare number stays a number";
    EXPECT_EQ(games[2].first, ConfigValue("Ethereum1"));
    EXPECT_EQ(doc.find("games")->find("12345"), nullptr) << "text lookups never match numeric keys";
    EXPECT_EQ(py_str(games[1].first), "12345");
}

TEST(Yaml, RefusesTagsThatBuildObjectsAndBadSyntax) {
    EXPECT_THROW(parse_yaml("a: !!python/object:os.system {}\n"), YamlError);
    EXPECT_THROW(parse_yaml("a: !custom 1\n"), YamlError);
    EXPECT_THROW(parse_yaml("a: {b: 1\n"), YamlError);
    EXPECT_THROW(parse_yaml("? [a, b]\n: 1\n"), YamlError);
    EXPECT_TRUE(parse_yaml("# only a comment\n").is_null());
    EXPECT_TRUE(parse_yaml("").is_null());
    EXPECT_TRUE(parse_yaml("- a\n- b\n").is_list());
}

TEST(Yaml, FileErrors) {
    test::ScopedWorkdir wd;
    EXPECT_THROW(load_yaml_file("missing.yaml"), std::runtime_error);
    test::write_file("latin.yaml", QByteArray("a: \xff\xfe\n"));
    EXPECT_THROW(load_yaml_file("latin.yaml"), std::runtime_error);
    test::write_file("ok.yaml", "a: 1\n");
    EXPECT_EQ(*load_yaml_file("ok.yaml").find("a"), ConfigValue(1));
}

TEST(ConfigValue, DottedPaths) {
    ConfigValue doc = parse_yaml("api:\n  timeout:\n  base: x\ntext: abc\na:\n  '': {b: 2}\n");
    EXPECT_FALSE(doc.at_path("missing.timeout"));
    EXPECT_FALSE(doc.at_path("text.sub")) << "a non-mapping on the way gives nothing";
    ASSERT_TRUE(doc.at_path("api.timeout"));
    EXPECT_TRUE(doc.at_path("api.timeout")->is_null()) << "a present null is not missing";
    EXPECT_EQ(*doc.at_path("a..b"), ConfigValue(2)) << "two dots in a row give an empty step";
    EXPECT_EQ(scalar("abc").to_int(4), 4);
    EXPECT_EQ(scalar("'8'").to_int(4), 8);
    EXPECT_EQ(scalar("2.9").to_int(4), 2);
}

TEST(PyCompat, StrAndTruth) {
    EXPECT_EQ(py_str(ConfigValue(10)), "10");
    EXPECT_EQ(py_str(ConfigValue(true)), "True");
    EXPECT_EQ(py_str(ConfigValue()), "None");
    const std::pair<double, const char*> floats[] = {
        {1.0, "1.0"}, {0.1, "0.1"}, {1e16, "1e+16"}, {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"}, {1e-5, "1e-05"}, {-2.5, "-2.5"}, {123.456, "123.456"},
    };
    for (auto [v, text] : floats) EXPECT_EQ(py_repr_float(v), text);
    EXPECT_EQ(py_str(parse_yaml("[1, 'a', {b: null}]")), "[1, 'a', {'b': None}]");

    for (const char* falsy : {"", "0", "0.0", "false", "null", "[]", "{}", "''"})
        EXPECT_FALSE(py_truthy(scalar(falsy))) << falsy;
    for (const char* truthy : {"1", "'false'", "x", "[0]", "{a: 1}", "on"}) EXPECT_TRUE(py_truthy(scalar(truthy))) << truthy;

    EXPECT_EQ(py_int(scalar("' 12 '")), 12);
    EXPECT_EQ(py_int(scalar("'1_000'")), 1000);
    EXPECT_FALSE(py_int(scalar("'1.5'")));
    EXPECT_FALSE(py_int(scalar("'abc'")));
    EXPECT_EQ(py_int(scalar("-3.9")), -3);
}

// ------------------------------------------------------------ reading settings

namespace {
enum class Reader { Text, Double, Int, Int32 };

struct ReadCase {
    const char* yaml;  // the value of `s.v`
    Reader reader;
    ConfigValue expected;
    const char* warning;  // fragment of the one warning expected, or nullptr for none
};

ConfigValue read_setting(const ConfigValue& value, Reader reader) {
    switch (reader) {
        case Reader::Text:
            return value.to_string("fallback");
        case Reader::Double:
            return value.to_double(30.0);
        case Reader::Int:
            return value.to_int(4);
        case Reader::Int32:
            return static_cast<int64_t>(value.to_int32(4));
    }
    return {};
}
}  // namespace

TEST(ConfigReaders, OneRuleSetForEverySetting) {
    const ReadCase cases[] = {
        // Texts: any scalar as written; keys of digits keep their zeros.
        {"qmwvhxrtzk", Reader::Text, "qmwvhxrtzk", nullptr},
        {"1234567890", Reader::Text, "1234567890", nullptr},
        {"0012345", Reader::Text, "0012345", nullptr},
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
        {"-.inf", Reader::Int, 4, "超出整数范围"},
        {"null", Reader::Int32, 4, nullptr},
        {"[]", Reader::Int32, 4, "配置项 s.v 的值无效 (应为整数, 实际为列表), 使用默认值: 4"},
    };
    for (const ReadCase& c : cases) {
        test::LogCapture capture;
        const ConfigValue doc = parse_yaml(std::string("s:\n  v: ") + c.yaml + "\n");
        const ConfigValue result = read_setting(*doc.at_path("s.v"), c.reader);
        EXPECT_EQ(result, c.expected) << c.yaml;
        const auto warnings = capture.messages(LogLevel::WARNING);
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1u) << c.yaml;
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
            EXPECT_EQ(warnings[0].find("fallback"), std::string::npos) << "a text default is never shown";
        } else {
            EXPECT_TRUE(warnings.empty()) << c.yaml << ": " << (warnings.empty() ? "" : warnings[0]);
        }
    }
    EXPECT_TRUE(std::isinf(parse_yaml("v: .inf").at_path("v")->to_double(1)));
}
