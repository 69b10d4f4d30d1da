#include "src/core/game_name_mapper.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {
void load(const char* yaml) {
    if (yaml) test::write_file("config/config.yaml", yaml);
    game_name_mapper().reload();
}
}  // namespace

TEST(GameNameMapper, BuiltInListWithoutAFile) {
    test::ScopedWorkdir wd;
    test::LogCapture capture;
    load(nullptr);
    EXPECT_TRUE(capture.contains("配置文件不存在: config/config.yaml", LogLevel::WARNING));
    EXPECT_EQ(game_name_mapper().get_code("以太坊分分彩"), "Ethereum1");
    EXPECT_EQ(game_name_mapper().get_code(" 以太坊分分彩"), std::nullopt);
    auto names = game_name_mapper().get_all_names().keys();
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names.front(), "Ethereum1");
    EXPECT_EQ(names[4], "TRON1");
    EXPECT_EQ(names.back(), "Binance5");
    EXPECT_EQ(game_name_mapper().get_name(""), "");
    EXPECT_EQ(game_name_mapper().get_name("Unknown9"), "Unknown9");
    EXPECT_EQ(&GameNameMapper::instance(), &game_name_mapper());
}

TEST(GameNameMapper, ConfiguredEntries) {
    test::ScopedWorkdir wd;
    load(
        "games:\n"
        "  Ethereum1: {name: 以太坊分分彩}\n"
        "  Bare: 只是名字\n"
        "  Empty: {}\n"
        "  K: {code: X}\n"
        "  A1: {name: 同名}\n"
        "  A2: {name: 同名}\n"
        "  Ethereum1: {name: 新名字}\n"
        "  Num: {name: 12}\n"
        "  Zeros: {name: 0012, code: 007}\n");
    auto& m = game_name_mapper();
    EXPECT_EQ(m.get_name("Ethereum1"), "新名字") << "a repeated code keeps its place with the later name";
    EXPECT_EQ(m.get_all_names().keys().front(), "Ethereum1");
    EXPECT_EQ(m.get_name("Bare"), "Bare");
    EXPECT_EQ(m.get_name("Empty"), "Empty");
    EXPECT_EQ(m.get_code("Empty"), "Empty");
    EXPECT_EQ(m.get_name("X"), "K");
    EXPECT_EQ(m.get_code("K"), "X");
    EXPECT_EQ(m.get_code("同名"), "A2");
    EXPECT_EQ(m.get_name("A1"), "同名");
    EXPECT_EQ(m.get_name("Num"), "12");
    EXPECT_EQ(m.get_name("007"), "0012") << "names and codes are texts as written";
    EXPECT_EQ(m.get_name("TRON1"), "TRON1") << "built-in names are never mixed in";

    auto copy = m.get_all_names();
    copy.insert_or_assign("Extra", "额外");
    EXPECT_EQ(m.get_name("Extra"), "Extra");
}

TEST(GameNameMapper, EmptyOrBrokenSections) {
    test::ScopedWorkdir wd;
    const std::pair<const char*, size_t> cases[] = {
        {"games: {}\n", 0},                                         // empty mapping: no names at all
        {"api: {timeout: 3}\n", 0},                                 // no games key
        {"", 11},                                                   // empty file: error, built-in list
        {"games:\n", 11},                                           // games present but empty
        {"games: [a, b]\n", 11},                                    // not a mapping
        {"games:\n  TRON1: {name: 波场}\n  B: {name: [x]}\n", 11},  // unusable name after a good entry
        {"games: {a: 1\n", 11},                                     // malformed
    };
    for (auto [yaml, expected] : cases) {
        test::LogCapture capture;
        load(yaml);
        EXPECT_EQ(game_name_mapper().get_all_names().size(), expected) << yaml;
        EXPECT_EQ(capture.count("加载游戏名称映射失败: ", LogLevel::ERROR), expected == 11 ? 1 : 0) << yaml;
        if (expected == 0) {
            EXPECT_TRUE(capture.contains("成功加载 0 个游戏名称映射"));
        }
    }
    EXPECT_EQ(game_name_mapper().get_name("TRON1"), "波场分分彩") << "what was read before the failure is dropped";
}
