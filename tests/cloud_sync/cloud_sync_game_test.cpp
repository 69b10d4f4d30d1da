// The cloud sync of one game: what is stored, the progress and finished
// signals of every ending, de-duplication, cancellation, failed saves and the
// draw-time normalisation.

#include "tests/cloud_sync/cloud_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

namespace cloud_test {
namespace {

using CloudSyncGame = CloudSyncTest;
using fake_http::Response;

// Loads a fake cloud export with numbered draws, runs one game's sync to its end and compares four
// traces of it: the returned result, the event strings, the rows in the test database and the log.
// The fixture holds the state the tests share, so a loop over cases has to clear rows, events and
// any cancel flag itself. A changed setting or a replaced hub is followed by make_service before
// the sync starts. Hooks that run just before a save let a test cancel, throw or look at the
// database halfway through a sync.
const QString kGame = QStringLiteral("Ethereum1");

// The 25 cloud records come as segments of 10, 10 and 5. Periods 1-5 are known locally, so segment
// 1 adds 5, segment 2 adds 10 and segment 3 adds 5, which makes the count 20 while total_fetched
// still covers all 25.
TEST_F(CloudSyncGame, StoresExactlyTheDrawsMissingLocally) {
    cloud.set_records(kGame, records(kGame, 25));
    test::insert_draws(tdb, kGame, 5);  // periods 1-5 are stored already
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));

    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.count, 20);
    EXPECT_EQ(result.total_fetched, 25);
    EXPECT_FALSE(result.error);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(stored(kGame), 25);
    // A progress event reads p, game, segment/segments, records fetched, cloud total, message; a
    // finished event reads f, game, success, new draws, message. The fetched number rises between
    // the download and the save message of a segment (0 to 10 in segment 1). Comparing the whole
    // list also fixes the order and rules out any extra event.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "p:Ethereum1:0/0:0:0:正在获取云端数据信息...",
                          "p:Ethereum1:0/0:0:25:正在检查本地数据...",
                          "p:Ethereum1:1/3:0:25:正在下载分段 1/3...",
                          "p:Ethereum1:1/3:10:25:正在保存分段 1/3...",
                          "p:Ethereum1:2/3:10:25:正在下载分段 2/3...",
                          "p:Ethereum1:2/3:20:25:正在保存分段 2/3...",
                          "p:Ethereum1:3/3:20:25:正在下载分段 3/3...",
                          "p:Ethereum1:3/3:25:25:正在保存分段 3/3...",
                          "f:Ethereum1:true:20:同步完成，新增 20 条数据",
                      }))
        << "no lottery_data_updated for cloud draws";
    EXPECT_TRUE(log.contains("数据统计: Ethereum1, 云端=25, 本地=5", LogLevel::INFO));
    EXPECT_TRUE(log.contains("切片下载完成: Ethereum1, 获取=25, 保存=20", LogLevel::INFO));
    EXPECT_TRUE(log.contains("分段 1: 获取 10 条, 新增 5 条", LogLevel::DEBUG));

    const auto draw = test::run(repo->get_by_period(kGame, period(7)));
    // A missing draw ends the test here, because the next lines dereference the optional.
    ASSERT_TRUE(draw);
    EXPECT_EQ(draw->open_time, "2025-01-05 00:07:00") << "the clock time as written, zone dropped";
    EXPECT_EQ(draw->numbers, "7,0,0,1,2");

    const QVariantMap map = result.to_variant_map();
    EXPECT_EQ(map.value("success"), true);
    EXPECT_EQ(map.value("count"), 20);
    EXPECT_EQ(map.value("total_fetched"), 25);
    EXPECT_EQ(map.value("game_code"), kGame);
    // The two keys are left out of the map when there is nothing to report, so a reader has to
    // test for their presence.
    EXPECT_FALSE(map.contains("error") || map.contains("cancelled"));
}

