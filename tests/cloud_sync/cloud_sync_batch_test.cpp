// The cloud sync of several games: batch progress, cancellation at each of
// its points, repeated and failing games, and the queue that lets one cloud
// sync run at a time.

#include "tests/cloud_sync/cloud_fixture.h"

namespace cloud_test {
namespace {

using CloudSyncBatch = CloudSyncTest;

// No list and an empty list both mean the default games, so both forms go through the same
// expectations. Nothing is set up in the cloud, so each game fails at its metadata, yet each still
// gets a result, in the order of the defaults.
TEST_F(CloudSyncBatch, WithoutGamesTheDefaultFifteenRun) {
    for (const std::optional<QStringList>& codes :
         {std::optional<QStringList>(), std::optional<QStringList>(QStringList{})}) {
        // Events pile up across runs; without this the second pass would count 32 batch lines
        // instead of 16.
        events.clear();
        const CloudSyncResults results = test::run(service->sync_all_games(codes));
        EXPECT_EQ(results.keys(), std::vector<QString>(DEFAULT_GAME_CODES.begin(), DEFAULT_GAME_CODES.end()));
        const std::vector<std::string> batch = only("b");
        // One line as each of the 15 games starts plus the closing line, so index 13 is the
        // fourteenth game.
        ASSERT_EQ(batch.size(), 16u);
        EXPECT_EQ(batch.front(), "b:1/15:Ethereum1:正在同步 Ethereum1 (1/15)...");
        EXPECT_EQ(batch[13], "b:14/15:Georgia3.5:正在同步 Georgia3.5 (14/15)...");
        EXPECT_EQ(batch.back(), "b:15/15::同步失败: 成功 0/15, 新增 0 条；无法获取云端元数据")
            << "every game failed alike: said once";
    }
    EXPECT_TRUE(log.contains("批量云端同步完成: 成功 0/15, 共 0 条数据", LogLevel::INFO));
}

TEST_F(CloudSyncBatch, EveryGameInTurnWithItsResult) {
    cloud.set_records("A", records("A", 12));
    cloud.set_records("B", records("B", 3));
    // Missing stands in the middle so that B shows the batch going on after a failure. The closing
    // line adds up the games that worked, 12 + 3 = 15, and names the failed one with its cause;
    // its game field is empty.
    const CloudSyncResults results = test::run(service->sync_all_games(QStringList{"A", "Missing", "B"}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results.find("A")->count, 12);
    EXPECT_FALSE(results.find("Missing")->success) << "a failed game does not stop the batch";
    EXPECT_EQ(results.find("B")->count, 3);
    EXPECT_EQ(only("b"),
              (std::vector<std::string>{"b:1/3:A:正在同步 A (1/3)...", "b:2/3:Missing:正在同步 Missing (2/3)...",
                                        "b:3/3:B:正在同步 B (3/3)...",
                                        "b:3/3::全部完成: 成功 2/3, 新增 15 条；Missing: 无法获取云端元数据"}));
    EXPECT_EQ(only("f"),
              (std::vector<std::string>{"f:A:true:12:同步完成，新增 12 条数据", "f:Missing:false:0:无法获取云端元数据",
                                        "f:B:true:3:同步完成，新增 3 条数据"}));
}

// A sync that fails for every game says that it failed, why, and which known
// holes are still missing, the games named as the notices name them: the line
// that closes the sync takes the place of the causes shown before it.
TEST_F(CloudSyncBatch, ASyncThatFailsForEveryGameSaysSoWhyAndWhatIsStillMissing) {
    // Both bounds are draws that are stored, so a gap after 20 and before 41 means that 21 to 40
    // are missing.
    const auto gap = [this](const char* game, const char* after, const char* before) {
        test::run(tdb.db().execute(
            "INSERT INTO draw_gaps (game_code, after_period, before_period, source) VALUES (?, ?, ?, 'cloud')",
            {QString::fromLatin1(game), QString::fromLatin1(after), QString::fromLatin1(before)}));
    };
    // Draws 1-20, 41-50 and 61-70 stored, holes between them known.
    for (const char* game : {"Ethereum1", "TRON1"}) {
        // The last argument is the number of the first draw, and the start times keep to one draw
        // a minute: 41 falls at 00:40 and 61 at 01:00.
        test::insert_draws(tdb, game, 20, "20250105", "2025-01-05 00:00:00", 1);
        test::insert_draws(tdb, game, 10, "20250105", "2025-01-05 00:40:00", 41);
        test::insert_draws(tdb, game, 10, "20250105", "2025-01-05 01:00:00", 61);
    }
    // Ethereum1 gets one hole and TRON1 two, to cover both wordings: a single hole is given in
    // full, while for several the latest is given, followed by their number. Binance1 has none and
    // so adds nothing to the closing line.
    gap("Ethereum1", "202501050020", "202501050041");
    gap("TRON1", "202501050020", "202501050041");
    gap("TRON1", "202501050050", "202501050061");
    // The hub reads the known gaps once.
    hub = std::make_shared<LotteryDataHub>(repo, std::make_shared<CacheManager>(), nullptr);
    // The service is made again after the hub is replaced, so that it works with the hub that has
    // seen the gaps inserted above.
    make_service();
    // The cases share one fixture and run in order, so what one case arranges is still in place
    // for the next.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string closing;
    };
    const Case cases[] = {
        {"the export's metadata refused for every game", [] {},
         "同步失败: 成功 0/3, 新增 0 条；无法获取云端元数据"
         "；以太坊分分彩 仍缺期号 202501050020 之后至 202501050041 之前的开奖"
         "；波场分分彩 仍缺期号 202501050050 之后至 202501050061 之前的开奖等 2 处"},
        {"one game failing otherwise",
         [this] {
             // With records set, Binance1 gets past its metadata, and the 500 on its data then
             // fails its one segment. Its cause now differs from that of the other two, so the
             // closing line groups the games by cause: two names before the first, one before the
             // second.
             cloud.set_records("Binance1", records("Binance1", 3));
             server.route(fake_http::CloudExportServer::path("Binance1", "json"),
                          fake_http::Response::json(QJsonObject{}, 500));
         },
         "同步失败: 成功 0/3, 新增 0 条；以太坊分分彩、波场分分彩: 无法获取云端元数据"
         "；币安分分彩: 同步失败: 全部 1 个分段均失败"
         "；以太坊分分彩 仍缺期号 202501050020 之后至 202501050041 之前的开奖"
         "；波场分分彩 仍缺期号 202501050050 之后至 202501050061 之前的开奖等 2 处"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        c.arrange();
        const CloudSyncResults results =
            test::run(service->sync_all_games(QStringList{"Ethereum1", "TRON1", "Binance1"}));
        for (const auto& [code, result] : results) EXPECT_FALSE(result.success) << code.toStdString();
        EXPECT_EQ(only("b").back(), "b:3/3::" + c.closing);
    }
}

// The batch does not clear the flag when it starts. It is checked before the first game, hence 0/2
// done, no results and no request to the server; the closing line still follows, at 2/2.
TEST_F(CloudSyncBatch, AFlagAlreadySetRunsNothing) {
    service->cancel();
    const CloudSyncResults results = test::run(service->sync_all_games(QStringList{"A", "B"}));
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(events,
              (std::vector<std::string>{"b:0/2::同步已取消，已完成 0/2", "b:2/2::全部完成: 成功 0/2, 新增 0 条"}));
    EXPECT_EQ(server.request_count(), 0);
    EXPECT_TRUE(log.contains("批量同步已取消", LogLevel::INFO));
}

TEST_F(CloudSyncBatch, ACancelDuringAGameEndsTheBatchAfterIt) {
    for (const char* game : {"A", "B", "C"}) cloud.set_records(game, records(game, 30));
    on_progress = [this](const QString& game, const QString& message) {
        // Cancels as B announces its second segment, when the first 10 of its 30 records are
        // already stored.
        if (game == "B" && message.startsWith("正在下载分段 2/")) service->cancel();
    };
    const CloudSyncResults results = test::run(service->sync_all_games(QStringList{"A", "B", "C"}));
    EXPECT_EQ(results.keys(), (std::vector<QString>{"A", "B"}));
    EXPECT_TRUE(results.find("B")->cancelled);
    EXPECT_EQ(results.find("B")->count, 10) << "the segment saved before the cancel counts";
    // B has a result but does not count as a success, so the line says 1/3, while its 10 saved
    // draws do count: 30 + 10 = 40. No separate line about the cancel appears here, unlike when
    // the flag is found between two games.
    EXPECT_EQ(only("b"), (std::vector<std::string>{"b:1/3:A:正在同步 A (1/3)...", "b:2/3:B:正在同步 B (2/3)...",
                                                   "b:3/3::全部完成: 成功 1/3, 新增 40 条"}));
    EXPECT_EQ(requests_to("C", "metadata"), 0);
}

TEST_F(CloudSyncBatch, ACancelBetweenGamesIsSeenBeforeTheNextOne) {
    for (const char* game : {"A", "B", "C"}) cloud.set_records(game, records(game, 3));
    // A has already finished when the flag is set, so its result stays a success. The check before
    // B then finds the flag and reports 1/3 done, and B never gets its starting line.
    on_finished = [this](const QString& game) {
        if (game == "A") service->cancel();
    };
    const CloudSyncResults results = test::run(service->sync_all_games(QStringList{"A", "B", "C"}));
    EXPECT_EQ(results.keys(), std::vector<QString>{"A"});
    EXPECT_EQ(only("b"), (std::vector<std::string>{"b:1/3:A:正在同步 A (1/3)...", "b:1/3::同步已取消，已完成 1/3",
                                                   "b:3/3::全部完成: 成功 1/3, 新增 3 条"}));
}

// The flag is looked at before a game starts, and here no game follows, so the batch closes as a
// full success. The flag is not cleared at the end either, and a batch started with it still set
// would run nothing.
TEST_F(CloudSyncBatch, ACancelAfterTheLastGameOnlyLeavesTheFlagSet) {
    cloud.set_records("A", records("A", 3));
    on_finished = [this](const QString&) { service->cancel(); };
    test::run(service->sync_all_games(QStringList{"A"}));
    EXPECT_EQ(only("b"),
              (std::vector<std::string>{"b:1/1:A:正在同步 A (1/1)...", "b:1/1::全部完成: 成功 1/1, 新增 3 条"}));
    EXPECT_TRUE(service->is_cancelled());
}

// Results are keyed by game code, so the second run replaces the first. The closing line is built
// from what remains: one success out of two runs and 0 new draws, although the first run stored 3.
TEST_F(CloudSyncBatch, ARepeatedCodeRunsTwiceAndKeepsItsLaterResult) {
    cloud.set_records("A", records("A", 3));
    const CloudSyncResults results = test::run(service->sync_all_games(QStringList{"A", "A"}));
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(results.find("A")->count, 0) << "the second sync found everything stored";
    EXPECT_EQ(requests_to("A", "metadata"), 2);
    EXPECT_EQ(only("b").back(), "b:2/2::全部完成: 成功 1/2, 新增 0 条");
}

TEST_F(CloudSyncBatch, OneCloudSyncAtATimeInOrderOfArrival) {
    cloud.set_records("A", records("A", 3));
    cloud.set_records("B", records("B", 3));
    auto first_batch = [this] { return service->sync_all_games(QStringList{"A"}); };
    auto second_batch = [this] { return service->sync_all_games(QStringList{"B"}); };
    auto single = [this] { return service->sync_game_all("A"); };
    const async_core::TaskHandle first = async_core::create_task(first_batch);
    const async_core::TaskHandle second = async_core::create_task(second_batch);
    const async_core::TaskHandle third = async_core::create_task(single);
    ASSERT_TRUE(test::spin_until([&] { return first.done() && second.done() && third.done(); }));
    // Were the batches to overlap, the lines of A and B would mix; each batch closes before the
    // next one starts.
    EXPECT_EQ(only("b"),
              (std::vector<std::string>{"b:1/1:A:正在同步 A (1/1)...", "b:1/1::全部完成: 成功 1/1, 新增 3 条",
                                        "b:1/1:B:正在同步 B (1/1)...", "b:1/1::全部完成: 成功 1/1, 新增 3 条"}));
    EXPECT_EQ(only("f").back(), "f:A:true:0:同步完成，新增 0 条数据") << "the single game ran last";
    // The first batch had already stored the 3 draws of A, so a count of 0 also shows that the
    // single sync waited its turn.
    EXPECT_EQ(third.result<CloudSyncResult>().count, 0);
}

TEST_F(CloudSyncBatch, ACancelledSyncLeavesTheQueueFree) {
    cloud.set_records("A", records("A", 3));
    // The answer is held back for a minute, so the sync of Slow stays inside its request until it
    // is cancelled.
    server.route(fake_http::CloudExportServer::path("Slow", "metadata"),
                 fake_http::Response::json(QJsonObject{}).after(std::chrono::milliseconds(60'000)));
    auto slow = [this] { return service->sync_game_segmented("Slow"); };
    const async_core::TaskHandle stuck = async_core::create_task(slow);
    // Waits for the request to arrive, so that Slow is known to be running, and not merely queued,
    // before the second sync is created.
    ASSERT_TRUE(test::spin_until([&] { return requests_to("Slow", "metadata") == 1; }));
    auto next = [this] { return service->sync_game_segmented("A"); };
    const async_core::TaskHandle waiting = async_core::create_task(next);
    EXPECT_FALSE(waiting.done());
    // This cancels the task itself and not the service, so the service's flag stays unset and the
    // waiting sync of A can run in full.
    stuck.cancel();
    ASSERT_TRUE(test::spin_until([&] { return waiting.done(); }));
    EXPECT_TRUE(stuck.cancelled());
    EXPECT_EQ(waiting.result<CloudSyncResult>().count, 3);
    EXPECT_EQ(only("f"), std::vector<std::string>{"f:A:true:3:同步完成，新增 3 条数据"})
        << "a cancelled task emits no finished signal";
}

}  // namespace
}  // namespace cloud_test
