/*
 * Runs the HTTP client adapter against a real server on the loopback address and judges it from
 * both ends: what reached the server, and what the caller got back. A typical test routes a canned
 * answer, builds an adapter through the fixture, drives the returned task to its end with
 * test::run, then reads the server's request list, the recorded pauses and the captured log. Those
 * three records add up over a whole test, so a count covers every call made since the start or the
 * last clear. The adapter is given its base address when it is built, so the server has to be
 * listening by then, which the fixture's SetUp sees to.
 */
#include "tests/api/api_fixture.h"

#include "src/infrastructure/async_core/task.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <set>

using namespace api_test;
using fake_http::Response;

namespace {

// Runs the task and returns the text of the E it raises. An exception of another type is not
// caught here and leaves the helper, so the test fails on it as well.
template <class E>
std::string failure_text(async_core::Task<QJsonValue> task) {
    try {
        (void)test::run(std::move(task));
    } catch (const E& e) {
        return e.what();
    }
    // ADD_FAILURE records the failure and lets the function go on. The fatal FAIL and ASSERT
    // macros cannot be used in a function that returns a value.
    ADD_FAILURE() << "no " << typeid(E).name() << " was raised";
    return {};
}

// ------------------------------------------------------------ address

struct AddressCase {
    const char* base_path;
    const char* endpoint;
    // The path as the server receives it, without scheme, host or query.
    const char* expected_path;
};

class RequestAddress : public ApiFixture, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(RequestAddress, EndpointResolvesAgainstBaseAddress) {
    // The fallback answers whatever path arrives, so a wrongly resolved address still gets an
    // answer and shows up in the path comparison below instead of as a failed request.
    server.set_fallback([](const fake_http::Request&) { return Response::json(QJsonObject{{"ok", true}}); });
    auto api = make_adapter(1, 10, server.base_url() + QLatin1String(GetParam().base_path));
    const QJsonValue answer = test::run(api->get(QString::fromLatin1(GetParam().endpoint)));
    EXPECT_TRUE(answer.toObject().value("ok").toBool());
    ASSERT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.requests()[0].path, QLatin1String(GetParam().expected_path));
    EXPECT_TRUE(server.requests()[0].raw_query.isEmpty()) << "a query of the base address is dropped";
}

// The endpoint is resolved as a relative URL reference. Against "/api/draws/" the endpoint "data"
// is appended, giving "/api/draws/data"; against "/api/draws" the last segment is replaced, giving
// "/api/data". An endpoint that begins with a slash replaces the whole base path, so "/data" stays
// "/data" under either base.
INSTANTIATE_TEST_SUITE_P(Cases, RequestAddress,
                         ::testing::Values(AddressCase{"/api/draws/", "/data", "/data"},
                                           AddressCase{"/api/draws/", "data", "/api/draws/data"},
                                           AddressCase{"/api/draws", "data", "/api/data"},
                                           AddressCase{"", "/data", "/data"}, AddressCase{"", "data", "/data"},
                                           AddressCase{"/api/draws/?x=1", "data", "/api/draws/data"}));

TEST_F(ApiFixture, QueryValuesArriveAsGivenAndInOrder) {
    server.route("/echo", Response::json(QJsonObject{}));
    auto api = make_adapter();
    // The value of "key" holds the characters that have a meaning of their own in a query, plus a
    // space and a non-ASCII letter. Unescaped, its "&" would split the pair in two and its "#"
    // would cut off the rest, so the count of four and the pairwise comparison would both break.
    const ApiParams params{{"code", "TRON1"}, {"limit", "5"}, {"key", "a+b&c=d é%/?#"}, {"date", "2025-11-06"}};
    test::run(api->get("/echo", params, ApiHeaders{{"X-Trace", "t-1"}}));
    ASSERT_EQ(server.request_count(), 1);
    const fake_http::Request req = server.requests()[0];
    EXPECT_EQ(req.method, "GET");
    ASSERT_EQ(req.query.size(), 4);
    for (int i = 0; i < params.size(); ++i) EXPECT_EQ(req.query[i], params[i]);
    // The name is looked up in lower case although it was sent as X-Trace, since HTTP header names
    // ignore case.
    EXPECT_EQ(req.header("x-trace"), "t-1");
}

// ------------------------------------------------------------ answers

