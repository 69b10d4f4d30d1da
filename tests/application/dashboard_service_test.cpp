/*
 * Tests the dashboard service against a real store: its summary of a game, its omission
 * statistics, and synchronisation through the draw API or the cloud. Draws and patterns are put
 * into the database, the service's tasks are driven to their end with run, and both the results
 * and the log records are checked. A recurring rule is that failures come back as plain results
 * instead of exceptions. The cloud path is tested three ways: with no cloud service, with a
 * scripted one, and with the real one talking to a local export server.
 */
#include "src/application/dashboard/dashboard_service.h"
#include "src/application/cloud_sync/cloud_game_sync_adapter.h"
#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/core/utils/beijing_time.h"
#include "tests/application/analysis_world.h"
#include "tests/support/cloud_export_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using test::run;

QString q(const char* s) { return QString::fromUtf8(s); }

// The synchronisation tests need a code that the simulator serves, and this is one; Nowhere1
// stands for a code it does not know.
const QString kGame = QStringLiteral("TRON1");

// A cloud sync service that answers as scripted and records its calls.
class ScriptedCloudSync : public ICloudGameSync {
public:
    std::vector<QString> calls;
    // While this is set, both methods throw a runtime_error with this text; the call is recorded
    // first, so calls lists failed attempts too.
    std::optional<std::string> fail_with;

    async_core::Task<GameSyncResult> sync_game_all(QString game_code) override {
        calls.push_back("one:" + game_code);
        if (fail_with) throw std::runtime_error(*fail_with);
        // Success together with cancelled, and no game_code, is an unusual mix on purpose of the
        // check: a service that rebuilt the result instead of passing it on would lose it.
        co_return GameSyncResult{.success = true, .count = 7, .cancelled = true};
    }
    async_core::Task<GameSyncResults> sync_all_games(QStringList game_codes) override {
        calls.push_back("all:" + game_codes.join(','));
        if (fail_with) throw std::runtime_error(*fail_with);
        GameSyncResults results;
        for (const QString& code : game_codes) results.insert_or_assign(code, {true, 3, code});
        co_return results;
    }
};

// The world is declared first, so its log already listens when the services are constructed, and
// it outlives them. Both services share the same hubs and repository; they differ just in whether
// a cloud service was passed.
class DashboardTest : public ::testing::Test {
protected:
    test::AnalysisWorld w;
    std::shared_ptr<ScriptedCloudSync> cloud = std::make_shared<ScriptedCloudSync>();
    DashboardService service{w.lottery_hub, w.pattern_hub, w.lottery_repository};
    DashboardService with_cloud{w.lottery_hub, w.pattern_hub, w.lottery_repository, cloud};
};

