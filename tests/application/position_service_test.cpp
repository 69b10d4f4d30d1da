/*
 * Exercises the position table: thirteen built-in entries followed by custom ones, held in memory
 * and mirrored in custom_positions when a repository is given. Changes go through
 * add_custom_position and delete_custom_position, which first check the request and leave both
 * memory and table as they were when the database refuses. The fixture keeps its own handle on the
 * repository the service uses, so a test can plant rows before initialize() or inspect the table
 * after a change. Further PositionService objects on the same repository stand for a later start.
 */
#include "src/application/position/position_service.h"
#include "src/infrastructure/database/repositories/position_repository.h"
#include "tests/support/draw_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

using test::run;

QString q(const char* s) { return QString::fromUtf8(s); }

// The order counts: the tests compare key lists element by element, and the table of expected
// configurations below is matched to it by index.
const std::vector<QString> kBuiltIn = {q("万位"), q("千位"), q("百位"), q("十位"), q("个位"), q("前二"), q("后二"),
                                       q("前三"), q("中三"), q("后三"), q("前四"), q("后四"), q("五星")};

std::vector<QString> with_builtins(std::initializer_list<const char*> custom) {
    std::vector<QString> out = kBuiltIn;
    for (const char* name : custom) out.push_back(q(name));
    return out;
}

class PositionServiceTest : public ::testing::Test {
protected:
    test::LogCapture log;
    test::TempDatabase tdb;
    // Service and tests work on the same repository, and tdb must be declared before it because
    // the engine is made from tdb.
    std::shared_ptr<PositionRepository> repository = std::make_shared<PositionRepository>(test::shared_engine(tdb));
    PositionService service{repository};