// Each case prepares one way for a sync to end without storing a new draw, then checks that the
// finished signal, the result and its error text agree. Three of the successful endings write no
// row because there is nothing to fetch, the fourth because all is stored already.
TEST_F(CloudSyncGame, Endings) {
    struct Case {
        const char* name;
        // Runs after the common reset, so it may override a route, replace the cloud's records or
        // insert local draws.
        std::function<void()> arrange;
        const char* finished;
        bool success;
        const char* error;  // nullptr: none
        // Whether the segment plan was requested at all. It separates the endings decided by the
        // metadata alone from those that come later.
        bool strategy_asked;
    };
    const QString metadata = fake_http::CloudExportServer::path(kGame, "metadata");
    const QString segments = fake_http::CloudExportServer::path(kGame, "segments");
    const QString json = fake_http::CloudExportServer::path(kGame, "json");
    const std::vector<Case> cases = {
        {"no metadata", [&] { server.route(metadata, Response::json(QJsonObject{}, 404)); },
         "f:Ethereum1:false:0:无法获取云端元数据", false, "无法获取云端元数据", false},
        {"metadata data empty",
         [&] {
             // An empty data object counts as no metadata, the same ending as the 404 above.
             server.route(metadata, Response::json(QJsonObject{{"data", QJsonObject{}}}));
         },
         "f:Ethereum1:false:0:无法获取云端元数据", false, "无法获取云端元数据", false},
        {"cloud total 0", [&] { cloud.set_records(kGame, {}); }, "f:Ethereum1:true:0:云端无数据", true, nullptr, false},
        {"metadata without total_records",
         [&] {
             // The data object has a field here, so it passes as metadata; the absent total is
             // then read as 0, which is a success with nothing to do.
             server.route(metadata, Response::json(QJsonObject{{"data", QJsonObject{{"game_code", "x"}}}}));
         },
         "f:Ethereum1:true:0:云端无数据", true, nullptr, false},
        {"no segment plan",
         [&] {
             cloud.set_records(kGame, records(kGame, 3));
             // A plan that cannot be fetched is a failure, while the next case shows that a plan
             // fetched with no segments in it is a success.
             server.route(segments, Response::json(QJsonObject{}, 500));
         },
         "f:Ethereum1:false:0:无法获取分段策略", false, "无法获取分段策略", true},
        {"empty segment plan",
         [&] {
             cloud.set_records(kGame, records(kGame, 3));
             server.route(segments, Response::json(QJsonObject{{"data", QJsonObject{{"segments", QJsonArray{}}}}}));
         },
         "f:Ethereum1:true:0:无需同步", true, nullptr, true},
        {"everything stored already",
         [&] {
             cloud.set_records(kGame, records(kGame, 25));
             // All three segments still have to be looked at before the sync knows that nothing is
             // new, so the message is the normal closing line with 0.
             test::insert_draws(tdb, kGame, 25);
         },
         "f:Ethereum1:true:0:同步完成，新增 0 条数据", true, nullptr, true},
        {"every segment fails",
         [&] {
             cloud.set_records(kGame, records(kGame, 25));
             // Failed segments are normally skipped and the sync still succeeds; only when none of
             // the 3 gets through does the whole game fail.
             server.route(json, Response::json(QJsonObject{}, 500));
         },
         "f:Ethereum1:false:0:同步失败: 全部 3 个分段均失败", false, "同步失败: 全部 3 个分段均失败", true},
        {"metadata that is not an object",
         [&] {
             // Data of the wrong type takes the exception path, with its own message prefix,
             // instead of counting as absent metadata.
             server.route(metadata, Response::json(QJsonObject{{"data", QJsonArray{1}}}));
         },
         "f:Ethereum1:false:0:同步异常: 云端元数据不是对象", false, "同步异常: 云端元数据不是对象", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_routes();
        server.clear_requests();
        // clear_routes also takes away the cloud's own answers, so they are installed again before
        // the case adds its override. Calling arrange any earlier would have its routes, rows or
        // events wiped by this reset.
        cloud.install(server);
        test::run(tdb.db().execute("DELETE FROM lottery_data"));
        events.clear();
        c.arrange();
        const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
        const std::vector<std::string> finished = only("f");
        // Comparing with a list of one element also proves that the finished signal is sent
        // exactly once.
        EXPECT_EQ(finished, std::vector<std::string>{c.finished});
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.count, 0);
        EXPECT_EQ(result.game_code, kGame);
        // The dash stands for no error on both sides, so an unexpected error and a missing one
        // both fail the comparison.
        EXPECT_EQ(result.error.value_or("-"), c.error ? QString(c.error) : QString("-"));
        // Only whether the plan was requested matters, not how often, since a failing request may
        // be repeated.
        EXPECT_EQ(requests_to(kGame, "segments") > 0, c.strategy_asked);
    }
}

