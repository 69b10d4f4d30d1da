/*
 * Checks what analyze_position returns, stores, logs and announces for a built-in position, a
 * custom one, an unknown one, a game without draws and a table that has gone. The hub and the
 * service under test share one PositionService, so a position added through it is known to both.
 * Tests that compare figures store draws first, analyse, and then match the records by pattern
 * type and value against PatternWorld::expected run over the same draws.
 */
#include "src/application/pattern_analysis/pattern_analysis_service.h"
#include "src/application/position/position_service.h"
#include "tests/support/pattern_world.h"

#include <gtest/gtest.h>

namespace {

using test::run;

QString q(const char* s) { return QString::fromUtf8(s); }

const QString kGame = QStringLiteral("TRON1");

class PatternAnalysisTest : public ::testing::Test {
protected:
    PatternAnalysisTest() {
        run(positions->initialize());
        w.hub->position_service = positions;
    }

    // The stored records of the position, as the hub reads them.
    std::vector<PatternData> stored(const QString& position) { return run(w.hub->get_patterns(kGame, position)); }

    // Declaration order matters: service is built from w.hub and positions, so both must come
    // before it.
    test::PatternWorld w;
    std::shared_ptr<PositionService> positions = std::make_shared<PositionService>();
    PatternAnalysisService service{w.hub, positions};
};

TEST_F(PatternAnalysisTest, APositionIsAnalysedOverTheNewestHundredDraws) {
    const auto draws = w.store_draws(kGame, 150);
    EXPECT_TRUE(w.log.contains("形态分析服务初始化", LogLevel::INFO));

    const std::optional<PositionAnalysis> result = run(service.analyze_position(kGame, q("万位")));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->position, q("万位"));
    ASSERT_EQ(result->patterns.size(), 10u);
    // The returned records equal a fresh read through the hub, so the caller gets what was stored,
    // not a separate set of computed values.
    EXPECT_EQ(result->patterns, stored(q("万位")));

    PositionConfigs config;
    config.insert_or_assign(q("万位"), {{0}, 1});
    // Of the 150 draws, the last 100 (indices 50 to 149) are the newest, so figures taken over
    // more draws or older ones would differ.
    const auto expected =
        test::PatternWorld::expected(config, std::vector<LotteryData>(draws.end() - 100, draws.end()));
    // By pattern type, then value, as text.
    std::vector<QString> order;
    for (const PatternData& p : result->patterns) {
        order.push_back(p.pattern_type + "/" + p.pattern_value);
        const PatternValueStats& s = *expected.find(q("万位"))->find(p.pattern_type)->find(p.pattern_value);
        EXPECT_EQ(p.game_code, kGame);
        EXPECT_EQ(p.position, q("万位"));
        EXPECT_EQ(p.omission, s.omission);
        EXPECT_EQ(p.max_omission, s.max_omission);
        EXPECT_DOUBLE_EQ(p.avg_omission.value_or(-1), s.avg_omission);
        EXPECT_EQ(p.appear_count, s.appear_count);
        EXPECT_EQ(p.last_period, s.last_period);
        EXPECT_TRUE(p.id.has_value());
        EXPECT_EQ(p.to_dict().keys().size(), 10u);
    }
    // Sorting is by character code, not by meaning: digits come before Chinese characters, and 合
    // before 质. The groups of 3, 2, 2 and 3 values add up to the 10 patterns expected above.
    EXPECT_EQ(order,
              (std::vector<QString>{q("012路/0路"), q("012路/1路"), q("012路/2路"), q("单双/单"), q("单双/双"),
                                    q("大小/大"), q("大小/小"), q("质合/合"), q("质合/质"), q("质合/非质非合")}));
    ASSERT_EQ(w.updates.size(), 1u);
    EXPECT_EQ(w.updates[0].position, q("万位"));
    EXPECT_TRUE(w.log.contains("形态流式计算读取完成: TRON1, rows=100", LogLevel::DEBUG));
}

TEST_F(PatternAnalysisTest, ACustomPositionIsAnalysedWithItsOwnConfiguration) {
    const auto draws = w.store_draws(kGame, 60);
    ASSERT_TRUE(run(positions->add_custom_position(q("万千个"), {0, 1, 4}, 3)));
    // With only 60 draws the limit of 100 does not bite, so the expected figures use all of them.
    const auto result = run(service.analyze_position(kGame, q("万千个")));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->patterns.size(), 8u);
    PositionConfigs config;
    config.insert_or_assign(q("万千个"), {{0, 1, 4}, 3});
    const auto expected = test::PatternWorld::expected(config, draws);
    for (const PatternData& p : result->patterns)
        EXPECT_EQ(p.appear_count, expected.find(q("万千个"))->find(p.pattern_type)->find(p.pattern_value)->appear_count)
            << p.pattern_type.toStdString() << "/" << p.pattern_value.toStdString();
}

TEST_F(PatternAnalysisTest, AnUnknownPositionGivesNothingAndComputesNothing) {
    w.store_draws(kGame, 20);
    // The lookup of the position comes first: no draws are read, nothing is calculated, no update
    // is sent and no row is written.
    EXPECT_EQ(run(service.analyze_position(kGame, q("七星"))), std::nullopt);
    EXPECT_EQ(w.log.count("位置不存在: 七星", LogLevel::WARNING), 1);
    EXPECT_FALSE(w.log.contains("没有开奖数据"));
    EXPECT_FALSE(w.log.contains("形态计算"));
    EXPECT_TRUE(w.updates.empty());
    EXPECT_EQ(w.stored_rows(), 0);
}

TEST_F(PatternAnalysisTest, AGameWithoutDrawsShowsWhatWasStoredBefore) {
    // A known position with no records still gives a result, with an empty pattern list; nullopt
    // is kept for an unknown position.
    EXPECT_EQ(run(service.analyze_position(kGame, q("后二"))), (PositionAnalysis{q("后二"), {}}));
    EXPECT_TRUE(w.log.contains("没有形态数据可保存: TRON1 后二", LogLevel::WARNING));

    PatternRow row;
    row.game_code = kGame;
    row.position = q("后二");
    row.pattern_type = q("对子");
    row.pattern_value = q("对子");
    row.omission = 42;
    // The row is written straight to the repository. Its omission of 42 must come back unchanged,
    // as there are no draws to calculate a new one from.
    run(w.pattern_repository->save_batch({row}));
    const auto result = run(service.analyze_position(kGame, q("后二")));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->patterns.size(), 1u);
    EXPECT_EQ(result->patterns[0].omission, 42);
}

TEST_F(PatternAnalysisTest, AFailedReadOfTheStatisticsReachesTheCaller) {
    w.store_draws(kGame, 20);
    run(w.tdb.db().execute("DROP TABLE pattern_data"));
    // The calculation's own failure is absorbed; the read's is not.
    EXPECT_NE(test::error_of(service.analyze_position(kGame, q("万位"))).find("pattern_data"), std::string::npos);
    EXPECT_TRUE(w.log.contains("形态计算失败: ", LogLevel::ERROR));
}

}  // namespace