    std::vector<QString> stored_names() {
        std::vector<QString> out;
        for (const auto& r : run(repository->get_all())) out.push_back(r.name);
        return out;
    }
    std::int64_t stored_count() { return tdb.scalar("SELECT COUNT(*) FROM custom_positions"); }
    // Installs a trigger that aborts INSERT or DELETE on custom_positions, which makes the
    // database fail on demand while reads go on working. The word passed in is both the SQL
    // operation and the end of the trigger's name, so it must be one of those keywords.
    void refuse(const char* what) {
        run(tdb.db().execute(std::string("CREATE TRIGGER refuse_") + what + " BEFORE " + what +
                             " ON custom_positions BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
};

TEST_F(PositionServiceTest, TheThirteenBuiltInPositions) {
    const PositionConfigs all = service.get_all_positions();
    EXPECT_EQ(all.keys(), kBuiltIn);
    EXPECT_EQ(PositionService::PRESET_POSITIONS.keys(), kBuiltIn);
    // Digit indices run from 0 at the left to 4 at the right, and star is the number of indices.
    // For example 后二, the seventh name, takes the last two digits: {3, 4} with star 2.
    const std::vector<std::pair<std::vector<int>, int>> table = {{{0}, 1},
                                                                 {{1}, 1},
                                                                 {{2}, 1},
                                                                 {{3}, 1},
                                                                 {{4}, 1},
                                                                 {{0, 1}, 2},
                                                                 {{3, 4}, 2},
                                                                 {{0, 1, 2}, 3},
                                                                 {{1, 2, 3}, 3},
                                                                 {{2, 3, 4}, 3},
                                                                 {{0, 1, 2, 3}, 4},
                                                                 {{1, 2, 3, 4}, 4},
                                                                 {{0, 1, 2, 3, 4}, 5}};
    size_t i = 0;
    for (const auto& [name, config] : all) {
        EXPECT_EQ(config.positions, table[i].first) << name.toStdString();
        EXPECT_EQ(config.star, table[i].second) << name.toStdString();
        ++i;
    }
    EXPECT_EQ(service.get_position(q("后二")), (PositionConfig{{3, 4}, 2}));
    EXPECT_EQ(service.get_position(q("不存在")), std::nullopt);
    EXPECT_TRUE(log.contains("位置管理服务初始化", LogLevel::INFO));
}

TEST_F(PositionServiceTest, InitializeLoadsTheStoredPositionsOnce) {
    run(service.initialize());
    EXPECT_TRUE(service._initialized);
    EXPECT_TRUE(log.contains("从数据库加载自定义位置: 0个", LogLevel::INFO));

    // Saved behind the service's back after the first load, so it would show up in
    // custom_positions if the second initialize() read the table again.
    run(repository->save(q("万千"), {0, 1}, 2));
    run(service.initialize());
    EXPECT_TRUE(log.contains("位置服务已初始化，跳过", LogLevel::DEBUG));
    EXPECT_TRUE(service.custom_positions.empty()) << "the second call reads nothing";
}

TEST_F(PositionServiceTest, StoredPositionsFollowTheBuiltInsNewestFirst) {
    run(repository->save(q("万千"), {0, 1}, 2));
    run(repository->save(q("万千个"), {0, 1, 4}, 3));
    run(service.initialize());
    EXPECT_TRUE(log.contains("从数据库加载自定义位置: 2个", LogLevel::INFO));
    // 万千个 was saved last and therefore comes first among the custom entries.
    EXPECT_EQ(service.get_all_positions().keys(), with_builtins({"万千个", "万千"}));
    EXPECT_EQ(service.get_position(q("万千个")), (PositionConfig{{0, 1, 4}, 3}));

    // A stored row that carries a built-in name takes that entry's place.
    run(repository->save(q("前二"), {1, 2}, 2));
    // A new object is needed to see the new row, since a second initialize() on the old one is
    // skipped.
    PositionService reloaded(repository);
    run(reloaded.initialize());
    const PositionConfigs all = reloaded.get_all_positions();
    // The key list is the same as before: the stored 前二 changes the configuration behind the
    // built-in key and adds no sixteenth entry.
    EXPECT_EQ(all.keys(), with_builtins({"万千个", "万千"}));
    EXPECT_EQ(*all.find(q("前二")), (PositionConfig{{1, 2}, 2}));
    EXPECT_EQ(reloaded.get_position(q("前二")), (PositionConfig{{1, 2}, 2}));
}

TEST_F(PositionServiceTest, AddingAndReplacingCustomPositions) {
    run(service.initialize());
    EXPECT_TRUE(run(service.add_custom_position(q("前后"), {0, 4}, 2)));
    EXPECT_TRUE(run(service.add_custom_position(q("万千个"), {0, 1, 4}, 3)));
    EXPECT_TRUE(log.contains("添加自定义位置并保存到数据库: 万千个", LogLevel::INFO));
    // Entries added during a run are appended in the order of the calls, unlike loaded ones, which
    // come newest first.
    EXPECT_EQ(service.get_all_positions().keys(), with_builtins({"前后", "万千个"}));

    // Replacing keeps the entry's place in memory; the table holds the new row.
    EXPECT_TRUE(run(service.add_custom_position(q("前后"), {4, 0}, 2)));
    EXPECT_EQ(service.custom_positions.keys(), (std::vector<QString>{q("前后"), q("万千个")}));
    // The indices are kept as given, {4, 0}, and are not sorted, in memory as well as in the
    // table.
    EXPECT_EQ(service.get_position(q("前后")), (PositionConfig{{4, 0}, 2}));
    EXPECT_EQ(run(repository->get_by_name(q("前后")))->positions, (std::vector<int>{4, 0}));
    EXPECT_EQ(stored_count(), 2);

    // The next start shows what the table holds.
    PositionService next(repository);
    run(next.initialize());
    // 前后 leads because its replacement is now the newest row. Had the first row merely been
    // updated in place, the newest-first order would put 万千个 in front.
    EXPECT_EQ(next.custom_positions.keys(), (std::vector<QString>{q("前后"), q("万千个")}));
}

TEST_F(PositionServiceTest, BuiltInNamesCannotBeAddedOrDeleted) {
    run(service.initialize());
    // An explicit add may not replace a built-in entry, although a row already in the table does
    // so at load time.
    EXPECT_FALSE(run(service.add_custom_position(q("五星"), {0, 1}, 2)));
    EXPECT_TRUE(log.contains("不能覆盖预置位置: 五星", LogLevel::WARNING));
    EXPECT_FALSE(run(service.delete_custom_position(q("万位"))));
    EXPECT_TRUE(log.contains("不能删除预置位置: 万位", LogLevel::WARNING));
    // A name that is neither built-in nor custom is refused as well, with a message of its own.
    EXPECT_FALSE(run(service.delete_custom_position(q("无此位置"))));
    EXPECT_TRUE(log.contains("自定义位置不存在: 无此位置", LogLevel::WARNING));
    EXPECT_EQ(service.get_position(q("五星")), (PositionConfig{{0, 1, 2, 3, 4}, 5}));
    EXPECT_TRUE(service.custom_positions.empty());
    EXPECT_EQ(stored_count(), 0);
}

TEST_F(PositionServiceTest, ConfigurationsThatCouldNeverBeEvaluatedAreRefused) {
    run(service.initialize());
    struct Case {
        std::vector<int> positions;
        int star;
        const char* message;
    };
    // Each case breaks one rule and satisfies the others, so the message shows which check fired.
    // {0, 5} has star 2 for two indices and fails only on the range, and the empty list with star
    // 0 agrees on the count and fails only for being empty.
    const Case cases[] = {
        {{0, 5}, 2, "数字位置必须在0-4之间: [0, 5]"},
        {{-1}, 1, "数字位置必须在0-4之间: [-1]"},
        {{1, 1}, 2, "数字位置不能重复: [1, 1]"},
        {{0, 1, 2}, 2, "星级必须等于数字位置的个数: 星级=2, 位置个数=3"},
        {{0, 1}, 3, "星级必须等于数字位置的个数: 星级=3, 位置个数=2"},
        {{}, 0, "至少需要选择一个数字位置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Without this a message left by an earlier case could satisfy the check.
        log.clear();
        EXPECT_FALSE(run(service.add_custom_position(q("坏位置"), c.positions, c.star)));
        EXPECT_TRUE(log.contains(std::string("无效的自定义位置: 坏位置, ") + c.message, LogLevel::WARNING));
        // The static check returns the same text that the log line carries after its prefix, so it
        // can be used without adding anything.
        EXPECT_EQ(PositionService::check_custom_position(c.positions, c.star), q(c.message));
    }
    EXPECT_TRUE(service.custom_positions.empty());
    EXPECT_EQ(stored_count(), 0);
    // nullopt means the configuration is valid; the indices need not be in ascending order.
    EXPECT_EQ(PositionService::check_custom_position({4, 0, 2}, 3), std::nullopt);
}

TEST_F(PositionServiceTest, AFailedSaveLeavesMemoryAsItWas) {
    run(service.initialize());
    ASSERT_TRUE(run(service.add_custom_position(q("甲"), {0, 1}, 2)));
    ASSERT_TRUE(run(service.add_custom_position(q("乙"), {2, 3}, 2)));
    // Set up after the two adds, which need working inserts.
    refuse("INSERT");

    EXPECT_FALSE(run(service.add_custom_position(q("丙"), {0, 4}, 2)));
    EXPECT_TRUE(log.contains("保存自定义位置到数据库失败: 丙", LogLevel::ERROR));
    EXPECT_EQ(service.get_position(q("丙")), std::nullopt);

    // Replacing is the harder case: the failed save must bring back the old configuration at its
    // old place, so 甲 stays ahead of 乙 with {0, 1}, and the stored row must survive too.
    EXPECT_FALSE(run(service.add_custom_position(q("甲"), {1, 2, 3}, 3)));
    EXPECT_EQ(service.custom_positions.keys(), (std::vector<QString>{q("甲"), q("乙")}));
    EXPECT_EQ(service.get_position(q("甲")), (PositionConfig{{0, 1}, 2})) << "the old entry is back";
    EXPECT_EQ(run(repository->get_by_name(q("甲")))->positions, (std::vector<int>{0, 1}));
}

TEST_F(PositionServiceTest, DeletingRemovesTheRowAndAFailedDeleteRestoresTheEntry) {
    run(service.initialize());
    for (const char* name : {"甲", "乙", "丙"}) ASSERT_TRUE(run(service.add_custom_position(q(name), {0, 1}, 2)));

    EXPECT_TRUE(run(service.delete_custom_position(q("丙"))));
    EXPECT_TRUE(log.contains("删除自定义位置并从数据库移除: 丙", LogLevel::INFO));
    // The repository lists the newest row first, so 乙 comes before 甲, the reverse of the order in
    // memory.
    EXPECT_EQ(stored_names(), (std::vector<QString>{q("乙"), q("甲")}));

    refuse("DELETE");
    // 甲 is the first entry on purpose: a restore that simply appended it would give 乙, 甲 and fail
    // the key comparison below.
    EXPECT_FALSE(run(service.delete_custom_position(q("甲"))));
    EXPECT_TRUE(log.contains("从数据库删除自定义位置失败: 甲", LogLevel::WARNING));
    EXPECT_EQ(service.custom_positions.keys(), (std::vector<QString>{q("甲"), q("乙")})) << "back in its place";
    EXPECT_EQ(service.get_all_positions().keys(), with_builtins({"甲", "乙"}));
    EXPECT_EQ(stored_count(), 2);
}

TEST_F(PositionServiceTest, AnUnreadableTableLeavesNoCustomPositionsForTheRun) {
    run(tdb.db().execute("DROP TABLE custom_positions"));
    run(service.initialize());
    // The repository reports its failure as an empty list: nothing custom for this run.
    EXPECT_TRUE(service._initialized);
    EXPECT_TRUE(log.contains("从数据库加载自定义位置: 0个", LogLevel::INFO));
    EXPECT_EQ(service.get_all_positions().keys(), kBuiltIn);
}

TEST(PositionServiceWithoutRepository, ChangesStayInMemory) {
    test::LogCapture log;
    PositionService service;
    run(service.initialize());
    EXPECT_TRUE(service._initialized);
    EXPECT_TRUE(log.contains("未提供position_repository，自定义位置将不会持久化", LogLevel::WARNING));
    // Without a repository a change still counts as successful; only the warning tells that it
    // will not outlast the object.
    EXPECT_TRUE(run(service.add_custom_position(q("后一"), {4}, 1)));
    EXPECT_TRUE(log.contains("添加自定义位置（仅内存）: 后一", LogLevel::WARNING));
    EXPECT_EQ(service.get_position(q("后一")), (PositionConfig{{4}, 1}));
    EXPECT_TRUE(run(service.delete_custom_position(q("后一"))));
    EXPECT_TRUE(log.contains("删除自定义位置（仅内存）: 后一", LogLevel::WARNING));
    EXPECT_EQ(service.get_position(q("后一")), std::nullopt);
}

TEST(PositionServiceTables, TheReturnedTableIsTheCallersOwn) {
    PositionService service;
    PositionConfigs all = service.get_all_positions();
    all.insert_or_assign(q("多余"), {{0}, 1});
    // Changes an existing entry of the copy as well as adding one, so a table that shared its
    // entries with the service would show star 3 below.
    all.find(q("万位"))->star = 3;
    EXPECT_EQ(service.get_all_positions().size(), 13u);
    EXPECT_EQ(service.get_position(q("万位"))->star, 1);

    // The pattern hub asks through its own interface.
    std::shared_ptr<IPositionSource> source = std::make_shared<PositionService>();
    EXPECT_EQ(source->get_all_positions().keys(), kBuiltIn);
}

TEST(PositionServiceNumbers, DigitsAtThePositions) {
    // Indices 0 and 4 of the digits 4,0,5,5,2 give 4 and 2.
    EXPECT_EQ(PositionService::extract_numbers(q("4,0,5,5,2"), {{0, 4}, 2}), (std::vector<int>{4, 2}));
    // Index 7 lies beyond the five digits and is left out, so one number comes back although star
    // is 2.
    EXPECT_EQ(PositionService::extract_numbers(q("4,0,5,5,2"), {{3, 7}, 2}), (std::vector<int>{5}));
    // Digits without commas are accepted too, and the result follows the order of the indices: 2,
    // 1, 0 give 5, 0, 4.
    EXPECT_EQ(PositionService::extract_numbers(q("40552"), {{2, 1, 0}, 3}), (std::vector<int>{5, 0, 4}));
    EXPECT_TRUE(PositionService::extract_numbers(q(""), {{0}, 1}).empty());
}

}  // namespace