// The first segment is an empty object and the second gives only its offset. Their numbers then
// come from their place in the list (1/2 and 2/2), the first offset is 0 and the limit is 10, so
// the 15 records arrive as 10 and 5.
TEST_F(CloudSyncGame, SegmentsWithoutIndexOffsetOrLimitUseTheirDefaults) {
    cloud.set_records(kGame, records(kGame, 15));
    server.route(fake_http::CloudExportServer::path(kGame, "segments"),
                 Response::json(QJsonObject{
                     {"data", QJsonObject{{"segments", QJsonArray{QJsonObject{}, QJsonObject{{"offset", 10}}}}}}}));
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_EQ(result.count, 15);
    // Entries 0 and 1 are the metadata and local check messages; after them each segment adds a
    // download and a save message, which puts the downloads at 2 and 4.
    EXPECT_EQ(only("p")[2], "p:Ethereum1:1/2:0:15:正在下载分段 1/2...");
    EXPECT_EQ(only("p")[4], "p:Ethereum1:2/2:10:15:正在下载分段 2/2...");
    const auto requests = server.requests_to(fake_http::CloudExportServer::path(kGame, "json"));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw_query, "offset=10&limit=10");
}

// Segment 1 delivers 1, 2, 3, 3 and 5-10, so 9 distinct periods. Segment 2 delivers 8-11, three
// unusable records and 12, of which only 11 and 12 are new. The second save can be that small only
// if periods saved by segment 1 are remembered when segment 2 is filtered.
TEST_F(CloudSyncGame, EachPeriodIsStoredOnceWithinAndAcrossSegments) {
    std::vector<QJsonObject> list = records(kGame, 10);                   // segment 1: periods 1-10
    list[3] = list[2];                                                    // period 3 twice in segment 1
    for (const QJsonObject& r : records(kGame, 4, 8)) list.push_back(r);  // segment 2: 8-11 (8-10 again)
    QJsonObject foreign = records("TRON1", 1, 50).front();                // another game's record
    QJsonObject no_period = records(kGame, 1, 60).front();
    no_period.remove("bet_no");
    QJsonObject empty_period = records(kGame, 1, 61).front();
    empty_period["bet_no"] = "";
    QJsonObject own_code = records(kGame, 1, 12).front();  // names this game: fine
    for (const QJsonObject& r : {foreign, no_period, empty_period, own_code}) list.push_back(r);
    cloud.set_records(kGame, list);  // 18 records: segments of 10 and 8

    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.total_fetched, 18);
    EXPECT_EQ(result.count, 11) << "periods 1-2, 3 once, 5-12; 4 was overwritten in the cloud's list";
    // Only the foreign record and the two without a usable period count as skipped. The four
    // repeats, the second 3 and the second 8, 9 and 10, are dropped without being counted here.
    EXPECT_EQ(result.skipped, 3);
    EXPECT_EQ(stored(kGame), 11);
    // The total and the distinct count are both needed: equal numbers show that no period has two
    // rows.
    EXPECT_EQ(stored_distinct(kGame), 11);
    EXPECT_EQ(stored("TRON1"), 0) << "a record of another game is never stored, under either code";
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE period = ''"), 0);
    EXPECT_EQ(repo->save_sizes, (std::vector<qsizetype>{9, 2}));
    EXPECT_TRUE(log.contains("分段 2: 获取 8 条, 新增 2 条, 跳过 3 条", LogLevel::DEBUG));
    EXPECT_EQ(result.to_variant_map().value("skipped"), 3);
}