TEST_F(DashboardTest, SummarisesAGame) {
    EXPECT_TRUE(w.log.contains("仪表盘服务初始化", LogLevel::INFO));
    // 10 draws yesterday evening, 10 today (the clock says 2025-01-05).
    test::insert_draws(w.tdb, kGame, 20, "20250104", "2025-01-04 23:50:00");
    // A second game shows that the total of 20 is counted per game, and gives the game list two
    // entries.
    test::insert_draws(w.tdb, q("Binance1"), 3);

    const DashboardData data = run(service.get_dashboard_data(kGame));
    EXPECT_EQ(data.game_code, kGame);
    ASSERT_TRUE(data.latest_lottery.has_value());
    EXPECT_EQ(data.latest_lottery->period, q("202501040020"));
    // The draws lie one minute apart, so the 20th falls 19 minutes after 23:50:00, past midnight.
    // Its period still carries the date 20250104, which is why today's count has to go by open
    // time and not by period.
    EXPECT_EQ(data.latest_lottery->open_time, q("2025-01-05 00:09:00"));
    EXPECT_EQ(data.total_count, 20);
    EXPECT_EQ(data.today_sync_count, 10) << "only the draws of today's date";
    EXPECT_EQ(data.sync_status, q("normal"));
    // The clock's 789 milliseconds are printed with six digits, as 789000.
    EXPECT_EQ(data.last_update_time, q("2025-01-05T12:34:56.789000"));
    EXPECT_EQ(data.error, std::nullopt);
    EXPECT_TRUE(w.log.contains("获取仪表盘数据: TRON1, 总数: 20", LogLevel::DEBUG));

    // The rows stay as they are and only the clock moves: no draw is dated 6 January, so today's
    // count drops from 10 to 0.
    w.clock.set(QDateTime(QDate(2025, 1, 6), QTime(8, 0)));
    const DashboardData next_day = run(service.get_dashboard_data(kGame));
    EXPECT_EQ(next_day.today_sync_count, 0);
    EXPECT_EQ(next_day.last_update_time, q("2025-01-06T08:00:00")) << "no fraction when it is zero";

    const auto info = run(service.get_latest_lottery_info(kGame));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->period, q("202501040020"));
    EXPECT_EQ(info->numbers, data.latest_lottery->numbers);
    EXPECT_EQ(info->numbers_list, parse_lottery_numbers(info->numbers));
    EXPECT_EQ(info->numbers_list.size(), 5u);
    EXPECT_EQ(info->game_code, kGame);

    // Binance1 comes first although the draws of TRON1 were inserted before it.
    EXPECT_EQ(run(service.get_game_list()), (QStringList{q("Binance1"), kGame}));
    EXPECT_TRUE(w.log.contains("获取游戏列表: 2个游戏", LogLevel::DEBUG));
}

// "Today" is the draws' date (Beijing), in any machine zone: at 00:30 Beijing
// time a machine west of it still shows the day before.
TEST_F(DashboardTest, TodaysDrawsAreThoseOfTheBeijingDate) {
    test::insert_draws(w.tdb, kGame, 25, "20250104", "2025-01-04 23:55:00");  // 5 on the 4th, 20 on the 5th
    struct Case {
        const char* beijing_now;
        int today;
    };
    // The whole date counts, not just the draws up to now: at 23:58 on the 4th the result is 5,
    // which includes the draw of 23:59.
    const Case cases[] = {{"2025-01-05 00:30:00", 20}, {"2025-01-05 23:30:00", 20}, {"2025-01-04 23:58:00", 5}};
    for (const char* zone : test::kMachineZones) {
        const test::ScopedTimeZone machine_zone(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " at " + c.beijing_now);
            // The conversion must come after the zone is switched, because toLocalTime uses the
            // zone in force at that moment. On a machine set to UTC, 00:30 Beijing time on the 5th
            // becomes 16:30 on the 4th, and the service must still count the 20 draws of the 5th.
            w.clock.set(beijing_time::parse(q(c.beijing_now)).toLocalTime());
            const DashboardData data = run(service.get_dashboard_data(kGame));
            EXPECT_EQ(data.today_sync_count, c.today);
            EXPECT_EQ(data.total_count, 25);
        }
    }
}

// Having no draws is a normal state: the status stays normal, the latest draw is absent, and the
// game list is a present but empty list, where a failed read gives nullopt.
TEST_F(DashboardTest, AGameWithoutDraws) {
    const DashboardData data = run(service.get_dashboard_data(q("Ethereum1")));
    EXPECT_EQ(data.latest_lottery, std::nullopt);
    EXPECT_EQ(data.total_count, 0);
    EXPECT_EQ(data.today_sync_count, 0);
    EXPECT_EQ(data.sync_status, q("normal"));
    EXPECT_EQ(run(service.get_latest_lottery_info(q("Ethereum1"))), std::nullopt);
    EXPECT_EQ(run(service.get_game_list()), QStringList{});
    EXPECT_TRUE(w.log.messages(LogLevel::ERROR).empty());
}

