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
