// Hostile answers of the cloud export service: redirects to another origin,
// answers and plans beyond their bounds, plans that do not tile the records,
// records that break the draw item rules, texts that would forge log lines, a
// body that stops half-way, answers that drip, and a cancel wherever the sync
// waits.

#include "tests/cloud_sync/cloud_fixture.h"

#include <set>

namespace cloud_test {
namespace {

using fake_http::Response;

const QString kGame = QStringLiteral("Ethereum1");

class CloudHostileAnswer : public CloudSyncTest {
protected:
    // The cloud service afresh, its records, and each of its paths again under /moved/.
    void serve_afresh_with_moved_paths() {
        server.clear_routes();
        server.clear_requests();
        cloud.install(server);
        cloud.set_records(kGame, records(kGame, 3));
        // Strips the prefix and lets the cloud service answer as if it had been asked directly:
        // /moved/api/export/Ethereum1/json becomes /api/export/Ethereum1/json. A redirect into
        // /moved/ thus leads to a real answer, and a sync that follows it can succeed.
        server.route("/moved/*", [this](const fake_http::Request& r) {
            fake_http::Request moved = r;
            moved.target = r.target.mid(QByteArrayLiteral("/moved").size());
            return cloud.answer(moved);
        });
    }
};

QString endpoint_path(const char* endpoint) { return fake_http::CloudExportServer::path(kGame, endpoint); }

// A redirect with a Content-Type of its own: the answer it leads to is
// judged by that answer's own headers.
Response redirect_to(const QString& url) { return Response::redirect(url); }

// No log line carries a raw line break or escape: every outside text was escaped.
void expect_no_forged_lines(const test::LogCapture& log) {
    for (const std::string& line : log.messages()) EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
}

// One endpoint at a time answers with a redirect while the others work as usual. An origin is
// scheme, host and port together, so a change in any one of them must stop the sync, while a
// redirect that keeps all three must be followed and the three records stored.
TEST_F(CloudHostileAnswer, RedirectsAreFollowedWithinTheOriginOnly) {
    fake_http::FakeHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    // This server answers any path with metadata, so a redirect followed to it would be counted
    // and not merely fail to connect.
    elsewhere.route("/*", [](const fake_http::Request&) {
        return Response::json(QJsonObject{{"data", QJsonObject{{"total_records", 3}}}});
    });
    // This server's port on another host name (both reach this server) and on another scheme.
    const QString port = QString::number(server.port());
    struct Case {
        const char* endpoint;
        const char* origin;
        QString base;  // where the redirect points: base + /moved + the endpoint's path
        int status;
        bool same_origin;
    };
    const Case cases[] = {
        {"metadata", "another port", elsewhere.base_url(), 302, false},
        {"segments", "another port", elsewhere.base_url(), 302, false},
        {"json", "another port", elsewhere.base_url(), 302, false},
        {"metadata", "another host", "http://localhost:" + port, 302, false},
        {"metadata", "another scheme", "https://127.0.0.1:" + port, 302, false},
        {"metadata", "the same origin", server.base_url(), 302, true},
        {"segments", "the same origin", server.base_url(), 302, true},
        {"json", "the same origin", server.base_url(), 302, true},
        {"json", "the same origin, a permanent redirect", server.base_url(), 308, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + ", " + c.origin);
        elsewhere.clear_requests();
        // The same path under /moved/ on this server, or on the other one.
        serve_afresh_with_moved_paths();
        const QString path = endpoint_path(c.endpoint);
        // The handler refers to the path and row of this round, so it must not be asked later; the
        // next round clears all routes first. The query is passed on so that the moved path is
        // asked the same thing.
        server.route(path, [&](const fake_http::Request& r) {
            return Response::redirect(c.base + "/moved" + path + "?" + QString::fromLatin1(r.raw_query), c.status);
        });
        const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
        EXPECT_EQ(elsewhere.request_count(), 0) << "the key never leaves the origin";
        // A sync that fails where it should not says why.
        const std::vector<std::string> errors = log.messages(LogLevel::ERROR);
        // The log is emptied at the end of each round, so the front error belongs to this one.
        const std::string why = errors.empty() ? std::string() : "first error: " + errors.front();
        EXPECT_EQ(result.success, c.same_origin) << why;
        EXPECT_EQ(stored(kGame), c.same_origin ? 3 : 0) << why;
        if (c.same_origin) {
            EXPECT_TRUE(errors.empty()) << why;
        } else {
            EXPECT_TRUE(log.contains("重定向被拒绝 [InsecureRedirectError]", LogLevel::ERROR)) << why;
            // Counting requests at the other server is not enough: localhost leads back to this
            // one, where a redirect that was followed would show up under /moved.
            EXPECT_TRUE(server.requests_to("/moved" + path).empty()) << "the redirect is not followed";
        }
        log.clear();
        // The list includes the requests made after a redirect, so the key must survive one within
        // the origin.
        for (const auto& request : server.requests()) EXPECT_EQ(request.header("X-API-Key"), kCloudKey);
        test::run(tdb.db().execute("DELETE FROM lottery_data"));
    }
}

// Redirects after the first: a relative address is read against the one it
// came from, a later hop may not leave the origin either, and a loop ends.
TEST_F(CloudHostileAnswer, RedirectChainsStayWithinTheOriginAndEnd) {
    fake_http::FakeHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    const QString path = endpoint_path("metadata");
    struct Case {
        const char* name;
        std::function<Response(const fake_http::Request&)> first;  // the answer at the endpoint
        std::function<Response(const fake_http::Request&)> hop;    // at /hop/...
        bool success;
    };
    // In the first row the path leads to /hop and then to /moved, where the cloud service answers.
    // The second row leaves the origin only on its second hop, so checking just the first address
    // would miss it. The third sends the endpoint to itself and needs no hop handler.
    const Case cases[] = {
        {"two hops, the second by a relative address",
         [&](const fake_http::Request&) { return redirect_to(server.base_url() + "/hop" + path); },
         [&](const fake_http::Request&) { return redirect_to("/moved" + path); }, true},
        {"a second hop to another origin",
         [&](const fake_http::Request&) { return redirect_to(server.base_url() + "/hop" + path); },
         [&](const fake_http::Request&) { return redirect_to(elsewhere.base_url() + "/moved" + path); }, false},
        {"a loop within the origin", [&](const fake_http::Request&) { return redirect_to(path); }, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve_afresh_with_moved_paths();
        if (c.hop) server.route("/hop/*", c.hop);
        server.route(path, c.first);
        const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
        const std::vector<std::string> errors = log.messages(LogLevel::ERROR);
        const std::string why = errors.empty() ? std::string() : "first error: " + errors.front();
        EXPECT_EQ(result.success, c.success) << why;
        EXPECT_EQ(stored(kGame), c.success ? 3 : 0) << why;
        EXPECT_EQ(elsewhere.request_count(), 0) << "the key never leaves the origin";
        if (!c.success) {
            // Only the shared start of the message is checked, as the two failing rows are refused
            // for different reasons: one leaves the origin, the other never ends.
            EXPECT_TRUE(log.contains("重定向被拒绝", LogLevel::ERROR)) << why;
        }
        if (!c.hop) {
            // The first request and ten redirects followed (Qt may send one again).
            const int sent = static_cast<int>(server.requests_to(path).size());
            EXPECT_GE(sent, 11);
            EXPECT_LE(sent, 12);
        }
        log.clear();
        test::run(tdb.db().execute("DELETE FROM lottery_data"));
    }
}

// Ten redirects are followed and the eleventh is refused. Each hop has an
// address of its own, so a request Qt sends again on a closed connection
// cannot pass for one more hop.
TEST_F(CloudHostileAnswer, TheTenthRedirectIsTheLastFollowed) {
    const QString path = endpoint_path("metadata");
    // Splitting /hop/3/api/… at the slashes gives an empty part, hop and 3, so the number is part
    // 2 counted from 0.
    const auto hop_of = [](const fake_http::Request& r) { return r.path.section(u'/', 2, 2).toInt(); };
    const auto hop_target = [&path](int hop, const fake_http::Request& r) {
        return "/hop/" + QString::number(hop) + path + "?" + QString::fromLatin1(r.raw_query);
    };
    int redirects = 0;  // before the endpoint answers at /hop/<redirects>
    // With 10 the endpoint sends to hop 1, the hops lead on to hop 10, and that one answers: ten
    // redirects, a success. With 11, hop 10 redirects once more and that step must be refused.
    for (const auto& [count, success] : {std::pair{10, true}, std::pair{11, false}}) {
        SCOPED_TRACE(count);
        redirects = count;
        serve_afresh_with_moved_paths();
        server.route(path, [&](const fake_http::Request& r) { return redirect_to(hop_target(1, r)); });
        server.route("/hop/*", [&](const fake_http::Request& r) {
            const int hop = hop_of(r);
            if (hop < redirects) return redirect_to(hop_target(hop + 1, r));
            fake_http::Request answered = r;
            // Cuts /hop/ and the digits but not the slash after them: for hop 10 that is 5 + 2
            // characters, which leaves /api/…
            answered.target = r.target.mid(QByteArrayLiteral("/hop/").size() + QByteArray::number(hop).size());
            return cloud.answer(answered);
        });
        const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
        const std::vector<std::string> errors = log.messages(LogLevel::ERROR);
        const std::string why = errors.empty() ? std::string() : "first error: " + errors.front();
        EXPECT_EQ(result.success, success) << why;
        EXPECT_EQ(stored(kGame), success ? 3 : 0) << why;
        if (!success) {
            EXPECT_TRUE(log.contains("重定向被拒绝 [TooManyRedirectsError]", LogLevel::ERROR)) << why;
        }
        // A set counts a hop once even if its request was sent twice. The endpoint is entered as
        // 0, so the endpoint and hops 1 to 10 make 11 entries in both rounds.
        std::set<int> reached;
        for (const fake_http::Request& r : server.requests()) {
            if (r.path == path) reached.insert(0);
            if (r.path.startsWith(QStringLiteral("/hop/"))) reached.insert(hop_of(r));
        }
        EXPECT_EQ(reached.size(), 11u);
        EXPECT_EQ(*reached.rbegin(), 10) << "the eleventh redirect is never followed";
        log.clear();
        test::run(tdb.db().execute("DELETE FROM lottery_data"));
    }
}

// The metadata and the plan are held to max_answer_bytes, a page to max_segment_bytes. Two retries
// are allowed, so a single request to the endpoint shows that size is treated as final, unlike a
// failing status or broken JSON.
TEST_F(CloudHostileAnswer, AnswersBeyondTheirLimitAreAbandonedWithAClearMessage) {
    settings.max_answer_bytes = 2000;
    settings.max_segment_bytes = 4000;
    settings.max_retries = 2;
    make_service();
    const QByteArray padding(5000, 'x');
    // Puts well-formed data next to 5000 bytes of filler, which takes the answer past the 2000
    // allowed.
    const auto padded = [&](const QJsonObject& data) {
        return QJsonObject{{"data", data}, {"padding", QString::fromLatin1(padding)}};
    };
    struct Case {
        const char* name;
        const char* endpoint;
        Response response;
        const char* finished;
        int requests;  // to the endpoint
    };
    // Valid JSON of 6002 bytes, an empty array padded with spaces. Sent chunked it has no
    // Content-Length, so the excess over 4000 can be noticed only while the body is read.
    Response chunked_segment = Response::raw_json("[" + QByteArray(6000, ' ') + "]");
    chunked_segment.chunked = true;
    const Case cases[] = {
        {"metadata", "metadata", Response::json(padded(QJsonObject{{"total_records", 3}})),
         "f:Ethereum1:false:0:无法获取云端元数据: 应答过大: 超过 2000 字节", 1},
        {"segment plan", "segments", Response::json(padded(QJsonObject{{"segments", QJsonArray{}}})),
         "f:Ethereum1:false:0:无法获取分段策略: 应答过大: 超过 2000 字节", 1},
        {"segment with a length", "json", Response::raw_json("[" + QByteArray(6000, ' ') + "]"),
         "f:Ethereum1:false:0:同步失败: 全部 1 个分段均失败", 1},
        {"chunked segment", "json", chunked_segment, "f:Ethereum1:false:0:同步失败: 全部 1 个分段均失败", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_routes();
        server.clear_requests();
        cloud.install(server);
        cloud.set_records(kGame, records(kGame, 3));
        events.clear();
        log.clear();
        server.route(endpoint_path(c.endpoint), c.response);
        test::run(service->sync_game_segmented(kGame));
        EXPECT_EQ(only("f"), std::vector<std::string>{c.finished});
        EXPECT_EQ(requests_to(kGame, c.endpoint), c.requests) << "a too large answer is not asked for again";
        EXPECT_EQ(stored(kGame), 0);
    }
    // The log is cleared at the start of each round, so this reads the last one, the chunked page.
    EXPECT_TRUE(log.contains("分段响应过大: Ethereum1 offset=0", LogLevel::ERROR));
}

// The server ignores the limit and returns 25 records to a request for 10. The client must keep
// the first 10 and drop 15, as the rest lie outside the segment and beyond the total.
TEST_F(CloudHostileAnswer, APageTakesAtMostTheRecordsAskedFor) {
    cloud.set_records(kGame, records(kGame, 10));
    server.route(endpoint_path("json"), Response::json([] {
                     QJsonArray page;
                     for (const QJsonObject& r : records(kGame, 25)) page.append(r);
                     return page;
                 }()));
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.count, 10);
    EXPECT_EQ(result.total_fetched, 10);
    EXPECT_EQ(stored(kGame), 10);
    // Periods have equal length here, so comparing them as text also orders them by number; no row
    // after the tenth may exist.
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE period > '" + period(10).toStdString() + "'"), 0);
    EXPECT_EQ(log.count("分段 1/1 的记录多于请求数量: Ethereum1, 多出 15 条, 只取前 10 条", LogLevel::WARNING), 1);
}

// A plan must keep its segments within the bound, each of 1 to 10 records and starting where the
// one before ended, and together they must reach the cloud total. Anything else ends the sync
// before a page is asked for, so a refused plan stores nothing.
TEST_F(CloudHostileAnswer, PlansThatDoNotTileTheCloudRecordsAreRefusedBeforeAnyDownload) {
    settings.max_segments = 5;
    make_service();
    // Builds a plan answer from offset and limit pairs, numbering the segments from 1 in the order
    // given, not by offset.
    const auto plan = [](std::vector<std::pair<int, int>> offsets_and_limits) {
        QJsonArray segments;
        int index = 1;
        for (const auto& [offset, limit] : offsets_and_limits)
            segments.append(QJsonObject{{"segment_index", index++}, {"offset", offset}, {"limit", limit}});
        return Response::json(QJsonObject{{"data", QJsonObject{{"segments", segments}}}});
    };
    struct Case {
        const char* name;
        Response plan;
        const char* finished;
    };
    // Some rows break more than one rule and so fix the order of the checks. Six segments of 10
    // also exceed the 25 records, but the bound is reported; five segments at offset 0 also add up
    // to 50, but the overlap is reported. The total is compared after both.
    const Case cases[] = {
        {"more segments than the bound", plan({{0, 10}, {10, 10}, {20, 10}, {30, 10}, {40, 10}, {50, 10}}),
         "f:Ethereum1:false:0:同步异常: 分段策略无效: 6 个分段，超过上限 5"},
        {"more records than the total", plan({{0, 10}, {10, 10}, {20, 10}, {30, 10}}),
         "f:Ethereum1:false:0:同步异常: 分段策略与云端总数不符: 分段共 40 条, 云端总数 25 条"},
        {"a segment larger than asked for", plan({{0, 1000000}}),
         "f:Ethereum1:false:0:同步异常: 分段策略无效: 第 1 个分段 (offset=0, limit=1000000) 超出每段 10 条的范围"},
        {"an empty segment", plan({{0, 0}}),
         "f:Ethereum1:false:0:同步异常: 分段策略无效: 第 1 个分段 (offset=0, limit=0) 超出每段 10 条的范围"},
        {"a negative offset", plan({{-5, 10}}),
         "f:Ethereum1:false:0:同步异常: 分段策略无效: 第 1 个分段 (offset=-5, limit=10) 超出每段 10 条的范围"},
        {"every segment at offset 0", plan({{0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}}),
         "f:Ethereum1:false:0:同步异常: 分段策略无效: 第 2 个分段 (offset=0, limit=10) 与前面的分段重叠，应从 "
         "offset=10 开始"},
        {"overlapping segments", plan({{0, 10}, {5, 10}, {15, 10}}),
         "f:Ethereum1:false:0:同步异常: 分段策略无效: 第 2 个分段 (offset=5, limit=10) 与前面的分段重叠，应从 "
         "offset=10 开始"},
        {"a hole between segments", plan({{0, 10}, {20, 10}}),
         "f:Ethereum1:false:0:同步异常: 分段策略无效: 第 2 个分段 (offset=20, limit=10) 前缺少 10 "
         "条记录，应从 offset=10 开始"},
        {"segments out of order", plan({{10, 10}, {0, 10}, {20, 10}}),
         "f:Ethereum1:false:0:同步异常: 分段策略无效: 第 1 个分段 (offset=10, limit=10) 前缺少 10 "
         "条记录，应从 offset=0 开始"},
        {"a plan short of the total", plan({{0, 10}, {10, 10}}),
         "f:Ethereum1:false:0:同步异常: 分段策略与云端总数不符: 分段共 20 条, 云端总数 25 条"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_routes();
        server.clear_requests();
        cloud.install(server);
        cloud.set_records(kGame, records(kGame, 25));
        events.clear();
        server.route(endpoint_path("segments"), c.plan);
        const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(only("f"), std::vector<std::string>{c.finished});
        EXPECT_EQ(requests_to(kGame, "json"), 0);
    }
    // A plan that matches the total (the last segment running past it) is taken.
    server.clear_routes();
    // The cloud service still holds the 25 records of the last round, and its own plan route is
    // back in force.
    cloud.install(server);
    EXPECT_TRUE(test::run(service->sync_game_segmented(kGame)).success);
    EXPECT_EQ(stored(kGame), 25);
}

// Each row is the game's only cloud record, so it is judged alone. A refused record does not fail
// the sync: the result is a success with one skipped and one warning that gives the reason.
TEST_F(CloudHostileAnswer, RecordsGoThroughTheDrawItemRules) {
    struct Case {
        const char* name;
        QJsonObject record;
        const char* reason;  // nullptr: stored
        const char* period;  // as stored
    };
    QJsonObject good = records(kGame, 1).front();
    // Copies the good record and changes one member, so each refusal can be traced to that member.
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject r = good;
        r[key] = value;
        return r;
    };
    // A period may come as a JSON number when it is whole and exact: 202501050002.0 is stored as
    // its digits. The number is a double, which holds every integer only up to 2^53, about 9.0e15,
    // so 20250101000000000001 no longer has reliable digits and is refused. A null time is
    // accepted, a boolean one is not.
    const Case cases[] = {
        {"good", good, nullptr, "202501050001"},
        {"whole number period", with("bet_no", 202501050002.0), nullptr, "202501050002"},
        {"no time", with("open_time", QJsonValue::Null), nullptr, "202501050001"},
        {"period true", with("bet_no", true), "bet_no 不是文本 (bool)", nullptr},
        {"period a word", with("bet_no", "True"), "bet_no 不是有效期号 ('True')", nullptr},
        {"period too short", with("bet_no", "7"), "bet_no 不是有效期号 ('7')", nullptr},
        {"period fraction", with("bet_no", 1.5), "bet_no 不是整数期号 (1.5)", nullptr},
        {"period beyond exact integers", with("bet_no", 20250101000000000001.0), "bet_no 不是整数期号", nullptr},
        {"period missing",
         [&] {
             QJsonObject r = good;
             r.remove("bet_no");
             return r;
         }(),
         "bet_no 不是有效期号 ('')", nullptr},
        {"numbers a list", with("open_number", QJsonArray{1, 2, 3, 4, 5}), "open_number 不是文本 (array)", nullptr},
        {"numbers with a line break", with("open_number", "1,2,3\nCRITICAL forged"), "open_number 含控制字符", nullptr},
        {"time true", with("open_time", true), "open_time 不是文本 (bool)", nullptr},
        {"game code a number", with("game_code", 5), "game_code 不是文本 (number)", nullptr},
        {"another game", with("game_code", "TRON1"), "game_code 为其他游戏 ('TRON1')", nullptr},
        {"game code with a line break", with("game_code", "Ethereum1\nforged"), "game_code 含控制字符", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several rows share the period 202501050001, so a row stored in an earlier round would be
        // found again.
        test::run(tdb.db().execute("DELETE FROM lottery_data"));
        log.clear();
        cloud.set_records(kGame, {c.record});
        const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
        EXPECT_TRUE(result.success);
        if (c.reason) {
            EXPECT_EQ(stored(kGame), 0);
            EXPECT_EQ(result.skipped, 1);
            // The text is matched as a part of the message, so a reason in the table may leave out
            // the value that follows it.
            EXPECT_EQ(log.count(std::string("分段 1/1 跳过 1 条记录: Ethereum1, 错误: 第 1 条: ") + c.reason,
                                LogLevel::WARNING),
                      1);
        } else {
            EXPECT_EQ(result.skipped, 0);
            EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE period = '" + std::string(c.period) + "'"),
                      1);
        }
        expect_no_forged_lines(log);
    }
}

// Fifteen records make segments of 10 and 5. In the first, six are skipped for their period and
// four have an unreadable time; in the second, all five have one. That leaves 4 + 5 = 9 stored
// rows, one skip warning and two time warnings instead of fifteen lines.
TEST_F(CloudHostileAnswer, OneSummaryWarningPerSegment) {
    std::vector<QJsonObject> list = records(kGame, 10);
    for (int i = 0; i < 6; ++i) list[static_cast<size_t>(i)]["bet_no"] = "x";
    for (int i = 6; i < 10; ++i) list[static_cast<size_t>(i)]["open_time"] = "2025-01-05Tnoon";
    for (QJsonObject r : records(kGame, 5, 11)) {
        r["open_time"] = "2025-01-05T99:00:00";
        list.push_back(r);
    }
    cloud.set_records(kGame, list);
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_EQ(result.skipped, 6);
    EXPECT_EQ(stored(kGame), 9) << "an unreadable time is kept as written, as the draw-data API does";
    EXPECT_EQ(log.count("跳过 6 条记录", LogLevel::WARNING), 1);
    // Positions count from 1 within the segment, and the reasons are joined in one line.
    EXPECT_TRUE(
        log.contains("错误: 第 1 条: bet_no 不是有效期号 ('x'); 第 2 条: bet_no 不是有效期号 ('x'); 第 3 条: "));
    EXPECT_EQ(log.count("日期时间解析失败", LogLevel::WARNING), 2) << "one per segment";
    EXPECT_TRUE(log.contains("日期时间解析失败: 2025-01-05Tnoon, 错误: ", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("(分段 1/2 共 4 条，使用原始值)", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("(分段 2/2 共 5 条，使用原始值)", LogLevel::WARNING));
}

// Each row puts the forged text in another place from which the client logs: a page body, a
// failing body, a charset, a content type, a draw time. The raw characters must not reach the log,
// though an escaped form may.
TEST_F(CloudHostileAnswer, OutsideTextNeverForgesALogLine) {
    settings.max_retries = 0;
    make_service();
    // Written out raw, this would start a line of its own that looks like a genuine CRITICAL
    // entry. The hex escape ends at [, which is not a hex digit.
    const QByteArray forged = "\n2025-01-05 10:00:00 - CRITICAL - forged\r\x1b[31m";
    const QByteArray escape = "\x1b[31m";  // what a header can carry
    struct Case {
        const char* name;
        const char* endpoint;
        Response response;
    };
    const Case cases[] = {
        {"unparsable page", "json", Response::raw_json("[{\"bet_no\": " + forged)},
        {"failing page", "json", Response::text(forged, "text/plain", 500)},
        {"unknown charset", "json", Response::text("[]", "application/json; charset=x" + escape)},
        {"content type of the metadata", "metadata", Response::text("{}", "text/html" + escape)},
        {"bad time", "json", Response::json(QJsonArray{[&] {
             QJsonObject r = records(kGame, 1).front();
             r["open_time"] = "2025-01-05T" + QString::fromLatin1(forged);
             return r;
         }()})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_routes();
        cloud.install(server);
        cloud.set_records(kGame, records(kGame, 3));
        log.clear();
        server.route(endpoint_path(c.endpoint), c.response);
        test::run(service->sync_game_segmented(kGame));
        // Guards the next check, which would pass on an empty log without proving anything.
        EXPECT_FALSE(log.messages().empty());
        expect_no_forged_lines(log);
    }
    EXPECT_EQ(log.count("CRITICAL", LogLevel::CRITICAL), 0);
}

// The limit runs out twice, but it is reported by how far the answer got. Once part of the body
// has come, it is a read error of the answer; with nothing received it is a time-out. Retries are
// off, so each half judges a single attempt.
TEST_F(CloudHostileAnswer, ABodyThatStopsHalfWayIsABadAnswerNotATimeOut) {
    settings.max_retries = 0;
    settings.segment_total_timeout = 0.5;
    make_service();
    cloud.set_records(kGame, records(kGame, 3));
    Response stalled = Response::json(QJsonArray{records(kGame, 3)[0], records(kGame, 3)[1]});
    // Twenty bytes are only the beginning of the first record, so the JSON is cut in the middle.
    stalled.stall_after = 20;
    server.route(endpoint_path("json"), stalled);
    EXPECT_FALSE(test::run(service->_download_segment(kGame, 0, 10)));
    EXPECT_TRUE(
        log.contains("分段响应解析失败: Ethereum1 offset=0 limit=10 url=/api/export/Ethereum1/json "
                     "error=读取响应内容超时",
                     LogLevel::ERROR));
    EXPECT_FALSE(log.contains("分段下载超时"));

    // No answer at all within the limit stays a time-out.
    log.clear();
    // Five seconds against a limit of 0.5, so nothing of the answer comes in time.
    server.route(endpoint_path("json"), Response::json(QJsonArray{}).after(std::chrono::seconds(5)));
    EXPECT_FALSE(test::run(service->_download_segment(kGame, 0, 10)));
    EXPECT_TRUE(log.contains("分段下载超时: Ethereum1 offset=0 limit=10", LogLevel::ERROR));
    EXPECT_FALSE(log.contains("分段响应解析失败"));
}

// An answer that drips (a byte now and then, each well within any gap the
// client would allow) is held to the limit of the whole answer.
TEST_F(CloudHostileAnswer, AnAnswerThatDripsIsHeldToTheLimitOfTheWholeAnswer) {
    settings.request_timeout = 0.5;
    settings.segment_total_timeout = 0.5;
    settings.max_retries = 0;
    make_service();
    // Trailing spaces keep the JSON valid, so only the time taken can make the answer fail.
    const QByteArray padding(200, ' ');  // 20 s of dripping at the pace below
    struct Case {
        const char* endpoint;
        QByteArray body;
        const char* finished;
        const char* error;
    };
    // The page row expects limit=3: the segment asks for the three records there are, not for the
    // configured 10.
    const Case cases[] = {
        {"metadata", R"({"data": {"total_records": 3}})" + padding, "f:Ethereum1:false:0:无法获取云端元数据",
         "获取云端元数据异常: Ethereum1, 错误: 读取响应内容超时"},
        {"segments", R"({"data": {"segments": [{"offset": 0, "limit": 10}]}})" + padding,
         "f:Ethereum1:false:0:无法获取分段策略", "获取分段策略异常: Ethereum1, 错误: 读取响应内容超时"},
        {"json", "[]" + padding, "f:Ethereum1:false:0:同步失败: 全部 1 个分段均失败",
         "分段响应解析失败: Ethereum1 offset=0 limit=3 url=/api/export/Ethereum1/json error=读取响应内容超时"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        test::run(tdb.db().execute("DELETE FROM lottery_data"));
        server.clear_routes();
        cloud.install(server);
        cloud.set_records(kGame, records(kGame, 3));
        events.clear();
        log.clear();
        Response drip = Response::raw_json(c.body);
        drip.drip_every = std::chrono::milliseconds(100);
        server.route(endpoint_path(c.endpoint), drip);
        test::run(service->sync_game_segmented(kGame));
        EXPECT_EQ(only("f"), std::vector<std::string>{c.finished});
        EXPECT_TRUE(log.contains(c.error, LogLevel::ERROR));
        EXPECT_EQ(stored(kGame), 0);
    }
}

// 取消 ends the sync wherever it waits: a request in flight (here answers that
// would take minutes to drip) is aborted, a pause before a retry cut short.
// Without that, each case would wait far longer than the test waits.
TEST_F(CloudHostileAnswer, ACancelEndsTheSyncWhereverItWaits) {
    // With limits and pauses of 600, nothing but the cancel can end a wait while the test watches.
    settings.request_timeout = 600;
    settings.segment_total_timeout = 600;
    settings.retry_pause = 600;
    make_service();
    // The 100 spaces alone take 100 × 20 s, more than half an hour, so no dripping answer
    // completes during a round.
    const auto dripping = [](QByteArray body) {
        Response r = Response::raw_json(std::move(body) + QByteArray(100, ' '));
        r.drip_every = std::chrono::seconds(20);
        return r;
    };
    struct Case {
        const char* name;
        const char* endpoint;
        Response response;
        const char* waiting;  // the log line that shows the sync waiting there
        int segment_requests;
    };
    const Case cases[] = {
        {"dripping metadata", "metadata", dripping(R"({"data": {"total_records": 3}})"), nullptr, 0},
        {"dripping plan", "segments", dripping(R"({"data": {"segments": []}})"), nullptr, 0},
        {"dripping segment", "json", dripping("[]"), nullptr, 1},
        {"pause before a retry", "json", Response::json(QJsonObject{}, 503),
         "分段下载失败，重试 1/3: Ethereum1 offset=0 limit=3", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_routes();
        server.clear_requests();
        cloud.install(server);
        cloud.set_records(kGame, records(kGame, 3));
        server.route(endpoint_path(c.endpoint), c.response);
        events.clear();
        log.clear();
        // The cancel of the round before stays set until it is reset, and would still count in
        // this one.
        service->reset_cancel();
        auto sync = [this] { return service->sync_all_games(QStringList{kGame, "TRON1"}); };
        const async_core::TaskHandle task = async_core::create_task(sync);
        // A request seen at the endpoint shows that the client is waiting for its answer. That is
        // not enough for the retry row, whose pause begins only after the 503 has come back, so
        // that row waits for the retry warning.
        if (c.waiting)
            ASSERT_TRUE(test::spin_until([&] { return log.contains(c.waiting); }));
        else
            ASSERT_TRUE(test::spin_until([&] { return requests_to(kGame, c.endpoint) == 1; }));
        service->cancel();
        ASSERT_TRUE(test::spin_until([&] { return task.done(); }));
        const CloudSyncResults results = task.result<CloudSyncResults>();
        // The second game of the batch must not even be started, so only the first has a result.
        ASSERT_EQ(results.keys(), std::vector<QString>{kGame}) << "the batch stops at the cancelled game";
        EXPECT_TRUE(results.find(kGame)->cancelled);
        EXPECT_EQ(only("f"), std::vector<std::string>{"f:Ethereum1:false:0:用户取消"});
        EXPECT_EQ(only("b").back(), "b:2/2::全部完成: 成功 0/2, 新增 0 条");
        EXPECT_EQ(requests_to(kGame, "json"), c.segment_requests) << "no retry after a cancel";
        EXPECT_EQ(requests_to("TRON1", "metadata"), 0);
        EXPECT_EQ(stored(kGame), 0);
    }
}

// Twenty records in segments of 10 and saves of 5 make four saves, and the cancel arrives with the
// fourth. Nothing is left to leave out by then: all rows are stored, so the run must be reported
// as complete and not as cancelled.
TEST_F(CloudHostileAnswer, ACancelDuringTheLastSaveAfterEverySegmentWasSavedIsACompletedSync) {
    settings.save_batch_size = 5;
    make_service();
    cloud.set_records(kGame, records(kGame, 20));  // two segments, two chunks each
    // The hook runs before the real save but does not throw, so the fourth batch is still written
    // after the cancel.
    repo->before_save = [this](int call) {
        if (call == 4) service->cancel();
    };
    const CloudSyncResult result = test::run(service->sync_game_segmented(kGame));
    EXPECT_EQ(stored(kGame), 20);
    EXPECT_FALSE(result.cancelled);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.count, 20);
    EXPECT_EQ(only("f"), std::vector<std::string>{"f:Ethereum1:true:20:同步完成，新增 20 条数据"});
}

}  // namespace
}  // namespace cloud_test
