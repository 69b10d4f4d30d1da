// The cloud export client: one session with the key, the metadata and
// segment-plan requests, segment downloads with their time-out, retries and
// decoding, the percent-encoded game code, and logs without address or key.

#include "tests/cloud_sync/cloud_fixture.h"

#include <QTcpServer>

namespace cloud_test {
namespace {

using ExportClient = CloudSyncTest;
using fake_http::Response;

const QString kGame = QStringLiteral("TRON1");

// close() runs once before any request and twice after two of them, yet the closing line may be
// logged only once: closing without an open session is silent and can be repeated. A download
// after that must still work, which shows that close() ends a session but not the service.
TEST_F(ExportClient, OneSessionCarriesTheKeyUntilClosed) {
    cloud.set_records(kGame, records(kGame, 3));
    test::run(service->close());
    EXPECT_FALSE(log.contains("云端同步服务会话已关闭")) << "nothing to close before the first request";

    ASSERT_TRUE(test::run(service->_get_cloud_metadata(kGame)));
    const auto first = service->_session;
    ASSERT_TRUE(test::run(service->_get_segments_info(kGame)));
    EXPECT_EQ(service->_session, first) << "later requests reuse the session";

    test::run(service->close());
    test::run(service->close());
    EXPECT_EQ(log.count("云端同步服务会话已关闭", LogLevel::INFO), 1);
    EXPECT_FALSE(service->has_open_session());

    ASSERT_TRUE(test::run(service->_download_segment(kGame, 0, 3)));
    EXPECT_NE(service->_session, first) << "a closed session is replaced";
    for (const auto& request : server.requests()) EXPECT_EQ(request.header("X-API-Key"), kCloudKey);
}

TEST_F(ExportClient, AWrongKeyIsRefused) {
    cloud.set_records(kGame, records(kGame, 3));
    settings.api_key = QStringLiteral("wrong");
    // The settings are handed over when the service is built, so a changed key needs a new
    // service. The fixture's server still expects the old one and answers 401.
    make_service();
    EXPECT_FALSE(test::run(service->_get_cloud_metadata(kGame)));
    EXPECT_TRUE(log.contains("获取元数据失败: TRON1, 状态码: 401", LogLevel::ERROR));
}

// Each row is an answer that must yield no metadata after a single request. The 201 row carries a
// usable total and is still an error. An object without a data member yields nothing as well, but
// leaves no error line, which is what its null error stands for.
TEST_F(ExportClient, MetadataAnswersThatGiveNone) {
    struct Case {
        const char* name;
        Response response;
        const char* error;  // nullptr: no error line
    };
    const Case cases[] = {
        {"404", Response::json(QJsonObject{{"detail", "no"}}, 404), "获取元数据失败: TRON1, 状态码: 404"},
        {"201", Response::json(QJsonObject{{"data", QJsonObject{{"total_records", 3}}}}, 201),
         "获取元数据失败: TRON1, 状态码: 201"},
        {"no data member", Response::json(QJsonObject{{"success", true}}), nullptr},
        {"top level array", Response::json(QJsonArray{1, 2}), "获取云端元数据异常: TRON1, 错误: "},
        {"empty body", Response::raw_json(""), "获取云端元数据异常: TRON1, 错误: "},
        {"HTML", Response::text("<html>maintenance</html>", "text/html"), "获取云端元数据异常: TRON1, 错误: "},
        {"invalid JSON", Response::raw_json("{\"data\": "), "获取云端元数据异常: TRON1, 错误: JSON 解析失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        server.clear_requests();
        // This route takes the place of the one the fixture installed, so the answer depends on
        // the row alone and no records are set.
        server.route(fake_http::CloudExportServer::path(kGame, "metadata"), c.response);
        EXPECT_FALSE(test::run(service->_get_cloud_metadata(kGame)));
        EXPECT_EQ(server.request_count(), 1) << "never retried";
        if (c.error)
            EXPECT_EQ(log.count(c.error, LogLevel::ERROR), 1) << c.error;
        else
            EXPECT_TRUE(log.messages(LogLevel::ERROR).empty());
    }
}

// A size of 0 is treated like no size at all: both send the configured 5000, while 2000 is sent as
// given.
TEST_F(ExportClient, SegmentPlanAsksForTheConfiguredSizeUnlessGivenOne) {
    cloud.set_records(kGame, records(kGame, 3));
    settings.segment_size = 5000;
    make_service();
    for (const auto& [asked, sent] :
         std::vector<std::pair<std::optional<int>, QString>>{{std::nullopt, "5000"}, {0, "5000"}, {2000, "2000"}}) {
        server.clear_requests();
        ASSERT_TRUE(test::run(service->_get_segments_info(kGame, asked)));
        EXPECT_EQ(server.requests().front().query_value("segment_size"), sent);
    }
}

// The client hands back whatever JSON the page holds and does not refuse an unexpected shape here.
// The path is routed anew before each download, and the later answer replaces the earlier one.
TEST_F(ExportClient, SegmentAnswersAreReturnedAsDecoded) {
    const QString path = fake_http::CloudExportServer::path(kGame, "json");
    server.route(path, Response::json(QJsonArray{}));
    std::optional<QJsonValue> value = test::run(service->_download_segment(kGame, 0, 10));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, QJsonValue(QJsonArray{}));
    EXPECT_TRUE(log.contains("分段下载完成: TRON1 offset=0 limit=10 records=0 cost_ms=", LogLevel::INFO));
    EXPECT_TRUE(log.contains("开始分段下载: TRON1 offset=0 limit=10 url=/api/export/TRON1/json", LogLevel::INFO));

    server.route(path, Response::json(QJsonObject{{"rows", 2}}));
    value = test::run(service->_download_segment(kGame, 10, 10));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->toObject().value("rows"), 2) << "an object comes back unchanged";
    // An object has no record count, so the line shows -1; the empty array above was counted as 0.
    EXPECT_TRUE(log.contains("records=-1"));

