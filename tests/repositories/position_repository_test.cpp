/*
 * Checks how named position combinations are saved, listed, looked up and removed in a temporary
 * database, where the list of positions is kept as JSON text. Most checks go through the
 * repository, while two fixture helpers read or write the raw column to see the stored text or to
 * plant text that cannot be parsed. Failures come back as neutral values plus a log line, so the
 * tests look at the result and the log together.
 */
#include "src/infrastructure/database/repositories/position_repository.h"
#include "tests/support/draw_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

using test::run;

// Keeps the order of the records, which lets the tests compare the listing order directly.
QStringList names(const std::vector<CustomPositionRecord>& records) {
    QStringList out;
    for (const auto& r : records) out << r.name;
    return out;
}

class PositionRepositoryTest : public ::testing::Test {
protected:
    test::TempDatabase tdb;
    PositionRepository repo{test::shared_engine(tdb)};
    test::LogCapture log;

    // Reads the column without the repository's parsing. The name must exist, since value() throws
    // on an empty result.
    std::string stored_text(const QString& name) {
        return run(tdb.db().fetch_one("SELECT positions FROM custom_positions WHERE name = ?", {name}))
            .value()["positions"]
            .to_qstring()
            .toStdString();
    }
    // Bypasses save, so the text need not be valid JSON. The star is fixed at 2 because these
    // tests do not examine it.
    void store_raw(const QString& name, const QString& positions) {
        run(tdb.db().execute("INSERT INTO custom_positions (name, positions, star) VALUES (?, ?, 2)",
                             {name, positions}));
    }
};