// Two types with four values each give eight rows that share one position and differ only in type
// and value, so the order of the results can be told from those two fields.
TEST_F(DashboardTest, OmissionStatisticsInStoredOrderUpToTheLimit) {
    std::vector<PatternRow> rows;
    for (const char* type : {"单双", "大小"})
        for (const char* value : {"小", "单", "双", "大"}) {
            PatternRow r;
            r.game_code = kGame;
            r.position = q("万位");
            r.pattern_type = q(type);
            r.pattern_value = q(value);
            r.omission = 4;
            r.max_omission = 9;
            r.avg_omission = 2.5;
            r.appear_count = 11;
            r.last_period = q("202501050001");
            rows.push_back(r);
        }
    run(w.pattern_repository->save_batch(rows));

    // No position is passed here, and the result is that of 万位, as the log text below confirms.
    const auto all = run(service.get_omission_stats(kGame));
    ASSERT_EQ(all.size(), 8u);
    std::vector<QString> order;
    for (const auto& r : all) order.push_back(r.pattern_type + "/" + r.pattern_value);
    // The expected order is taken from the pattern hub instead of being spelled out, so the test
    // holds the service to the stored order whatever that order is.
    const auto stored = run(w.pattern_hub->get_patterns(kGame, q("万位")));
    std::vector<QString> stored_order;
    for (const auto& p : stored) stored_order.push_back(p.pattern_type + "/" + p.pattern_value);
    EXPECT_EQ(order, stored_order);
    EXPECT_EQ(all[0], (OmissionStatsRow{kGame, q("万位"), stored[0].pattern_type, stored[0].pattern_value, 4, 9, 2.5,
                                        11, q("202501050001")}));
    EXPECT_TRUE(w.log.contains("获取遗漏统计: TRON1 万位, 数量: 8", LogLevel::DEBUG));

    // A limit cuts the list from the front: 3 gives the first three rows of the full result, and 0
    // gives none rather than all.
    const auto three = run(service.get_omission_stats(kGame, q("万位"), 3));
    EXPECT_EQ(three, std::vector<OmissionStatsRow>(all.begin(), all.begin() + 3));
    EXPECT_TRUE(run(service.get_omission_stats(kGame, q("万位"), 0)).empty());
    EXPECT_TRUE(run(service.get_omission_stats(kGame, q("千位"))).empty());
}

TEST_F(DashboardTest, FailuresBecomeNeutralResults) {
    test::insert_draws(w.tdb, kGame, 5);
    // Five draws were stored first, so the zeros below come from the failed read and not from an
    // empty table.
    run(w.tdb.db().execute("DROP TABLE lottery_data"));
    run(w.tdb.db().execute("DROP TABLE pattern_data"));

    const DashboardData data = run(service.get_dashboard_data(kGame));
    EXPECT_EQ(data.sync_status, q("error"));
    EXPECT_EQ(data.total_count, 0);
    EXPECT_EQ(data.today_sync_count, 0);
    EXPECT_EQ(data.latest_lottery, std::nullopt);
    // A failed summary carries no update time, so it cannot pass for fresh data.
    EXPECT_EQ(data.last_update_time, std::nullopt);
    ASSERT_TRUE(data.error.has_value());
    EXPECT_NE(data.error->indexOf("lottery_data"), -1);
    EXPECT_TRUE(w.log.contains("获取仪表盘数据失败: TRON1, 错误: ", LogLevel::ERROR));

    EXPECT_EQ(run(service.get_latest_lottery_info(kGame)), std::nullopt);
    EXPECT_TRUE(w.log.contains("获取最新开奖信息失败: TRON1, 错误: ", LogLevel::ERROR));
    EXPECT_EQ(run(service.get_game_list()), std::nullopt) << "told apart from a store without games";
    EXPECT_TRUE(w.log.contains("获取游戏列表失败: ", LogLevel::ERROR));
    // Here a failure looks the same as a position without rows, an empty list; the ERROR record is
    // what tells them apart.
    EXPECT_TRUE(run(service.get_omission_stats(kGame, q("后三"))).empty());
    EXPECT_TRUE(w.log.contains("获取遗漏统计失败: TRON1 后三, 错误: ", LogLevel::ERROR));
}