    server.route(path, Response::text("[{\"bet_no\": \"1\"}]", "text/plain"));
    value = test::run(service->_download_segment(kGame, 20, 10));
    ASSERT_TRUE(value && value->isArray()) << "any content type is decoded";

    server.route(path, Response::text(QString("[\"中文\"]").toUtf8(), "application/json; charset=utf-8"));
    value = test::run(service->_download_segment(kGame, 30, 10));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->toArray().at(0).toString(), QString("中文"));
}

// The fixture leaves max_retries at its default, which allows three here. One first attempt and
// three retries make four start lines and four error lines.
TEST_F(ExportClient, AFailingStatusIsRetriedThreeTimes) {
    server.route(fake_http::CloudExportServer::path(kGame, "json"),
                 Response::text("down for maintenance", "text/plain", 500));
    EXPECT_FALSE(test::run(service->_download_segment(kGame, 0, 10)));
    EXPECT_EQ(log.count("开始分段下载: TRON1 offset=0 limit=10", LogLevel::INFO), 4);
    EXPECT_EQ(log.count("分段下载失败: TRON1 offset=0 limit=10 status=500 url=/api/export/TRON1/json body=down for "
                        "maintenance",
                        LogLevel::ERROR),
              4);
    // A retry is announced before it is made, so the fourth failure, with no retry left, adds no
    // warning.
    EXPECT_EQ(log.messages(LogLevel::WARNING),
              (std::vector<std::string>{"分段下载失败，重试 1/3: TRON1 offset=0 limit=10",
                                        "分段下载失败，重试 2/3: TRON1 offset=0 limit=10",
                                        "分段下载失败，重试 3/3: TRON1 offset=0 limit=10"}));
}

// A page that cannot be parsed is retried like a failing status, but it leaves only the error line
// with the reason and the body received. The sequence gives the broken page first and a whole one
// to the second attempt.
TEST_F(ExportClient, InvalidJsonIsRetriedWithoutAWarning) {
    server.route_sequence(
        fake_http::CloudExportServer::path(kGame, "json"),
        {Response::raw_json("[{\"bet_no\": "), Response::json(QJsonArray{QJsonObject{{"bet_no", "7"}}})});
    const std::optional<QJsonValue> value = test::run(service->_download_segment(kGame, 0, 10));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->toArray().size(), 1);
    EXPECT_TRUE(log.contains("分段响应解析失败: TRON1 offset=0 limit=10 url=/api/export/TRON1/json error=JSON 解析失败",
                             LogLevel::ERROR));
    EXPECT_TRUE(log.contains("body=[{\"bet_no\": "));
    EXPECT_TRUE(log.messages(LogLevel::WARNING).empty());
}

TEST_F(ExportClient, ASilentServerTimesOutAndTheRetryGetsTheAnswer) {
    settings.segment_total_timeout = 0.2;
    make_service();
    // The first answer comes after 3000 ms against a limit of 0.2 s, so that attempt must be given
    // up; the second answer comes at once and fits the limit.
    server.route_sequence(fake_http::CloudExportServer::path(kGame, "json"),
                          {Response::json(QJsonArray{}).after(std::chrono::milliseconds(3000)),
                           Response::json(QJsonArray{QJsonObject{{"bet_no", "1"}}})});
    const std::optional<QJsonValue> value = test::run(service->_download_segment(kGame, 0, 10));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->toArray().size(), 1);
    EXPECT_TRUE(log.contains("分段下载超时: TRON1 offset=0 limit=10 timeout=0.2", LogLevel::ERROR));
}

