/*
 * Exercises the pattern statistics store against a temporary database, checking the values it
 * returns as well as the log lines it writes. Rows from one helper go in through the repository
 * and come back through its typed queries or through raw SQL on the same database, which shows
 * what is stored without the repository's own reading code. Triggers and a dropped table force
 * failures. The two save paths have different contracts: a batch trims keys and throws on failure,
 * while a single save keeps keys as given and returns false.
 */
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "tests/support/draw_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

using test::error_of;
using test::run;

// The maximum and average follow from omission: 4 gives a maximum of 9 and an average of 2.0. A
// test that needs another figure overwrites the field afterwards.
PatternRow stats(QString position, QString type, QString value, int omission, QString last_period = "20250105001") {
    PatternRow row;
    row.game_code = "TRON1";
    row.position = std::move(position);
    row.pattern_type = std::move(type);
    row.pattern_value = std::move(value);
    row.omission = omission;
    row.max_omission = omission + 5;
    row.avg_omission = omission / 2.0;
    row.appear_count = 3;
    row.last_period = std::move(last_period);
    return row;
}

// Reduces rows to type:value in the order received, so one comparison checks both content and
// order.
QStringList values(const std::vector<PatternRow>& rows) {
    QStringList out;
    for (const PatternRow& r : rows) out << r.pattern_type + ":" + r.pattern_value;
    return out;
}

// tdb is declared before repo because members are built in declaration order and repo's
// initialiser already uses it.
class PatternRepositoryTest : public ::testing::Test {
protected:
    test::TempDatabase tdb;
    PatternRepository repo{test::shared_engine(tdb)};
    test::LogCapture log;

    std::int64_t rows() { return tdb.scalar("SELECT COUNT(*) FROM pattern_data"); }
};

TEST_F(PatternRepositoryTest, BatchStoresEveryFigureAndReadsBackTypedRows) {
    // Spaces surround the position, type and period here, and the read below finds all three
    // without them.
    PatternRow padded = stats("  万位 ", " 大小 ", "大", 4, " 20250105009 ");
    // 2.75 differs from the 2.0 that the helper derives from 4, so the read proves that the given
    // figure is stored.
    padded.avg_omission = 2.75;
    PatternRow no_period = stats("万位", "大小", "小", 0);
    no_period.last_period.reset();
    EXPECT_EQ(run(repo.save_batch({padded, no_period})), 2);
    EXPECT_TRUE(log.contains("批量保存形态数据: 2条", LogLevel::INFO));
    // The nine types follow the column order: four key texts, then omission, maximum, average,
    // count and last period.
    EXPECT_TRUE(log.contains(
        "第一条参数类型: ['text', 'text', 'text', 'text', 'integer', 'integer', 'real', 'integer', 'text']",
        LogLevel::DEBUG));

    const std::vector<PatternRow> read = run(repo.get_patterns("TRON1", "万位", "大小"));
    ASSERT_EQ(read.size(), 2u);
    // Both rows share a type, so the value decides the order, and 大 sorts before 小 as text.
    const PatternRow& big = read[0];
    EXPECT_EQ(big.position, "万位") << "key fields are trimmed";
    EXPECT_EQ(big.pattern_type, "大小");
    EXPECT_EQ(big.pattern_value, "大");
    EXPECT_EQ(big.omission, 4);
    EXPECT_EQ(big.max_omission, 9);
    EXPECT_DOUBLE_EQ(big.avg_omission, 2.75);
    EXPECT_EQ(big.appear_count, 3);
    EXPECT_EQ(big.last_period, "20250105009");
    EXPECT_TRUE(big.id.has_value());
    EXPECT_TRUE(big.updated_at.has_value());
    EXPECT_EQ(read[1].last_period, "") << "an unset last period is stored as empty text, never null";
}