TEST_F(ApiFixture, DecodedAnswerIsHandedBackWithOneDebugLine) {
    server.route("/data", Response::raw_json(R"({"info":"success","data":[1,2]})"));
    auto api = make_adapter();
    const QJsonValue answer = test::run(api->get("/data", ApiParams{{"key", "K"}}));
    EXPECT_EQ(answer.toObject().value("data").toArray().size(), 2);
    // The logged address ends at the path: the query, which may carry the access key, is left out,
    // as the next check confirms.
    EXPECT_EQ(logs.count("GET请求成功: " + server.base_url().toStdString() + "/data", LogLevel::DEBUG), 1);
    EXPECT_FALSE(logs.contains("key=K"));
    EXPECT_TRUE(pauses->empty());
}

// A body may be any JSON value, not just an object or array. A body of nothing but white space
// counts as null and is no decoding error.
TEST_F(ApiFixture, AnyJsonValueAndBlankBodies) {
    struct Case {
        QByteArray body;
        QJsonValue expected;
    };
    const std::vector<Case> cases{{"", QJsonValue(QJsonValue::Null)},
                                  {" \r\n\t ", QJsonValue(QJsonValue::Null)},
                                  {"[1, 2]", QJsonArray{1, 2}},
                                  {"5", 5},
                                  {"\"text\"", "text"},
                                  {"null", QJsonValue(QJsonValue::Null)}};
    auto api = make_adapter();
    for (const Case& c : cases) {
        // Routing the same path again replaces the answer, so one adapter and one session serve
        // all the cases.
        server.route("/v", Response::raw_json(c.body));
        EXPECT_EQ(test::run(api->get("/v")), c.expected) << c.body.toStdString();
    }
    EXPECT_EQ(logs.count("请求失败", LogLevel::WARNING), 0);
}

// The body is the same valid JSON throughout, so the Content-Type alone decides. Letter case and
// parameters such as charset don't matter, and a type with the +json suffix is accepted too.
TEST_F(ApiFixture, JsonMediaTypesAccepted) {
    auto api = make_adapter(1);
    for (const char* type :
         {"application/json", "application/json; charset=utf-8", "Application/JSON", "application/problem+json"}) {
        server.route("/v", Response::text("{\"a\":1}", type));
        EXPECT_EQ(test::run(api->get("/v")).toObject().value("a").toInt(), 1) << type;
    }
    // Near misses are refused as well: text/json has the wrong main type, and application/jsonx
    // merely begins like the right one. One attempt per adapter keeps these refusals from being
    // repeated.
    for (const char* type : {"text/html", "text/json", "application/jsonx", ""}) {
        server.route("/v", Response::text("{\"a\":1}", type));
        EXPECT_THROW(test::run(api->get("/v")), ApiRequestError) << type;
    }
}

// ------------------------------------------------------------ retries

struct RetryCase {
    // Becomes the suffix of the test's name, so it must be unique among the cases and made of
    // letters, digits and underscores.
    const char* name;
    // Served for each attempt alike, so no attempt can succeed.
    Response response;
    int expected_status;  // of the raised error
    // Qt's HTTP stack resends a request once by itself when the connection
    // closes before any answer byte, so a hang-up may reach the server twice
    // per attempt; attempts are counted by the warnings and pauses.
    bool exact_requests = true;
};

class RequestErrors : public ApiFixture, public ::testing::WithParamInterface<RetryCase> {};

// Checks one failed call from four sides: the status in the final error, the requests sent, the
// pauses in between and the warnings written. The response kinds differ, but the schedule of
// attempts must be the same for each of them.
TEST_P(RequestErrors, RetriedWithGrowingPausesThenRaised) {
    server.route("/data", GetParam().response);
    auto api = make_adapter(3);
    // A plain try block instead of EXPECT_THROW, because the status of the caught error has to be
    // read.
    try {
        (void)test::run(api->get("/data"));
        ADD_FAILURE() << "no error raised";
    } catch (const ApiRequestError& e) {
        EXPECT_EQ(e.status(), GetParam().expected_status);
    }
    if (GetParam().exact_requests) {
        EXPECT_EQ(server.request_count(), 3);
    } else {
        // After a hang-up just a lower bound holds for the requests; the exact number of attempts
        // is pinned by the pauses and warnings below.
        EXPECT_GE(server.request_count(), 3);
    }
    EXPECT_EQ(*pauses, (Pauses{1000ms, 2000ms})) << "1 s after the first failure, 2 s after the second, none after";
    const std::string prefix = "GET请求失败 (尝试 ";
    const std::string address = "): " + server.base_url().toStdString() + "/data, 错误: ";
    // Each warning must carry its own attempt number and the full address, once per number.
    for (const char* n : {"1/3", "2/3", "3/3"}) EXPECT_EQ(warnings(prefix + n + address), 1) << n;
    // The total of three rules out further warnings with some other wording or number.
    EXPECT_EQ(logs.count("请求失败", LogLevel::WARNING), 3);
    EXPECT_EQ(logs.count("请求成功", LogLevel::DEBUG), 0);
}