TEST_F(ExportClient, ARefusedConnectionIsRetriedWithAWarning) {
    // Listening without a port makes the system choose a free one. Closing the socket again leaves
    // an address that refuses connections instead of letting them time out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    settings.base_url = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();  // nothing listens there any more
    settings.max_retries = 1;
    make_service();
    EXPECT_FALSE(test::run(service->_download_segment(kGame, 0, 10)));
    // With one retry allowed there are two attempts, hence two errors and one warning.
    EXPECT_EQ(log.count("分段下载异常: TRON1, offset=0, limit=10, 错误: 连接被拒绝", LogLevel::ERROR), 2);
    EXPECT_EQ(log.messages(LogLevel::WARNING),
              (std::vector<std::string>{"分段下载异常，重试 1/1: TRON1 offset=0 limit=10"}));
}

TEST_F(ExportClient, ABodyPreviewEndsInOneReplacementCharacterWhereACharacterIsCut) {
    // 中 takes three bytes in UTF-8. After 1999 bytes of x, a preview of 2000 bytes keeps only its
    // first byte, which cannot be decoded and must turn into a single U+FFFD. The trailing y bytes
    // must not appear.
    const QByteArray body = QByteArray(1999, 'x') + QString("中").toUtf8() + QByteArray(100, 'y');
    server.route(fake_http::CloudExportServer::path(kGame, "json"), Response::text(body, "text/plain", 502));
    settings.max_retries = 0;
    make_service();
    EXPECT_FALSE(test::run(service->_download_segment(kGame, 0, 10)));
    const std::vector<std::string> errors = log.messages(LogLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    const QString message = QString::fromStdString(errors[0]);
    EXPECT_TRUE(message.endsWith(QString(1999, 'x') + QChar(0xFFFD))) << "the preview holds 2000 bytes of the body";
}

// The cancel is already set when the download starts. The first request still goes out, but its
// 503 is final: the good second answer of the sequence is never fetched.
TEST_F(ExportClient, NoRetryFollowsACancel) {
    server.route_sequence(
        fake_http::CloudExportServer::path(kGame, "json"),
        {Response::json(QJsonObject{}, 503), Response::json(QJsonArray{QJsonObject{{"bet_no", "1"}}})});
    service->cancel();
    EXPECT_FALSE(test::run(service->_download_segment(kGame, 0, 10)));
    EXPECT_EQ(server.requests_to(fake_http::CloudExportServer::path(kGame, "json")).size(), 1u);
    EXPECT_FALSE(log.contains("分段下载失败，重试"));
}

// Left as they are, / would split the path, # would start a fragment and ? a query. They must be
// sent as %2F, %23 and %3F, and the space as %20, while the rows are stored under the plain code.
TEST_F(ExportClient, TheGameCodeIsPercentEncodedInThePath) {
    const QString game = QStringLiteral("A/B 1#?");
    cloud.set_records(game, records(game, 4));
    const CloudSyncResult result = test::run(service->sync_game_segmented(game));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.count, 4);
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front().target, "/api/export/A%2FB%201%23%3F/metadata");
    EXPECT_EQ(stored(game), 4);
}

// The 500 and the unparsable page make the client log errors, and a game without records adds a
// second sync, so the search runs over failure lines as well as ordinary ones.
TEST_F(ExportClient, NeitherTheAddressNorTheKeyIsEverLogged) {
    cloud.set_records(kGame, records(kGame, 12));
    server.route_sequence(fake_http::CloudExportServer::path(kGame, "json"),
                          {Response::text("oops", "text/plain", 500), Response::raw_json("not json")});
    test::run(service->sync_game_segmented(kGame));
    test::run(service->sync_game_segmented("Unknown"));
    const std::string address = QStringLiteral("127.0.0.1:%1").arg(server.port()).toStdString();
    const std::vector<LogRecord> records = log.records();
    ASSERT_FALSE(records.empty());
    for (const LogRecord& r : records) {
        EXPECT_EQ(r.message.find(address), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find(kCloudKey.toStdString()), std::string::npos) << r.message;
        EXPECT_EQ(r.trace.find(address), std::string::npos) << r.trace;
    }
}

}  // namespace
}  // namespace cloud_test