TEST_F(PatternRepositoryTest, ASavedKeyReplacesTheStoredRow) {
    run(repo.save_batch({stats("万位", "大小", "大", 1)}));
    // Backdating makes a refreshed stamp visible even when both saves fall within the same second.
    run(tdb.db().execute("UPDATE pattern_data SET updated_at = '2000-01-01 00:00:00'"));
    const std::int64_t old_id = tdb.scalar("SELECT id FROM pattern_data");

    // Two rows with one key in one batch: both count, the later one stays.
    EXPECT_EQ(run(repo.save_batch({stats("万位", "大小", "大", 7), stats("万位", "大小", "大", 8)})), 2);
    EXPECT_EQ(rows(), 1);
    const PatternRow row = run(repo.get_patterns("TRON1", "万位")).at(0);
    EXPECT_EQ(row.omission, 8);
    // A higher id means that the old row went and a new one took over its key. An update in place
    // would keep the id, so nothing may hold on to an id across saves.
    EXPECT_GT(*row.id, old_id);
    EXPECT_NE(row.updated_at, "2000-01-01 00:00:00");
}

TEST_F(PatternRepositoryTest, EmptyBatchIssuesNoStatement) {
    EXPECT_EQ(run(repo.save_batch({})), 0);
    EXPECT_TRUE(log.contains("没有有效的形态数据可保存", LogLevel::WARNING));
    EXPECT_FALSE(log.contains("批量保存形态数据: "));
}