TEST_F(PositionRepositoryTest, SavedCombinationReadsBackFirst) {
    EXPECT_TRUE(run(repo.save("前后", {0, 4}, 2)));
    EXPECT_TRUE(run(repo.save("万千个", {0, 1, 4}, 3)));
    EXPECT_EQ(stored_text("万千个"), "[0, 1, 4]");
    EXPECT_TRUE(log.contains("保存自定义位置: 万千个, 位置=[0, 1, 4], 星级=3", LogLevel::INFO));

    const auto all = run(repo.get_all());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "万千个");
    EXPECT_EQ(all[0].positions, (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(all[0].star, 3);
    // A stamp such as 2025-01-05 12:00:00 has 19 characters.
    EXPECT_EQ(all[0].created_at.size(), 19);
    EXPECT_TRUE(log.contains("获取所有自定义位置: 2个", LogLevel::DEBUG));

    // An empty combination is accepted and reads back as an empty list, distinct from a missing
    // record.
    EXPECT_TRUE(run(repo.save("空", {}, 1)));
    EXPECT_EQ(stored_text("空"), "[]");
    EXPECT_EQ(run(repo.get_by_name("空"))->positions, std::vector<int>{});
}

TEST_F(PositionRepositoryTest, SavingAnExistingNameReplacesItAndMovesItFirst) {
    run(repo.save("甲", {0, 1}, 2));
    run(repo.save("乙", {2, 3}, 2));
    // The id is noted because replacing a name gives it a new, higher one, and the replaced entry
    // then leads the list ahead of the later-created 乙.
    const qint64 old_id = run(repo.get_by_name("甲"))->id;
    EXPECT_TRUE(run(repo.save("甲", {1, 2, 3}, 3)));
    EXPECT_EQ(run(repo.get_count()), 2);
    const auto all = run(repo.get_all());
    EXPECT_EQ(names(all), (QStringList{"甲", "乙"}));
    EXPECT_GT(all[0].id, old_id);
    EXPECT_EQ(all[0].positions, (std::vector<int>{1, 2, 3}));
}

// One damaged row must not hide the user's other combinations.
TEST_F(PositionRepositoryTest, ARowThatCannotBeReadIsSkippedWithAWarning) {
    run(repo.save("好一", {0, 1}, 2));
    // Three kinds of damage: text that is cut off, valid JSON that is no list, and a list holding
    // a number that is not whole. Readable rows stand before and after them, so the listing must
    // carry on past each.
    store_raw("坏JSON", "[0, 1");
    store_raw("不是列表", "{\"a\": 1}");
    store_raw("非整数", "[0, 1.5]");
    run(repo.save("好二", {3, 4}, 2));

    const auto all = run(repo.get_all());
    EXPECT_EQ(names(all), (QStringList{"好二", "好一"}));
    EXPECT_TRUE(log.contains("跳过无效的自定义位置: 坏JSON, 错误: ", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("跳过无效的自定义位置: 不是列表", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("跳过无效的自定义位置: 非整数", LogLevel::WARNING));
    // This line reports a failed read as a whole; skipping single rows must not trigger it.
    EXPECT_FALSE(log.contains("获取自定义位置失败"));

    // A lookup by name has no other row to fall back on, so the same damage gives no record and an
    // error instead of a warning.
    EXPECT_FALSE(run(repo.get_by_name("坏JSON")).has_value());
    EXPECT_TRUE(log.contains("获取自定义位置失败: ", LogLevel::ERROR));
    // Existence and count do not depend on readable positions: two good rows and three damaged
    // ones make 5.
    EXPECT_TRUE(run(repo.exists("坏JSON")));
    EXPECT_EQ(run(repo.get_count()), 5);
    EXPECT_TRUE(run(repo.save("坏JSON", {0, 2}, 2))) << "saving the name replaces the bad row";
    EXPECT_EQ(run(repo.get_by_name("坏JSON"))->positions, (std::vector<int>{0, 2}));
    EXPECT_TRUE(run(repo.remove("不是列表")));
}

TEST_F(PositionRepositoryTest, UnknownNamesAndCaseSensitivity) {
    run(repo.save("ABC", {0, 1, 2}, 3));
    // The save above has logged already, and the check below needs an empty log.
    log.clear();
    EXPECT_FALSE(run(repo.get_by_name("abc")).has_value());
    EXPECT_FALSE(run(repo.exists("abc")));
    EXPECT_TRUE(log.messages().empty()) << "a name nobody has is not an error";
    EXPECT_TRUE(run(repo.exists("ABC")));

    EXPECT_TRUE(run(repo.remove("ABC")));
    EXPECT_TRUE(log.contains("删除自定义位置: ABC", LogLevel::INFO));
    // The second removal finds nothing, which returns false with a warning rather than an error.
    EXPECT_FALSE(run(repo.remove("ABC")));
    EXPECT_TRUE(log.contains("自定义位置不存在: ABC", LogLevel::WARNING));
    EXPECT_EQ(run(repo.get_count()), 0);
    EXPECT_TRUE(run(repo.get_all()).empty());
}

TEST_F(PositionRepositoryTest, EveryOperationReturnsItsNeutralValueWhenTheTableIsGone) {
    run(tdb.db().execute("DROP TABLE custom_positions"));
    EXPECT_FALSE(run(repo.save("甲", {0}, 1)));
    EXPECT_TRUE(run(repo.get_all()).empty());
    EXPECT_FALSE(run(repo.get_by_name("甲")).has_value());
    EXPECT_FALSE(run(repo.remove("甲")));
    EXPECT_FALSE(run(repo.exists("甲")));
    EXPECT_EQ(run(repo.get_count()), 0);
    for (const char* line : {"保存自定义位置失败: ", "获取自定义位置失败: ", "删除自定义位置失败: ",
                             "检查自定义位置存在性失败: ", "获取自定义位置总数失败: "})
        EXPECT_TRUE(log.contains(line, LogLevel::ERROR)) << line;
    // Listing and looking up by name share one error text, hence two entries.
    EXPECT_EQ(log.count("获取自定义位置失败: ", LogLevel::ERROR), 2);
}

}  // namespace