// The metadata and the plan are still requested once each, and the flag takes effect before the
// first download. A caller that wants to sync again after a cancel has to call reset_cancel
// itself.
TEST_F(CloudSyncGame, AFlagLeftSetEndsTheSyncBeforeItsFirstSegment) {
    cloud.set_records(kGame, records(kGame, 25));
    service->cancel();
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(requests_to(kGame, "metadata"), 1);
    EXPECT_EQ(requests_to(kGame, "segments"), 1);
    EXPECT_EQ(requests_to(kGame, "json"), 0);
    EXPECT_EQ(only("f"), std::vector<std::string>{"f:Ethereum1:false:0:用户取消"});
    EXPECT_TRUE(log.contains("同步已取消: Ethereum1", LogLevel::INFO));
    EXPECT_TRUE(service->is_cancelled()) << "the sync never clears the flag";
    service->reset_cancel();
    EXPECT_FALSE(service->is_cancelled());
}

// The cancel arrives just before the first chunk of 3 is written. That chunk is still completed
// and counted, and the flag is noticed before the second one, so 3 of the segment's 10 draws
// remain.
TEST_F(CloudSyncGame, ACancelWhileSavingKeepsWhatWasWrittenAndCountsIt) {
    settings.save_batch_size = 3;
    make_service();
    for (int segments : {3, 1}) {  // also in the last segment: the sync ends as cancelled
        SCOPED_TRACE(segments);
        test::run(tdb.db().execute("DELETE FROM lottery_data"));
        events.clear();
        repo->save_sizes.clear();
        // The previous pass leaves the flag set and a sync does not clear it, so without this the
        // second pass would stop before its first segment.
        service->reset_cancel();
        cloud.set_records(kGame, records(kGame, segments * 10));
        // The cancel must fall on the first save of both passes, which relies on call numbers
        // starting again at 1 for the second pass.
        repo->before_save = [this](int call) {
            if (call == 1) service->cancel();
        };
        const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.count, 3);
        EXPECT_EQ(stored(kGame), 3);
        // A single entry shows that no second chunk was attempted and, in the pass with three
        // segments, that no later segment was saved.
        EXPECT_EQ(repo->save_sizes, std::vector<qsizetype>{3});
        EXPECT_EQ(only("f"), std::vector<std::string>{"f:Ethereum1:false:3:用户取消"});
        EXPECT_TRUE(log.contains("保存阶段检测到取消: Ethereum1 saved=3/10", LogLevel::INFO));
    }
}

// Segment 1 is written as 1-5 and 6-10, and the second write throws. Periods may count as known
// only once their write has succeeded; if 6-10 were marked earlier, segment 2 would drop them as
// duplicates and they would be lost.
TEST_F(CloudSyncGame, AChunkThatCannotBeWrittenIsNotCountedAndComesAgain) {
    settings.save_batch_size = 5;
    make_service();
    std::vector<QJsonObject> list = records(kGame, 10);                   // segment 1: 1-10
    for (const QJsonObject& r : records(kGame, 5, 6)) list.push_back(r);  // segment 2: 6-10 again
    cloud.set_records(kGame, list);
    repo->before_save = [](int call) {
        if (call == 2) throw std::runtime_error("数据库已锁定");
    };
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.count, 10) << "1-5 in the first chunk, 6-10 when segment 2 brings them again";
    // The segment stays counted as failed although its draws arrived later, and the overall result
    // is still a success.
    EXPECT_EQ(result.failed_segments, 1);
    EXPECT_EQ(stored(kGame), 10);
    // The sizes include the attempt that threw, so three entries stand for two successful writes.
    EXPECT_EQ(repo->save_sizes, (std::vector<qsizetype>{5, 5, 5}));
    EXPECT_TRUE(log.contains("保存云端数据失败: Ethereum1, 错误: 数据库已锁定", LogLevel::ERROR));
    EXPECT_TRUE(log.contains("分段 1 保存失败", LogLevel::WARNING));
    EXPECT_EQ(only("f"), std::vector<std::string>{"f:Ethereum1:true:10:同步完成，新增 10 条数据，1 个分段失败"});
}