// Reported as a failure, so a pattern pass never announces statistics that were not stored.
TEST_F(PatternRepositoryTest, FailedBatchStoresNothingAndThrows) {
    // The trigger accepts the first row and refuses the second. Zero rows at the end therefore
    // show that a batch is all or nothing.
    run(tdb.db().execute("CREATE TRIGGER refuse BEFORE INSERT ON pattern_data WHEN NEW.pattern_value = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_EQ(error_of(repo.save_batch({stats("万位", "大小", "大", 1), stats("万位", "大小", "bad", 1)})), "refused");
    EXPECT_TRUE(log.contains("批量保存形态数据失败: refused", LogLevel::ERROR));
    // The log quotes the first row of the batch, not the refused one. Its 6 and 0.5 come from
    // omission 1.
    EXPECT_TRUE(log.contains("第一条数据: {game_code: TRON1, position: 万位, pattern_type: 大小, pattern_value: 大, "
                             "omission: 1, max_omission: 6, avg_omission: 0.5, appear_count: 3, last_period: "
                             "20250105001}",
                             LogLevel::ERROR));
    EXPECT_EQ(rows(), 0);
}

TEST_F(PatternRepositoryTest, SaveKeepsKeysAsGivenAndReportsFailureAsFalse) {
    // The leading space survives here although save_batch would trim it, so the two paths can
    // store different keys for the same input.
    EXPECT_TRUE(run(repo.save(stats(" 万位", "大小", "大", 2))));
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM pattern_data WHERE position = ' 万位'"), 1);

    // Without a WHEN clause the trigger refuses all further inserts.
    run(tdb.db().execute("CREATE TRIGGER refuse BEFORE INSERT ON pattern_data BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_FALSE(run(repo.save(stats("万位", "大小", "小", 2))));
    EXPECT_TRUE(log.contains("保存形态数据失败: no", LogLevel::ERROR));
    EXPECT_TRUE(log.contains("数据内容: {game_code: TRON1, position: 万位", LogLevel::ERROR));
}

TEST_F(PatternRepositoryTest, PatternsOrderByTypeThenValueAsText) {
    // Inserted out of order on purpose of the sort check: as text "10" precedes "2", and the row
    // of the other position must not show up.
    run(repo.save_batch({stats("万位", "路数", "2", 1), stats("万位", "路数", "10", 1), stats("万位", "大小", "小", 1),
                         stats("万位", "大小", "大", 1), stats("千位", "大小", "大", 1)}));
    EXPECT_EQ(values(run(repo.get_patterns("TRON1", "万位", "路数"))), (QStringList{"路数:10", "路数:2"}));
    const QStringList all{"大小:大", "大小:小", "路数:10", "路数:2"};
    EXPECT_EQ(values(run(repo.get_patterns("TRON1", "万位"))), all);
    // An empty type means no type filter, the same as leaving the argument out.
    EXPECT_EQ(values(run(repo.get_patterns("TRON1", "万位", ""))), all);
    EXPECT_TRUE(run(repo.get_patterns("TRON1", "百位")).empty());
}

TEST_F(PatternRepositoryTest, HighOmissionsComeHighestFirst) {
    // 9 and 10 sit on either side of the default threshold, which is inclusive: 10 is returned and
    // 9 is not. The 40 belongs to another position and must stay out.
    run(repo.save_batch({stats("万位", "大小", "大", 9), stats("万位", "大小", "小", 10), stats("万位", "单双", "单", 25),
                         stats("千位", "单双", "双", 40)}));
    const auto high = run(repo.get_high_omission("TRON1", "万位"));
    ASSERT_EQ(high.size(), 2u);
    EXPECT_EQ(high[0].omission, 25);
    EXPECT_EQ(high[1].omission, 10);
    EXPECT_TRUE(run(repo.get_high_omission("TRON1", "万位", 26)).empty());
}

TEST_F(PatternRepositoryTest, UpdateOmissionTouchesOnlyItsKey) {
    run(repo.save_batch({stats("万位", "大小", "大", 3), stats("万位", "大小", "小", 3)}));
    EXPECT_TRUE(run(repo.update_omission("TRON1", "万位", "大小", "大", 12)));
    EXPECT_EQ(tdb.scalar("SELECT omission FROM pattern_data WHERE pattern_value = '大'"), 12);
    EXPECT_EQ(tdb.scalar("SELECT omission FROM pattern_data WHERE pattern_value = '小'"), 3);
    EXPECT_TRUE(run(repo.update_omission("TRON1", "万位", "大小", "中", 1))) << "no match still counts as done";
    EXPECT_EQ(rows(), 2);

    // With the table gone the statement itself fails, which gives false, unlike an update that
    // merely matches no row.
    run(tdb.db().execute("DROP TABLE pattern_data"));
    EXPECT_FALSE(run(repo.update_omission("TRON1", "万位", "大小", "大", 1)));
    EXPECT_TRUE(log.contains("更新遗漏值失败: ", LogLevel::ERROR));
}

TEST_F(PatternRepositoryTest, DeleteOnePositionOrTheWholeGame) {
    // Empties the table first, so each round starts from three rows of one game and one row of
    // another that shares a key apart from the game code.
    auto fill = [&] {
        run(tdb.db().execute("DELETE FROM pattern_data"));
        PatternRow other = stats("万位", "大小", "大", 1);
        other.game_code = "Binance1";
        run(repo.save_batch({stats("万位", "大小", "大", 1), stats("万位", "大小", "小", 1), stats("千位", "大小", "大", 1),
                             other}));
    };
    fill();
    EXPECT_EQ(run(repo.delete_patterns("TRON1", "万位")), 2);
    EXPECT_TRUE(log.contains("删除形态数据: TRON1, 删除2条", LogLevel::INFO));
    // An unset position and an empty one both mean the whole game.
    for (const std::optional<QString>& all : {std::optional<QString>(), std::optional<QString>("")}) {
        fill();
        EXPECT_EQ(run(repo.delete_patterns("TRON1", all)), 3);
        EXPECT_EQ(rows(), 1) << "the other game keeps its rows";
    }
    // Earlier deletions logged the same text, so the log must be emptied before its absence can
    // mean anything.
    log.clear();
    EXPECT_EQ(run(repo.delete_patterns("TRON1", "个位")), 0);
    EXPECT_FALSE(log.contains("删除形态数据"));
}

}  // namespace