TEST_F(DashboardTest, SynchronisesGamesOneAfterAnother) {
    const GameSyncResult one = run(service.sync_game(kGame, 1));
    EXPECT_EQ(one, (GameSyncResult{.success = true, .count = 1, .game_code = kGame}));
    EXPECT_EQ(w.stored(kGame), 1);

    // Drops the records of the first synchronisation, so the checks below see the batch alone.
    w.log.clear();
    // Ethereum1 is listed twice but the result is a mapping, so three keys remain, in order of
    // first appearance. Two of them succeeded and four codes were listed, which gives the 2/4 in
    // the log.
    const QStringList games = {q("Ethereum1"), q("Nowhere1"), kGame, q("Ethereum1")};
    const GameSyncResults all = run(service.sync_all_games(games, 10));
    EXPECT_EQ(all.keys(), (std::vector<QString>{q("Ethereum1"), q("Nowhere1"), kGame}));
    EXPECT_EQ(*all.find(q("Nowhere1")), (GameSyncResult{.success = false, .count = 0, .game_code = q("Nowhere1")}))
        << "a game the API does not know fails without stopping the others, and without an error text";
    EXPECT_TRUE(all.find(kGame)->success);
    // One of these draws was already stored by the first call: the table grows from 1 row to 10
    // while the count says 10, so it is not a count of new rows.
    EXPECT_EQ(all.find(kGame)->count, 10);
    EXPECT_EQ(w.stored(kGame), 10);
    EXPECT_EQ(w.stored(q("Ethereum1")), 10);
    EXPECT_TRUE(w.log.contains("批量同步完成: 成功 2/4", LogLevel::INFO))
        << "successful games of the mapping, out of every listed code";
    // An unknown game is an ordinary unsuccessful result and does not leave the failure record.
    EXPECT_FALSE(w.log.contains("同步游戏数据失败"));

    EXPECT_TRUE(run(service.sync_all_games({})).empty());
    EXPECT_TRUE(w.log.contains("批量同步完成: 成功 0/0", LogLevel::INFO));
}

// Without a cloud service every requested code still gets an entry with the explanation in error,
// so a caller can treat it like any other failed game. It is a matter of configuration, hence no
// ERROR record.
TEST_F(DashboardTest, CloudSynchronisationWithoutTheCloudService) {
    const GameSyncResult one = run(service.cloud_sync_game(kGame));
    EXPECT_EQ(one,
              (GameSyncResult{.success = false, .count = 0, .game_code = kGame, .error = q("云端同步服务未初始化")}));
    const GameSyncResults all = run(service.cloud_sync_all_games({q("Ethereum1"), kGame}));
    ASSERT_EQ(all.keys(), (std::vector<QString>{q("Ethereum1"), kGame}));
    for (const auto& [code, result] : all)
        EXPECT_EQ(result, (GameSyncResult{
                              .success = false, .count = 0, .game_code = code, .error = q("云端同步服务未初始化")}));
    EXPECT_TRUE(run(service.cloud_sync_all_games({})).empty());
    EXPECT_TRUE(w.log.messages(LogLevel::ERROR).empty());
}