// Segment 2 answers with status 200 but with an object where a list is expected. This ends the
// sync as an error instead of skipping the segment, yet the 10 draws of segment 1 stay stored and
// are reported in both the result and the signal.
TEST_F(CloudSyncGame, AFailureAfterSavedSegmentsReportsWhatWasSaved) {
    cloud.set_records(kGame, records(kGame, 20));
    server.route(fake_http::CloudExportServer::path(kGame, "json"), [this](const fake_http::Request& r) {
        if (r.query_value("offset") == "10") return Response::json(QJsonObject{{"rows", QJsonArray{}}});
        return cloud.answer(r);
    });
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.count, 10);
    EXPECT_EQ(result.error, "同步异常: 分段 2/2 的内容不是记录列表");
    EXPECT_EQ(only("f"), std::vector<std::string>{"f:Ethereum1:false:10:同步异常: 分段 2/2 的内容不是记录列表"});
    EXPECT_TRUE(log.contains("切片下载失败: Ethereum1, 同步异常: ", LogLevel::ERROR));
}

// Unlike content of the wrong shape, a download that keeps failing costs only its own segment: the
// sync goes on, succeeds and counts just the 10 records it really fetched.
TEST_F(CloudSyncGame, ASegmentThatFailsAfterItsRetriesIsSkipped) {
    cloud.set_records(kGame, records(kGame, 20));
    int calls = 0;
    server.route(fake_http::CloudExportServer::path(kGame, "json"), [&](const fake_http::Request& r) {
        if (r.query_value("offset") == "0") return Response::json(QJsonObject{}, 500);
        // Requests for offset 0 have returned above, so the counter sees segment 2 only and its
        // first request alone gets the 503.
        if (++calls == 1) return Response::json(QJsonObject{}, 503);  // segment 2 succeeds on its retry
        return cloud.answer(r);
    });
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.count, 10);
    EXPECT_EQ(result.total_fetched, 10);
    EXPECT_EQ(result.failed_segments, 1);
    EXPECT_TRUE(log.contains("分段 1 下载失败，跳过", LogLevel::WARNING));
    // Segment 1 uses up four requests, the first try and three retries; segment 2 needs two.
    EXPECT_EQ(requests_to(kGame, "json"), 4 + 2);
}

TEST_F(CloudSyncGame, NewDrawsAreSavedInChunksOfTheBatchSize) {
    // Large enough to hold all 1001 records in one segment, so the split into 1000 and 1 can come
    // only from the save batch size.
    settings.segment_size = 2000;
    make_service();
    cloud.set_records(kGame, records(kGame, 1001));
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_EQ(result.count, 1001);
    EXPECT_EQ(repo->save_sizes, (std::vector<qsizetype>{1000, 1}));
    EXPECT_TRUE(log.contains("开始保存到本地DB: Ethereum1 records=1001 batch_size=1000", LogLevel::INFO));
    EXPECT_TRUE(log.contains("保存进度: Ethereum1 saved=1000/1001 (chunk=1000)", LogLevel::INFO));
    EXPECT_TRUE(log.contains("保存进度: Ethereum1 saved=1001/1001 (chunk=1)", LogLevel::INFO));
}

