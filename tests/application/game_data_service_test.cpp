/*
 * Tests the service that lists the configured games and reads and synchronises their draws. The
 * game list comes from parsed YAML alone, while the draws come from the store of an AnalysisWorld,
 * filled either by direct inserts or by the simulator. Failed reads must come back as nullopt with
 * an ERROR record, so that a caller can tell them from a game without draws.
 */
#include "src/application/game_data/game_data_service.h"
#include "tests/application/analysis_world.h"

#include <gtest/gtest.h>

namespace {

using test::run;

QString q(const char* s) { return QString::fromUtf8(s); }

const QString kGame = QStringLiteral("TRON1");

// Turns YAML text into the shared, read-only configuration that the service's constructor takes.
std::shared_ptr<const ConfigValue> yaml(const char* text) {
    return std::make_shared<const ConfigValue>(parse_yaml(text));
}

class GameDataTest : public ::testing::Test {
protected:
    test::AnalysisWorld w;
    // Built without a configuration, which is enough for the tests that only read or synchronise
    // draws.
    GameDataService service{w.lottery_hub, nullptr};
};

TEST_F(GameDataTest, ListsTheConfiguredGamesInFileOrder) {
    // Five entries give four games. Broken1 is skipped with a warning because its value is no
    // mapping; Ethereum1 is listed although enabled is false; Binance1 has no name and shows its
    // code instead; the numbers 123 and 456 become text.
    const GameDataService configured(w.lottery_hub, yaml(R"(
logging: {level: INFO}
games:
  TRON1: {name: 波场分分彩, enabled: true}
  Ethereum1: {name: 以太坊分分彩, enabled: false}
  Broken1: just a text
  Binance1: {code: Binance1}
  123: {name: 456}
)"));
    w.log.clear();
    EXPECT_EQ(configured.get_available_games(), (std::vector<GameEntry>{{kGame, q("波场分分彩")},
                                                                        {q("Ethereum1"), q("以太坊分分彩")},
                                                                        {q("Binance1"), q("Binance1")},
                                                                        {q("123"), q("456")}}));
    EXPECT_TRUE(w.log.contains("获取可用游戏列表，config keys: ['logging', 'games']", LogLevel::DEBUG));
    EXPECT_TRUE(w.log.contains("games_config: 5 个游戏", LogLevel::DEBUG));
    EXPECT_TRUE(w.log.contains("游戏配置不是字典: Broken1", LogLevel::WARNING));
    EXPECT_TRUE(w.log.contains("  添加游戏: TRON1 -> 波场分分彩", LogLevel::DEBUG));
    EXPECT_TRUE(w.log.contains("获取到 4 个可用游戏", LogLevel::INFO));
}

TEST_F(GameDataTest, WithoutGamesTheListIsEmpty) {
    EXPECT_TRUE(service.get_available_games().empty());
    EXPECT_TRUE(w.log.contains("获取到 0 个可用游戏", LogLevel::INFO));
    // No configuration, no games key and an empty mapping all count as having no games. A games
    // key with nothing after it does not: it is among the broken ones below.
    EXPECT_TRUE(GameDataService(w.lottery_hub, yaml("logging: {level: INFO}\n")).get_available_games().empty());
    EXPECT_TRUE(GameDataService(w.lottery_hub, yaml("games: {}\n")).get_available_games().empty());
    // A `games` that is no mapping is a broken configuration: the page hears of it.
    for (const char* broken : {"games: [TRON1]\n", "games: TRON1\n", "games: 3\n", "games:\n"})
        EXPECT_THROW(GameDataService(w.lottery_hub, yaml(broken)).get_available_games(), std::invalid_argument)
            << broken;
}

TEST_F(GameDataTest, PagesThroughTheStoredDraws) {
    test::insert_draws(w.tdb, kGame, 30);
    // Draws come newest first, so an offset of 10 skips periods 30 to 21 and a limit of 5 returns
    // 20 to 16. The value_or turns a failed read into an empty page, which the size check then
    // reports.
    const auto page = run(service.get_game_data(kGame, 5, 10)).value_or(std::vector<GameDrawRow>{});
    ASSERT_EQ(page.size(), 5u);
    EXPECT_EQ(page[0].period, test::period_of(20));
    EXPECT_EQ(page[4].period, test::period_of(16));
    EXPECT_EQ(page[0].game_code, kGame);
    EXPECT_EQ(page[0].open_time, q("2025-01-05 00:19:00"));
    // The offset equals the number of draws, and the result is a present but empty page, not
    // nullopt.
    EXPECT_EQ(run(service.get_game_data(kGame, 20, 30)), std::vector<GameDrawRow>{}) << "past the last draw";
    EXPECT_EQ(run(service.get_total_count(kGame)), 30);
    EXPECT_EQ(run(service.get_latest_period(kGame)), test::period_of(30));
    EXPECT_EQ(run(service.get_latest_period(q("Ethereum1"))), std::nullopt);

    // The first page is read from the store every time, never from the hub's cache.
    const auto newest = [&] { return run(service.get_game_data(kGame, 3)).value_or(std::vector<GameDrawRow>{}); };
    ASSERT_FALSE(newest().empty());
    EXPECT_EQ(newest()[0].period, test::period_of(30));
    // Draw 31 goes straight into the table, behind the hub's back. The page was already read
    // above, so a cached copy would still begin with draw 30.
    test::insert_draws(w.tdb, kGame, 1, "20250105", "2025-01-05 01:00:00", 31);
    ASSERT_FALSE(newest().empty());
    EXPECT_EQ(newest()[0].period, test::period_of(31));
}

TEST_F(GameDataTest, SynchronisesTheNewestDraws) {
    EXPECT_TRUE(run(service.sync_game_data(kGame, 100)));
    EXPECT_EQ(w.stored(kGame), 100);
    EXPECT_TRUE(w.log.contains("同步游戏数据成功: TRON1, 同步了 100 条数据", LogLevel::INFO));

    // False here means that nothing was synchronised, not that an error occurred: the log still
    // calls it a success, with 0 draws.
    EXPECT_FALSE(run(service.sync_game_data(q("Nowhere1"))));
    EXPECT_TRUE(w.log.contains("同步游戏数据成功: Nowhere1, 同步了 0 条数据", LogLevel::INFO));
    EXPECT_FALSE(w.log.contains("同步游戏数据失败"));
}

TEST_F(GameDataTest, FailuresBecomeNeutralResults) {
    run(w.tdb.db().execute("DROP TABLE lottery_data"));
    // Told apart from a game without draws: the page says the read failed.
    EXPECT_EQ(run(service.get_game_data(kGame)), std::nullopt);
    EXPECT_EQ(run(service.get_total_count(kGame)), std::nullopt);
    EXPECT_EQ(run(service.get_latest_period(kGame)), std::nullopt);
    for (const char* text : {"获取游戏数据失败 TRON1: ", "获取数据总数失败 TRON1: ", "获取最新期号失败 TRON1: "})
        EXPECT_TRUE(w.log.contains(text, LogLevel::ERROR)) << text;
    // Looks only at the ERROR records of this service, since other parts may log the same failed
    // query in their own way.
    for (const LogRecord& r : w.log.records()) {
        if (r.level == LogLevel::ERROR && r.name == "src.application.game_data.game_data_service") {
            EXPECT_TRUE(r.trace.empty()) << "without the traceback";
        }
    }
}

}  // namespace