TEST_F(DashboardTest, CloudSynchronisationPassesThrough) {
    EXPECT_EQ(run(with_cloud.cloud_sync_game(kGame)), (GameSyncResult{.success = true, .count = 7, .cancelled = true}))
        << "the cloud service's own result, unchanged";
    const GameSyncResults all = run(with_cloud.cloud_sync_all_games({q("Ethereum1"), kGame}));
    EXPECT_EQ(all.keys(), (std::vector<QString>{q("Ethereum1"), kGame}));
    // The batch goes to the cloud service as one call with the whole list, not as one call per
    // game.
    EXPECT_EQ(cloud->calls, (std::vector<QString>{q("one:TRON1"), q("all:Ethereum1,TRON1")}));

    cloud->fail_with = "segment 3 unreadable";
    EXPECT_EQ(run(with_cloud.cloud_sync_game(kGame)),
              (GameSyncResult{.success = false, .count = 0, .game_code = kGame, .error = q("segment 3 unreadable")}));
    EXPECT_TRUE(w.log.contains("云端同步失败: TRON1, 错误: segment 3 unreadable", LogLevel::ERROR));
    // The exception ends the batch as a whole, so the service fills in the same error for each
    // requested code; a caller still finds an entry for every game it asked for.
    const GameSyncResults failed = run(with_cloud.cloud_sync_all_games({q("Ethereum1"), kGame}));
    ASSERT_EQ(failed.size(), 2u);
    for (const auto& [code, result] : failed)
        EXPECT_EQ(result, (GameSyncResult{
                              .success = false, .count = 0, .game_code = code, .error = q("segment 3 unreadable")}));
    EXPECT_TRUE(w.log.contains("云端批量同步失败, 错误: segment 3 unreadable", LogLevel::ERROR));
}

// Runs the whole chain from the dashboard through the adapter and the cloud service to an HTTP
// server, and on into the draw table.
TEST_F(DashboardTest, CloudSynchronisationThroughTheCloudSyncService) {
    fake_http::FakeHttpServer export_server;
    ASSERT_TRUE(export_server.listen());
    fake_http::CloudExportServer cloud_export{fake_http::CloudExportOptions{.api_key = "xqwvbnrtkz"}};
    std::vector<QJsonObject> records;
    // Each record differs in period, last number and minute: i = 7 gives 1,2,3,4,7 at 10:07:00,
    // and i = 10 gives 1,2,3,4,0 at 10:10:00.
    for (int i = 1; i <= 25; ++i)
        records.push_back(fake_http::CloudExportServer::record(
            kGame, test::period_of(i), QStringLiteral("1,2,3,4,%1").arg(i % 10),
            QStringLiteral("2025-01-05T10:%1:00+08:00").arg(i, 2, 10, QLatin1Char('0'))));
    cloud_export.set_records(kGame, records);
    cloud_export.install(export_server);

    CloudSyncSettings settings;
    settings.base_url = export_server.base_url();
    settings.api_key = QStringLiteral("xqwvbnrtkz");
    // With 25 records, one segment of 10 cannot hold them all, so the count of 25 below also
    // covers moving on to further segments.
    settings.segment_size = 10;
    // The pauses are zero or nearly so to keep the test from waiting.
    settings.request_delay = 0;
    settings.retry_pause = 0.001;
    settings.batch_game_pause = 0;
    auto real_cloud = std::make_shared<CloudSyncService>(w.lottery_hub, settings);
    // The dashboard takes an ICloudGameSync, and the adapter puts the cloud service behind that
    // interface.
    DashboardService dashboard(w.lottery_hub, w.pattern_hub, w.lottery_repository,
                               std::make_shared<CloudGameSyncAdapter>(real_cloud));

    const GameSyncResults all = run(dashboard.cloud_sync_all_games({kGame, q("Nowhere1")}));
    ASSERT_EQ(all.keys(), (std::vector<QString>{kGame, q("Nowhere1")}));
    EXPECT_EQ(*all.find(kGame), (GameSyncResult{.success = true, .count = 25, .game_code = kGame}));
    EXPECT_EQ(w.stored(kGame), 25);
    EXPECT_FALSE(all.find(q("Nowhere1"))->success);
    EXPECT_EQ(all.find(q("Nowhere1"))->game_code, q("Nowhere1"));

    const GameSyncResult again = run(dashboard.cloud_sync_game(kGame));
    EXPECT_TRUE(again.success);
    // This count is of added draws: all 25 are stored by now, so a second run succeeds with 0.
    EXPECT_EQ(again.count, 0) << "nothing is missing any more";
    // Closed while export_server, a local of this test, still exists.
    run(real_cloud->close());
}

}  // namespace