// What a kill at this moment would leave unknown: the cloud's periods between
// the game's oldest and newest stored draw that are neither stored nor inside
// a gap the store records. Read on a connection of its own.
std::vector<int> unknown_holes(const QString& file, const QString& game, int cloud_count) {
    sqlite3* other = nullptr;
    std::set<QString> stored;
    std::vector<std::pair<QString, QString>> gaps;
    // A separate read-only connection sees committed data alone, which is exactly what would
    // survive if the process died at this moment.
    if (sqlite3_open_v2(file.toUtf8().constData(), &other, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const QByteArray code = game.toUtf8();
        // Runs one query with the game code as its only parameter and hands each row to the
        // callback. The statement is finalized here, since a connection with open statements
        // cannot be closed by sqlite3_close.
        auto read = [&](const char* sql, auto&& take) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(other, sql, -1, &st, nullptr) != SQLITE_OK) return;
            // SQLITE_TRANSIENT makes SQLite take its own copy of the bound bytes.
            sqlite3_bind_text(st, 1, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW) take(st);
            sqlite3_finalize(st);
        };
        auto text = [](sqlite3_stmt* st, int i) {
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
        };
        read("SELECT period FROM lottery_data WHERE game_code = ?",
             [&](sqlite3_stmt* st) { stored.insert(text(st, 0)); });
        read("SELECT after_period, before_period FROM draw_gaps WHERE game_code = ?",
             [&](sqlite3_stmt* st) { gaps.emplace_back(text(st, 0), text(st, 1)); });
    }
    // The handle has to be closed after a failed open as well, and closing a null handle does
    // nothing.
    sqlite3_close(other);
    std::vector<int> out;
    // The check for an empty set protects the begin and rbegin dereferences below.
    for (int n = 1; n <= cloud_count && !stored.empty(); ++n) {
        const QString p = period(n);
        // Periods are compared as text, which matches their numeric order because they have the
        // same width, as in 202501050030. Holes outside the oldest and newest stored draw are not
        // counted.
        if (stored.contains(p) || p < *stored.begin() || p > *stored.rbegin()) continue;
        // Both ends of a gap are exclusive: a gap from 20 to 41 covers 21-40.
        const bool known =
            std::any_of(gaps.begin(), gaps.end(), [&](const auto& g) { return g.first < p && p < g.second; });
        if (!known) out.push_back(n);
    }
    return out;
}