// The expected status is 0 where the connection ended without an answer. The html case keeps its
// 200: the status was good and the content type alone made the attempt fail.
INSTANTIATE_TEST_SUITE_P(Kinds, RequestErrors,
                         ::testing::Values(RetryCase{"status500", Response::json(QJsonObject{{"info", "boom"}}, 500),
                                                     500},
                                           RetryCase{"status404", Response::text("missing", "text/plain", 404), 404},
                                           RetryCase{"html", Response::text("<html></html>", "text/html"), 200},
                                           RetryCase{"hangup", Response::hangup(), 0, false},
                                           RetryCase{"hangupAfterDelay", Response::hangup().after(50ms), 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiFixture, FailedAttemptThenSuccessHandsBackTheAnswer) {
    // The first request gets the 503 and the second the good answer, so the outcome depends on the
    // second attempt being made.
    server.route_sequence("/data", {Response::json(QJsonObject{}, 503), Response::json(QJsonObject{{"n", 2}})});
    auto api = make_adapter(3);
    EXPECT_EQ(test::run(api->get("/data")).toObject().value("n").toInt(), 2);
    EXPECT_EQ(server.request_count(), 2);
    EXPECT_EQ(*pauses, Pauses{1000ms});
    EXPECT_EQ(warnings("GET请求失败 (尝试 1/3)"), 1);
    EXPECT_EQ(logs.count("GET请求成功", LogLevel::DEBUG), 1);
}

TEST_F(ApiFixture, ConnectionRefusedThenServerUpSucceeds) {
    server.route("/data", Response::json(QJsonObject{{"up", true}}));
    // Read while the server is still listening, since the adapter and the reopened server must
    // both use this same port.
    const quint16 port = server.port();
    server.close();
    APIAdapterTiming timing;
    // Takes the place of the fixture's recording sleep. The lambda is an ordinary function that
    // returns a task, so listen() runs as soon as the adapter asks for the pause, before that
    // pause is awaited, and the second attempt finds the server up.
    timing.sleep = [this, port, p = pauses](std::chrono::milliseconds d) {
        server.listen(port);  // the server comes up during the pause
        return record_pause(p, d);
    };
    // Built directly because make_adapter would install its own timing without the reopening step.
    APIAdapter api(QStringLiteral("http://127.0.0.1:%1").arg(port), 10, 3, timing);
    EXPECT_TRUE(test::run(api.get("/data")).toObject().value("up").toBool());
    EXPECT_EQ(*pauses, Pauses{1000ms});
    EXPECT_EQ(warnings("GET请求失败 (尝试 1/3)"), 1);
    // The failed first attempt names its cause in the warning, and the second attempt adds no such
    // line.
    EXPECT_EQ(logs.count("connection refused", LogLevel::WARNING), 1);
    EXPECT_EQ(logs.count("GET请求成功", LogLevel::DEBUG), 1);
}

TEST_F(ApiFixture, SingleAttemptRaisesWithoutPause) {
    server.route("/data", Response::json(QJsonObject{}, 500));
    auto api = make_adapter(1);
    EXPECT_THROW(test::run(api->get("/data")), ApiRequestError);
    EXPECT_EQ(server.request_count(), 1);
    EXPECT_TRUE(pauses->empty());
    // Even a sole attempt is numbered and warned about before its error is raised.
    EXPECT_EQ(warnings("GET请求失败 (尝试 1/1)"), 1);
}

TEST_F(ApiFixture, NoAttemptsSendsNothingAndGivesEmptyObject) {
    // With zero or a negative number the attempt loop has nothing to do. The call then returns an
    // empty object, not null and not an error.
    for (int retries : {0, -2}) {
        auto api = make_adapter(retries);
        const QJsonValue answer = test::run(api->get("/data"));
        EXPECT_TRUE(answer.isObject() && answer.toObject().isEmpty());
        EXPECT_TRUE(api->has_open_session()) << "the session is opened even without an attempt";
    }
    EXPECT_EQ(server.request_count(), 0);
    // An open session means that the client side is set up, not that a socket is connected:
    // has_open_session() was true above although no connection was made.
    EXPECT_EQ(server.connection_count(), 0);
}

// ------------------------------------------------------------ not retried

TEST_F(ApiFixture, TimeOutEndsAtOnceWithoutRetry) {
    // The answer is due after 5 s and the limit is 0.2 s, so the limit runs out first by a wide
    // margin.
    server.route("/slow", Response::json(QJsonObject{}).after(5000ms));
    // Three attempts are allowed, which gives the single request counted below its meaning: a
    // time-out is final, unlike the failures in RequestErrors.
    auto api = make_adapter(3, 0.2);
    const std::string text = failure_text<ApiTimeoutError>(api->get("/slow", ApiParams{{"key", "SECRETKEY"}}));
    EXPECT_NE(text.find("/slow"), std::string::npos);
    // The error names the address but must leave out the query with its key.
    EXPECT_EQ(text.find("SECRETKEY"), std::string::npos);
    EXPECT_EQ(server.request_count(), 1);
    EXPECT_TRUE(pauses->empty());
    EXPECT_EQ(logs.count("请求失败", LogLevel::WARNING), 0);
}

// A limit converted carelessly to an integer number of milliseconds could overflow into a tiny or
// negative one and fail the call at once. The answer comes after 100 ms, so each of these limits
// has to last at least that long.
TEST_F(ApiFixture, HugeTimeLimitsAreClampedNotOverflowed) {
    server.route("/late", Response::json(QJsonObject{{"ok", true}}).after(100ms));
    // In milliseconds 9.2e15 s is 9.2e18, just under the signed 64-bit maximum of about 9.22e18,
    // while 1e16 s is 1e19 and beyond it. Zero and a negative limit must not expire at once
    // either.
    for (double timeout : {9.2e15, 1e16, 1e300, std::numeric_limits<double>::infinity(), 0.0, -5.0}) {
        auto api = make_adapter(1, timeout);
        EXPECT_EQ(test::run(api->get("/late")), QJsonValue(QJsonObject{{"ok", true}})) << timeout;
    }
}

TEST_F(ApiFixture, OversizeAnswerIsAbandonedUnreadAndNotRetried) {
    // Nine bytes before the padding and two after it make 300011 bytes, far over the limit of 4096
    // set below. The body for /fits has 1011 bytes.
    const QByteArray big = "{\"pad\": \"" + QByteArray(300000, 'x') + "\"}";
    server.route("/big", Response::raw_json(big));
    Response chunked = Response::raw_json(big);
    // A chunked answer doesn't announce its length in a header, so its size is known only as the
    // chunks come in.
    chunked.chunked = true;
    server.route("/big-chunked", chunked);
    server.route("/fits", Response::raw_json("{\"pad\": \"" + QByteArray(1000, 'x') + "\"}"));
    // The last argument is the limit on the answer's size in bytes. make_adapter has no parameter
    // for it, hence the direct construction.
    APIAdapter api(server.base_url(), 10, 3, recording_timing(), 4096);
    for (const char* path : {"/big", "/big-chunked"}) {
        const std::string text = failure_text<ApiResponseTooLargeError>(api.get(path));
        EXPECT_EQ(text, "应答过大: 超过 4096 字节, url='" + (server.base_url() + path).toStdString() + "'");
    }
    EXPECT_EQ(server.request_count(), 2) << "not retried";
    EXPECT_TRUE(pauses->empty());
    // Dropping an answer midway must not spoil the session, so the same adapter is used again for
    // a body that fits.
    EXPECT_TRUE(test::run(api.get("/fits")).isObject()) << "the session stays usable";
}

// A bad body is taken as final, in contrast to a bad status or content type: four bodies cause
// four requests although each adapter may try three times.
TEST_F(ApiFixture, MalformedJsonEndsAtOnceWithoutRetry) {
    // One text is cut off and one is no JSON at all. The last two begin with a valid value but go
    // on after it, which must be refused as well and not read as the first value alone.
    for (const QByteArray& body :
         {QByteArray("{\"info\": "), QByteArray("not json"), QByteArray("[1] [2]"), QByteArray("1, 2")}) {
        server.route("/data", Response::raw_json(body));
        auto api = make_adapter(3);
        EXPECT_THROW(test::run(api->get("/data")), ApiDecodeError) << body.toStdString();
    }
    EXPECT_EQ(server.request_count(), 4);
    EXPECT_TRUE(pauses->empty());
    EXPECT_EQ(logs.count("请求失败", LogLevel::WARNING), 0);
}

// ------------------------------------------------------------ the key stays secret

TEST_F(ApiFixture, AccessKeyNeverInErrorsOrLogs) {
    const QString key = QStringLiteral("TOPSECRET42");
    std::vector<std::string> texts;
    // Every call here is meant to fail, so a task that ends normally is reported as a test
    // failure.
    auto collect = [&](async_core::Task<QJsonValue> task) {
        try {
            (void)test::run(std::move(task));
            ADD_FAILURE() << "no error raised";
        } catch (const std::exception& e) {
            texts.push_back(e.what());
        }
    };
    const ApiParams params{{"code", "TRON1"}, {"key", key}};
    auto api = make_adapter(2, 0.3);
    for (const Response& r :
         {Response::json(QJsonObject{}, 500), Response::text("<p/>", "text/html"), Response::hangup(),
          Response::raw_json("{"), Response::json(QJsonObject{}).after(3000ms)}) {
        // Replaces the previous answer. The limit of 0.3 s turns the last of them, due after 3 s,
        // into a time-out.
        server.route("/data", r);
        collect(api->get("/data", params));
        collect(api->post("/data", params));
    }
    // Saved before closing, so that the address of the refused connection can be spelled out in
    // the last check.
    const quint16 port = server.port();
    server.close();
    collect(api->get("/data", params));

    for (const std::string& t : all_log_text()) texts.push_back(t);
    // Guards against a search through next to nothing. Five answers with two methods and the
    // closed server give 11 errors; the three retried kinds add 3 x 2 x 2 = 12 warnings and the
    // refused connection 2 more, so 25 texts can be expected.
    ASSERT_GT(texts.size(), 20u);
    for (const std::string& t : texts) {
        // The search is for the first part of the key, so a shortened key would be found too.
        EXPECT_EQ(t.find("TOPSECRET"), std::string::npos) << t;
        // The other parameter must be missing as well: the whole query is left out, not just the
        // key's value.
        EXPECT_EQ(t.find("code=TRON1"), std::string::npos) << t;
    }
    EXPECT_GE(
        warnings("请求失败 (尝试 1/2): " + QStringLiteral("http://127.0.0.1:%1/data, 错误: ").arg(port).toStdString()),
        1);
}

// ------------------------------------------------------------ session

TEST_F(ApiFixture, SessionOpensLazilyAndIsReused) {
    server.route("/data", Response::json(QJsonObject{}));
    auto api = make_adapter();
    // Building the adapter writes its log line at once but opens neither session nor connection.
    EXPECT_EQ(logs.count("API适配器初始化: " + server.base_url().toStdString(), LogLevel::INFO), 1);
    EXPECT_FALSE(api->has_open_session());
    EXPECT_EQ(server.connection_count(), 0);

    test::run(api->get("/data"));
    test::run(api->get("/data"));
    EXPECT_TRUE(api->has_open_session());
    EXPECT_EQ(server.request_count(), 2);
    EXPECT_EQ(server.connection_count(), 1) << "the kept-alive connection serves both requests";
}

TEST_F(ApiFixture, CloseTwiceThenGetOpensNewSession) {
    server.route("/data", Response::json(QJsonObject{}));
    auto api = make_adapter();
    // Closing without a session does nothing and logs nothing.
    test::run(api->close());
    EXPECT_EQ(logs.count("API session已关闭"), 0) << "nothing to close before the first request";

    test::run(api->get("/data"));
    test::run(api->close());
    // The second close finds no session, which is why the count below stays at one.
    test::run(api->close());
    EXPECT_EQ(logs.count("API session已关闭", LogLevel::INFO), 1);
    EXPECT_FALSE(api->has_open_session());

    // Closing is not final: the next request opens a fresh session.
    test::run(api->get("/data"));
    EXPECT_TRUE(api->has_open_session());
    EXPECT_EQ(server.request_count(), 2);
}

TEST_F(ApiFixture, CloseAbortsRequestInFlight) {
    server.route("/slow", Response::json(QJsonObject{}).after(10000ms));
    // A single attempt, so that the aborted request ends the call instead of being tried again on
    // a new session.
    auto api = make_adapter(1);
    // Started as a task of its own, so that the test can go on and close the adapter while the
    // request waits. The adapter is captured by reference and has to outlive the task.
    auto task =
        async_core::create_task([&api]() -> async_core::Task<QJsonValue> { co_return co_await api->get("/slow"); });
    // Once the server has counted the request it is surely under way, so the close below cannot
    // come too early.
    ASSERT_TRUE(test::spin_until([&] { return server.request_count() == 1; }));
    test::run(api->close());
    ASSERT_TRUE(test::spin_until([&] { return task.done(); }));
    // To the caller an aborted request is a failure with an ordinary request error, and not a
    // cancellation.
    EXPECT_TRUE(task.failed());
    EXPECT_THROW(std::rethrow_exception(task.exception()), ApiRequestError);
}

// ------------------------------------------------------------ cancellation

TEST_F(ApiFixture, CancelWhileWaitingForAnswerAbortsTheRequest) {
    server.route("/data", Response::json(QJsonObject{}).after(10000ms));
    auto api = make_adapter();
    // Goes through fetch_lottery_data on purpose: that call turns failures into an empty list, and
    // a cancellation must pass through it without being swallowed in the same way.
    auto task = async_core::create_task(
        [&api]() -> async_core::Task<QList<LotteryData>> { co_return co_await api->fetch_lottery_data("TRON1"); });
    ASSERT_TRUE(test::spin_until([&] { return server.request_count() == 1; }));
    EXPECT_TRUE(task.cancel());
    ASSERT_TRUE(test::spin_until([&] { return task.done(); }));
    EXPECT_TRUE(task.cancelled());
    // The answer would take 10 s, so the connection count reaches zero in time just if the client
    // itself drops the connection.
    EXPECT_TRUE(test::spin_until([&] { return server.open_connection_count() == 0; }))
        << "the abandoned request is aborted";
    EXPECT_EQ(logs.count("获取开奖数据", LogLevel::ERROR), 0) << "a cancel is no failure";
}

TEST_F(ApiFixture, CancelDuringPauseBetweenAttempts) {
    server.route("/data", Response::json(QJsonObject{}, 500));
    APIAdapterTiming long_pauses;
    // With a unit of 60 s the first pause cannot end by itself within the test. The sleep function
    // is left as it is, since a recorded pause would be over at once.
    long_pauses.retry_pause_unit = 60s;  // the real event-loop sleep, interrupted below
    APIAdapter api(server.base_url(), 10, 3, long_pauses);
    auto task =
        async_core::create_task([&api]() -> async_core::Task<QJsonValue> { co_return co_await api.get("/data"); });
    // The first warning marks the failed attempt, after which the adapter waits; cancelling any
    // sooner would hit the request itself.
    ASSERT_TRUE(test::spin_until([&] { return warnings("GET请求失败 (尝试 1/3)") == 1; }));
    EXPECT_TRUE(task.cancel());
    ASSERT_TRUE(test::spin_until([&] { return task.done(); }));
    EXPECT_TRUE(task.cancelled());
    // The cancelled pause is not followed by a second attempt.
    EXPECT_EQ(server.request_count(), 1);
}

// ------------------------------------------------------------ redirects

// Redirects within the origin are followed, each answer judged by its own
// headers (a redirect's text/plain is not the answer's); another origin never
// sees the request, and a loop ends.
TEST_F(ApiFixture, RedirectsAreFollowedWithinTheOriginOnly) {
    // Listens on a port of its own, which makes it another origin although the host is the same.
    fake_http::FakeHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    // It would answer any path successfully, so a redirect wrongly followed there would show as a
    // missing error and as a counted request.
    elsewhere.set_fallback([](const fake_http::Request&) { return Response::json(QJsonObject{{"ok", true}}); });
    // Echoes method, body and query, so the test can see in what form the request arrived after
    // being moved.
    server.route("/moved/*", [](const fake_http::Request& r) {
        return Response::json(QJsonObject{{"ok", true},
                                          {"method", QString::fromLatin1(r.method)},
                                          {"body", QString::fromUtf8(r.body)},
                                          {"query", QString::fromUtf8(r.raw_query)}});
    });
    server.route("/hop/*", [](const fake_http::Request&) { return Response::redirect("/moved/data?code=TRON1", 307); });
    server.route("/loop", [](const fake_http::Request&) { return Response::redirect("/loop"); });
    // The same port on another host name (both reach this server) and on another scheme.
    const QString port = QString::number(server.port());
    struct Case {
        const char* name;
        QString location;  // where /data sends the request
        int status;
        const char* method;  // as it reaches the target (empty: it is refused)
    };
    const Case cases[] = {
        {"one hop", server.base_url() + "/moved/data?code=TRON1", 302, "GET"},
        {"two hops, the second by a relative address", "/hop/data", 301, "GET"},
        {"a permanent redirect", "/moved/data?code=TRON1", 308, "GET"},
        {"another port", elsewhere.base_url() + "/moved/data", 302, ""},
        {"another host", "http://localhost:" + port + "/moved/data", 302, ""},
        {"another scheme", "https://127.0.0.1:" + port + "/moved/data", 302, ""},
        {"a loop within the origin", "/loop", 302, ""},
    };
    // The loop case must stay last: the requests are cleared at the start of each round, and the
    // counts for /loop further down read what the final round left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        server.route("/data", [&](const fake_http::Request&) { return Response::redirect(c.location, c.status); });
        auto api = make_adapter(1);
        // An empty method marks a redirect that must be refused.
        if (*c.method) {
            const QJsonObject answer = test::run(api->get("/data", ApiParams{{"code", "TRON1"}})).toObject();
            EXPECT_TRUE(answer.value("ok").toBool());
            EXPECT_EQ(answer.value("method").toString(), c.method);
            EXPECT_EQ(answer.value("query").toString(), "code=TRON1");
        } else {
            const std::string why = failure_text<ApiRequestError>(api->get("/data", ApiParams{{"key", "secret"}}));
            EXPECT_NE(why.find("Redirect refused"), std::string::npos) << why;
            // Meaningful for another host name too: localhost leads to this very server, so a
            // followed redirect would be listed here.
            EXPECT_TRUE(server.requests_to("/moved/data").empty()) << "the redirect is not followed";
        }
    }
    EXPECT_EQ(elsewhere.request_count(), 0) << "the key never leaves the origin";
    // Qt's own bound on redirects (Qt may send a request once more on a closed connection).
    EXPECT_GE(server.requests_to("/loop").size(), 50u);
    // The move from /data to /loop is the first redirect, so fifty followed redirects make fifty
    // requests to /loop. The two extra ones allow for repeated sends.
    EXPECT_LE(server.requests_to("/loop").size(), 52u);

    // A POST moved by 303 comes again as a GET; by 307 or 308, as the POST it was.
    for (const auto& [status, method, body] :
         {std::tuple{303, "GET", ""}, std::tuple{307, "POST", "{\"a\":1}"}, std::tuple{308, "POST", "{\"a\":1}"}}) {
        SCOPED_TRACE(status);
        // The status is copied into the handler, which stays registered after this round's
        // variables are gone.
        server.route(
            "/p", [status = status](const fake_http::Request&) { return Response::redirect("/moved/p", status); },
            "POST");
        const QJsonObject answer =
            test::run(make_adapter(1)->post("/p", std::nullopt, QJsonObject{{"a", 1}})).toObject();
        EXPECT_EQ(answer.value("method").toString(), method);
        EXPECT_EQ(answer.value("body").toString(), body);
    }
}

// Fifty redirects are followed and the fifty-first is refused. Each hop has an
// address of its own, so a request Qt sends again on a closed connection
// cannot pass for one more hop.
TEST_F(ApiFixture, TheFiftiethRedirectIsTheLastFollowed) {
    // Read by the handler through a reference, so changing it between rounds changes the length of
    // the chain without a new route.
    int redirects = 0;  // before /hop/<redirects> answers
    server.route("/hop/*", [&redirects](const fake_http::Request& r) {
        // Section 2 of "/hop/7" split at the slashes is "7", as section 0 is the empty part before
        // the first slash.
        const int hop = r.path.section(u'/', 2).toInt();
        // With redirects at 50, /hop/0 to /hop/49 redirect and /hop/50 answers, which makes
        // exactly fifty redirects.
        if (hop < redirects) return Response::redirect("/hop/" + QString::number(hop + 1), 302);
        return Response::json(QJsonObject{{"ok", true}});
    });
    for (const auto& [count, answered] : {std::pair{50, true}, std::pair{51, false}}) {
        SCOPED_TRACE(count);
        redirects = count;
        server.clear_requests();
        auto api = make_adapter(1);
        if (answered) {
            EXPECT_TRUE(test::run(api->get("/hop/0")).toObject().value("ok").toBool());
        } else {
            const std::string why = failure_text<ApiRequestError>(api->get("/hop/0"));
            EXPECT_NE(why.find("Redirect refused [TooManyRedirectsError]"), std::string::npos) << why;
        }
        // A set, so that a request sent twice to the same address counts once.
        std::set<int> reached;
        for (const fake_http::Request& r : server.requests()) reached.insert(r.path.section(u'/', 2).toInt());
        // Both rounds reach /hop/0 to /hop/50, which is 51 addresses. With 51 redirects /hop/50
        // redirects once more, and /hop/51 is not asked for.
        EXPECT_EQ(reached.size(), 51u);
        EXPECT_EQ(*reached.rbegin(), 50) << "the fifty-first redirect is never followed";
    }
}

// ------------------------------------------------------------ post

TEST_F(ApiFixture, PostSendsJsonOrFormBodiesAndHeaders) {
    server.route(
        "/api/export/*",
        [](const fake_http::Request& r) {
            return Response::json(QJsonObject{{"path", r.path}, {"key", QString::fromUtf8(r.header("X-API-Key"))}});
        },
        "POST");
    auto api = make_adapter();
    // The second argument is the form and the third the JSON body; nullopt says that there is no
    // form.
    const QJsonValue a = test::run(
        api->post("/api/export/meta", std::nullopt, QJsonObject{{"game", "TRON1"}}, ApiHeaders{{"X-API-Key", "k-1"}}));
    EXPECT_EQ(a.toObject().value("path").toString(), "/api/export/meta");
    EXPECT_EQ(a.toObject().value("key").toString(), "k-1");
    test::run(api->post("/api/export/form", ApiParams{{"a", "1 2"}, {"b", "x&y"}}));

    ASSERT_EQ(server.request_count(), 2);
    const auto json_req = server.requests()[0];
    EXPECT_EQ(json_req.method, "POST");
    EXPECT_EQ(json_req.header("Content-Type"), "application/json");
    // Parsed instead of compared as text, so the layout of the JSON doesn't matter.
    EXPECT_EQ(QJsonDocument::fromJson(json_req.body).object().value("game").toString(), "TRON1");
    const auto form_req = server.requests()[1];
    EXPECT_EQ(form_req.header("Content-Type"), "application/x-www-form-urlencoded");
    // A space is sent as %20 and not as "+", and the "&" inside the value as %26, so that it
    // cannot be taken for the start of another pair.
    EXPECT_EQ(form_req.body, "a=1%202&b=x%26y");
    EXPECT_EQ(logs.count("POST请求成功: " + server.base_url().toStdString() + "/api/export/meta", LogLevel::DEBUG), 1);
}

TEST_F(ApiFixture, PostFailuresUseTheirOwnWarning) {
    server.route("/p", Response::json(QJsonObject{}, 502));
    auto api = make_adapter(2);
    EXPECT_THROW(test::run(api->post("/p", std::nullopt, QJsonObject{})), ApiRequestError);
    EXPECT_EQ(warnings("POST请求失败 (尝试 1/2)"), 1);
    EXPECT_EQ(warnings("POST请求失败 (尝试 2/2)"), 1);
    EXPECT_EQ(*pauses, Pauses{1000ms});
    // Form and JSON body exclude each other. Both are empty here, so it is their presence that
    // counts and not their content. The call is refused before sending, and the request count
    // stays at two.
    EXPECT_THROW(test::run(api->post("/p", ApiParams{}, QJsonObject{})), std::invalid_argument);
    EXPECT_EQ(server.request_count(), 2);
}

}  // namespace