// A sync of older history cut short at any moment (a kill, a failed save)
// leaves no hole unknown below the stored draws: each one lies in a gap the
// store records, which the polling fetches. A whole sync leaves no gap at all.
// The export's segments oldest first and newest first, and out of order within.
TEST_F(CloudSyncGame, AtEveryMomentOfASyncEveryHoleBelowTheStoredDrawsIsAKnownGap) {
    // A batch of 4 cuts a segment of 10 into 4, 4 and 2, so the database is also inspected in the
    // middle of a segment.
    settings.save_batch_size = 4;
    make_service();
    struct Case {
        const char* name;
        const char* game;
        bool newest_first;
        int failing_save;                      // 0: none
        const char* failing_offset = nullptr;  // a segment whose download fails after its retries
    };
    // Each case has a game of its own. Rows and gaps are read by game code, so nothing has to be
    // deleted between the cases.
    const Case cases[] = {
        {"oldest first", "Ethereum1", false, 0},
        {"newest first", "Binance1", true, 0},
        {"a chunk that cannot be written", "TRON1", false, 3},
        {"a segment that cannot be downloaded", "Polygon1", false, 0, "20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString game = QString::fromLatin1(c.game);
        std::vector<QJsonObject> list = records(game, 60);
        if (c.newest_first) std::reverse(list.begin(), list.end());
        // With the oldest first these are periods 4 and 5, which lie on either side of the first
        // chunk boundary.
        std::swap(list[3], list[4]);  // out of order across two chunks of a segment
        cloud.set_records(game, list);
        if (c.failing_offset)
            server.route(fake_http::CloudExportServer::path(game, "json"), [this, &c](const fake_http::Request& r) {
                if (r.query_value("offset") == c.failing_offset) return Response::json(QJsonObject{}, 500);
                return cloud.answer(r);
            });
        // With 41-60 present from the start, whatever is written below them opens a hole up to 41
        // that has to be recorded as a gap by the time the draws are visible.
        test::insert_draws(tdb, game, 20, "20250105", "2025-01-05 00:40:00", 41);  // 41-60 stored
        repo->save_sizes.clear();
        int moments = 0;
        std::vector<int> left_unknown;
        repo->before_save = [&](int call) {
            ++moments;
            // Packs the moment and the period into one number for the failure message: 721 would
            // mean period 21 unknown before save 7.
            for (int n : unknown_holes(tdb.file(), game, 60)) left_unknown.push_back(call * 100 + n);
            // Thrown after the inspection, so the state just before the failing write is checked
            // too.
            if (call == c.failing_save) throw std::runtime_error("磁盘已满");
        };
        const CloudSyncResult result = test::run(service->sync_game_segmented(game));
        // The hook refers to locals of this loop pass and must be removed before they go out of
        // scope.
        repo->before_save = nullptr;
        EXPECT_GE(moments, 10);
        EXPECT_EQ(left_unknown, std::vector<int>{}) << "save number * 100 + the period left unknown";
        // The hook looks only before each save, so the state after the last one needs its own
        // check.
        EXPECT_EQ(unknown_holes(tdb.file(), game, 60), std::vector<int>{});
        const std::vector<DrawGap> gaps = test::run(hub->draw_gaps(game));
        if (c.failing_offset) {
            // The segment at offset 20 holds 21-30, so 20 old and 30 new draws are stored. The gap
            // still runs from 20 to 41 although 31-40 were saved afterwards: it may be wider than
            // the real hole, but never narrower.
            EXPECT_EQ(stored(game), 50);
            EXPECT_EQ(gaps, (std::vector<DrawGap>{{game, period(20), period(41)}}))
                << "the gap held when the segment failed stays, for the polling";
        } else if (c.failing_save == 0) {
            EXPECT_EQ(result.count, 40);
            EXPECT_EQ(stored(game), 60);
            EXPECT_TRUE(gaps.empty());
        } else {
            // Only 9 and 10 are absent, yet the recorded gap keeps its upper end at 41 after 11-40
            // have been written.
            EXPECT_EQ(stored(game), 58) << "the failed chunk held 9 and 10";
            EXPECT_EQ(gaps, (std::vector<DrawGap>{{game, period(8), period(41)}}))
                << "the gap held when the chunk failed stays, for the polling";
        }
    }
}

// A hole only the cloud can fill (kept since a capped API could not serve it):
// a cloud sync whose records span it fills it and its closing line says so;
// one whose records do not reach it leaves it kept and says what is missing.
TEST_F(CloudSyncGame, AHoleOnlyTheCloudCanFillIsFilledByItAndTheClosingLineSaysWhether) {
    struct Case {
        const char* what;
        int cloud_first, cloud_count;
        const char* closing;
        const char* batch_closing;
        // Rows left in the whole gap table, which this test empties before each case.
        std::int64_t gaps_after;
    };
    // The hole is 21-40. Cloud records 1-60 fill it with 20 new draws and the gap row goes.
    // Records 1-30 add only 21-30, so the row stays and the message names what is left, after 30
    // and before 41.
    const Case cases[] = {
        {"the cloud holds the hole", 1, 60, "同步完成，新增 20 条数据，开奖缺口已补齐",
         "全部完成: 成功 1/1, 新增 20 条，开奖缺口已补齐", 0},
        {"the cloud's records end inside it", 1, 30,
         "同步完成，新增 10 条数据；仍缺期号 202501050030 之后至 202501050041 之前的开奖",
         "全部完成: 成功 1/1, 新增 10 条；以太坊分分彩 仍缺期号 202501050030 之后至 202501050041 之前的开奖", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::run(tdb.db().execute("DELETE FROM lottery_data"));
        test::run(tdb.db().execute("DELETE FROM draw_gaps"));
        events.clear();
        test::insert_draws(tdb, kGame, 20, "20250105", "2025-01-05 00:00:00", 1);   // 1-20
        test::insert_draws(tdb, kGame, 20, "20250105", "2025-01-05 00:40:00", 41);  // 41-60
        test::run(
            tdb.db().execute("INSERT INTO draw_gaps (game_code, after_period, before_period, source) VALUES "
                             "(?, ?, ?, 'cloud')",
                             {kGame, period(20), period(41)}));
        // The gap row is inserted straight into the table, so a new hub is created after it and a
        // new service on top of that hub.
        hub = std::make_shared<LotteryDataHub>(repo, std::make_shared<CacheManager>(), nullptr);
        make_service();
        cloud.set_records(kGame, records(kGame, c.cloud_count, c.cloud_first));
        // Pressed as 云端同步 does: the dialog's last line is the batch's.
        test::run(service->sync_all_games(QStringList{kGame}));
        ASSERT_GE(events.size(), 2u);
        // A batch event holds finished/total, a game field that is empty in the closing line, and
        // the message.
        EXPECT_EQ(events.back(), "b:1/1::" + std::string(c.batch_closing));
        const auto finished =
            std::find_if(events.rbegin(), events.rend(), [](const std::string& e) { return e.rfind("f:", 0) == 0; });
        // Must hold before the iterator is dereferenced; the search runs backwards and so finds
        // the latest finished signal.
        ASSERT_NE(finished, events.rend());
        EXPECT_EQ(*finished, "f:Ethereum1:true:" + std::string(c.cloud_count == 60 ? "20" : "10") + ":" + c.closing);
        EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM draw_gaps"), c.gaps_after);
    }
}

// When the local periods cannot be read, the sync goes on as if none were stored. All 10 records
// are written and counted as new although 5 existed, and the table still ends at 10 rows.
TEST_F(CloudSyncGame, UnreadableLocalPeriodsMakeEveryRecordNewWithoutDuplicates) {
    test::insert_draws(tdb, kGame, 5);
    cloud.set_records(kGame, records(kGame, 10));
    repo->fail_period_reads = true;
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_TRUE(log.contains("获取本地期号失败: Ethereum1, 错误: 磁盘读取失败", LogLevel::ERROR));
    EXPECT_EQ(result.count, 10);
    EXPECT_EQ(stored(kGame), 10) << "stored draws are rewritten in place";
}

// The exact size of 12000 shows that the read is not cut off at some smaller row limit, which
// would make old draws look new to a sync.
TEST_F(CloudSyncGame, LocalPeriodsComeFromEveryStoredDraw) {
    test::insert_draws(tdb, kGame, 12000);
    test::insert_draws(tdb, "TRON1", 3);
    const QSet<QString> periods = test::run(service->_get_local_periods(kGame));
    EXPECT_EQ(periods.size(), 12000);
    EXPECT_TRUE(periods.contains(period(1)) && periods.contains(period(9999)));
}

// The time is cut to whole seconds and its zone is dropped without converting: 10:00 at +08:00
// stays 10:00. Absent seconds become 00, and text in another form, or empty text, comes back as it
// was.
TEST(CloudDateTime, Normalisation) {
    const std::pair<const char*, const char*> cases[] = {
        {"2025-01-05T10:00:00Z", "2025-01-05 10:00:00"},
        {"2025-01-05T10:00:00.250Z", "2025-01-05 10:00:00"},
        {"2025-01-05T10:00:00+08:00", "2025-01-05 10:00:00"},
        {"2025-01-05T10:00:00.123456-05:30", "2025-01-05 10:00:00"},
        {"2025-01-05T10:00", "2025-01-05 10:00:00"},
        {"2025-01-05 10:00:00", "2025-01-05 10:00:00"},
        {"", ""},
        {"2025/01/05", "2025/01/05"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CloudSyncService::_parse_datetime(in), QString(out)) << in;

    // Created after the good inputs, so only the unreadable ones can supply the warnings checked
    // below.
    test::LogCapture log;
    // The first two have the right shape but impossible values, hour 25 and 30 February. Each
    // input is returned unchanged with a warning, so a bad time does not throw.
    for (const char* bad : {"2025-01-05T25:00:00", "2025-02-30T10:00:00", "TBD", "2025-01-05Tnoon"}) {
        EXPECT_EQ(CloudSyncService::_parse_datetime(bad), QString(bad)) << bad;
        EXPECT_TRUE(log.contains(std::string("日期时间解析失败: ") + bad + ", 错误: ", LogLevel::WARNING)) << bad;
    }
}

}  // namespace
}  // namespace cloud_test
