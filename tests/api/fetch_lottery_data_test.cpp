/*
 * Tests the call that asks the provider for draws and turns its JSON answer into records. The
 * route decides what the provider says, one call is run to its end, and the test compares the
 * returned list and the log lines. The answer passes several gates in turn: the request must
 * succeed, "info" must be "success", "data" must be a list, and then the items are judged one by
 * one. A failure at one of the first gates gives an empty list and an error line, while a bad item
 * costs just itself and shares a single warning with the others.
 */
#include "tests/api/api_fixture.h"

#include "src/core/records/lottery_models.h"

#include <QJsonArray>

using namespace api_test;
using fake_http::Response;

namespace {

class FetchLotteryData : public ApiFixture {
protected:
    // Puts the answer under /data and makes one call with a fixed game, count and key. The limit
    // of 0.3 s keeps the time-out case short, and the key KEY123 is what the failure tests look
    // for in the log.
    QList<LotteryData> fetch(const Response& answer, int retries = 3) {
        server.route("/data", answer);
        auto api = make_adapter(retries, 0.3);
        return test::run(api->fetch_lottery_data("TRON1", 10, QStringLiteral("KEY123")));
    }
};

// ------------------------------------------------------------ the request

struct QueryCase {
    int count;
    // An absent key and an empty one are treated alike: the parameter is left out. The same goes
    // for the date.
    std::optional<QString> key;
    std::optional<QString> date;
    // The names in the order they must have in the query, which also shows that nothing else was
    // sent.
    QStringList expected_keys;
};

class FetchQuery : public ApiFixture, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(FetchQuery, PathAndQueryInOrder) {
    server.route("/data", success_answer({}));
    // The base address has a path of its own, yet the request must arrive at /data: the call uses
    // a path from the root, which replaces the base path.
    auto api = make_adapter(1, 10, server.base_url() + "/api/v1/");
    const auto& c = GetParam();
    test::run(api->fetch_lottery_data("Ethereum1", c.count, c.key, c.date));
    ASSERT_EQ(server.request_count(), 1);
    const auto req = server.requests()[0];
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/data");
    EXPECT_EQ(req.query_keys(), c.expected_keys);
    EXPECT_EQ(req.query_value("code"), QStringLiteral("Ethereum1"));
    // The count is passed on as it is, even when it is 0.
    EXPECT_EQ(req.query_value("limit"), QString::number(c.count));
    if (c.expected_keys.contains("key")) {
        EXPECT_EQ(req.query_value("key"), c.key);
    }
    if (c.expected_keys.contains("date")) {
        EXPECT_EQ(req.query_value("date"), c.date);
    }
}

// The last case shows that values aren't checked before sending: a date that is none goes out
// unchanged, and a key with "+", "&" and "=" must arrive whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchQuery,
    ::testing::Values(QueryCase{10, std::nullopt, std::nullopt, {"code", "limit"}},
                      QueryCase{10, QString(""), QString(""), {"code", "limit"}},
                      QueryCase{0, std::nullopt, std::nullopt, {"code", "limit"}},
                      QueryCase{5, QString("k"), std::nullopt, {"code", "limit", "key"}},
                      QueryCase{5, std::nullopt, QString("2025-11-06"), {"code", "limit", "date"}},
                      QueryCase{5, QString("k"), QString("2025-11-06"), {"code", "limit", "key", "date"}},
                      QueryCase{5, QString("k+&="), QString("not-a-date"), {"code", "limit", "key", "date"}}));

// ------------------------------------------------------------ good answers

TEST_F(FetchLotteryData, ItemsBecomeDrawsInBeijingTime) {
    QJsonObject extra = draw_item("202511060718", "1,2,3,4,5", "2025-11-06 19:58:11");
    // A field the client doesn't know must not spoil the item.
    extra.insert("ignored", 1);
    const auto draws = fetch(success_answer({extra, draw_item("202511060717", "4,0,5,5,2", "2025-11-06 19:57:11")}));
    ASSERT_EQ(draws.size(), 2);
    // 19:57:11 UTC plus eight hours is 03:57:11 on the next day, so the date moves on as well.
    EXPECT_EQ(draws[1],
              (LotteryData{"TRON1", "202511060717", "4,0,5,5,2", "2025-11-07 03:57:11", std::nullopt, std::nullopt}))
        << "no id or creation time: the store gives those";
    EXPECT_EQ(draws[0].period, "202511060718") << "order of the answer kept";
    EXPECT_EQ(draws[1].get_numbers_list(), (std::vector<int>{4, 0, 5, 5, 2}));

    // Two info lines are written per answer: the number of items received and the number of
    // records made from them.
    EXPECT_EQ(logs.count("获取开奖数据成功: TRON1, 数量: 2", LogLevel::INFO), 1);
    EXPECT_EQ(logs.count("转换后的数据: 2条 (UTC时间已转换为北京时间)", LogLevel::INFO), 1);
    EXPECT_EQ(logs.count("数据转换") + logs.count("时间转换"), 0) << "counts are logged, not a line per item";
    EXPECT_EQ(logs.count("", LogLevel::ERROR) + logs.count("", LogLevel::WARNING), 0);
}

// A period alone is enough to keep an item. Missing digits become an empty text, and a missing
// time stays empty without being reported as unreadable.
TEST_F(FetchLotteryData, MissingFieldsAndEmptyTimesKeepTheItem) {
    const QJsonArray data{
        QJsonObject{{"betNo", "202511060702"}, {"openTime", "2025-11-06 00:00:00"}},  // no openNumber
        QJsonObject{{"betNo", "202511060703"}, {"openNumber", "3"}},                  // no openTime
        QJsonObject{{"betNo", "202511060704"}, {"openNumber", "4"}, {"openTime", QJsonValue::Null}},
        QJsonObject{{"betNo", "202511060705"}, {"openNumber", "5"}, {"openTime", ""}},
        QJsonObject{{"betNo", "202511060706"}, {"openNumber", "6"}, {"openTime", 0}},
        QJsonObject{{"betNo", "202511060707"}, {"openNumber", "7"}, {"openTime", false}},
    };
    const auto draws = fetch(success_answer(data));
    ASSERT_EQ(draws.size(), 6);
    EXPECT_EQ(draws[0].numbers, "");
    EXPECT_EQ(draws[0].open_time, "2025-11-06 08:00:00");
    // Null, 0 and false in place of a time are treated like a missing field and are not turned
    // into text.
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(draws[i].open_time, QString()) << i;
        // The periods run on by one from the first item, so this also shows that the order was
        // kept.
        EXPECT_EQ(draws[i].period, QString::number(202511060702LL + i));
    }
    EXPECT_EQ(logs.count("时间转换失败") + logs.count("转换数据项失败"), 0);
    EXPECT_EQ(logs.count("获取开奖数据", LogLevel::ERROR), 0);
}

TEST_F(FetchLotteryData, AnItemWithoutAPeriodOfDigitsIsSkipped) {
    // Periods are ordered as text: a word or a short number would be the newest draw for good.
    const QJsonArray data{
        QJsonObject{{"openNumber", "1,1,1,1,1"}, {"openTime", "2025-11-06 00:00:00"}},  // no betNo
        QJsonObject{{"betNo", "True"}, {"openNumber", "1,1,1,1,1"}},
        QJsonObject{{"betNo", "2"}, {"openNumber", "1,1,1,1,1"}},
        QJsonObject{{"betNo", 2}, {"openNumber", "1,1,1,1,1"}},
        QJsonObject{{"betNo", " 202511060701"}, {"openNumber", "1,1,1,1,1"}},
        QJsonObject{{"betNo", 202511060702LL}, {"openNumber", "2,2,2,2,2"}},
    };
    const auto draws = fetch(success_answer(data));
    ASSERT_EQ(draws.size(), 1);
    EXPECT_EQ(draws[0].period, "202511060702");
    // One warning covers all the skipped items. It gives their number and spells out the first
    // three, with positions counted from 1.
    EXPECT_EQ(logs.count("转换数据项失败: TRON1, 跳过 5 条, 错误: 第 1 条: betNo 不是有效期号 (''); 第 2 条: betNo "
                         "不是有效期号 ('True'); 第 3 条: betNo 不是有效期号 ('2')",
                         LogLevel::WARNING),
              1);
}

TEST_F(FetchLotteryData, UnreadableTimesStayUnchangedWithOneWarning) {
    // The first two times are not in the plain "date time" form, one having a "T" and a "Z" and
    // the other an offset. The third is in that form, but eight hours more would take it into the
    // year 10000.
    const QJsonArray data{
        draw_item("202511060701", "1", "2025-11-06T19:57:11.000Z"),
        draw_item("202511060702", "2", "2025-11-06 19:57:11+00:00"),
        draw_item("202511060703", "3", "9999-12-31 20:00:00"),
    };
    const auto draws = fetch(success_answer(data));
    ASSERT_EQ(draws.size(), 3);
    EXPECT_EQ(draws[0].open_time, "2025-11-06T19:57:11.000Z");
    EXPECT_EQ(draws[1].open_time, "2025-11-06 19:57:11+00:00");
    EXPECT_EQ(draws[2].open_time, "9999-12-31 20:00:00") << "past the year 9999 once shifted";
    EXPECT_EQ(logs.count("", LogLevel::WARNING), 1);
    // The single warning quotes the first such time and gives the total of three, so a long answer
    // cannot flood the log.
    EXPECT_EQ(warnings("无法解析时间格式: 2025-11-06T19:57:11.000Z，使用原始值 (共 3 条)"), 1);
}

TEST_F(FetchLotteryData, NonObjectItemsDroppedOthersKeptInOrder) {
    const auto draws =
        fetch(success_answer({draw_item("202511060701", "1", "2025-11-06 00:00:00"), 5, "text", QJsonArray{1, 2},
                              QJsonValue::Null, draw_item("202511060702", "2", "2025-11-06 00:01:00")}));
    ASSERT_EQ(draws.size(), 2);
    EXPECT_EQ(draws[0].period, "202511060701");
    EXPECT_EQ(draws[1].period, "202511060702");
    EXPECT_EQ(logs.count("", LogLevel::WARNING), 1) << "one warning for the answer";
    // Positions refer to the answer as received, so the first bad item is number 2. Four are
    // skipped and three described; the null in fifth place is in the count alone.
    EXPECT_EQ(warnings("转换数据项失败: TRON1, 跳过 4 条, 错误: 第 2 条: 数据项不是JSON对象 (number): 5; "
                       "第 3 条: 数据项不是JSON对象 (string): text; 第 4 条: 数据项不是JSON对象 (array): [1,2]"),
              1);
    // Six is the number of items before conversion, bad ones included; the next line logs the two
    // that were kept.
    EXPECT_EQ(logs.count("获取开奖数据成功: TRON1, 数量: 6", LogLevel::INFO), 1);
    EXPECT_EQ(logs.count("转换后的数据: 2条", LogLevel::INFO), 1);
}

// An object or a text also has parts that could be walked through, but neither may be taken for a
// list of items. The whole answer is refused with one error that names the type found.
TEST_F(FetchLotteryData, DataThatIsNoListIsRefusedWhole) {
    struct Case {
        QJsonValue data;
        std::string type;
    };
    for (const Case& c : {Case{QJsonObject{{"a", 1}, {"b", 2}}, "object"}, Case{"ab", "string"},
                          Case{QString(100000, u'开'), "string"}}) {
        // The rounds share one log capture, so it is emptied for the counts to apply to the
        // current case.
        logs.clear();
        EXPECT_TRUE(fetch(Response::json(QJsonObject{{"info", "success"}, {"data", c.data}})).isEmpty());
        EXPECT_EQ(errors("获取开奖数据异常: TRON1, data 不是列表: " + c.type), 1);
        EXPECT_EQ(logs.count("", LogLevel::WARNING), 0) << "no line per key or character";
        EXPECT_EQ(logs.count("获取开奖数据成功"), 0);
    }
}

// A success answer with no "data" key means that there are no draws. An explicit null is different
// and counts as a failure, see dataNull below.
TEST_F(FetchLotteryData, SuccessWithoutDataIsEmptyWithoutError) {
    EXPECT_TRUE(fetch(Response::json(QJsonObject{{"info", "success"}})).isEmpty());
    EXPECT_EQ(logs.count("获取开奖数据成功: TRON1, 数量: 0", LogLevel::INFO), 1);
    EXPECT_EQ(logs.count("转换后的数据: 0条 (UTC时间已转换为北京时间)", LogLevel::INFO), 1);
    EXPECT_EQ(logs.count("", LogLevel::ERROR), 0);
}

// ------------------------------------------------------------ answers without success

struct InfoCase {
    const char* name;
    std::optional<QJsonValue> info;  // nullopt: no info key
    // How the value of "info" must appear in the error line.
    std::string shown;
};

class FetchInfo : public FetchLotteryData, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(FetchInfo, AnythingButSuccessIsAFailure) {
    // A list is present under "data" in each case, so an answer wrongly taken as good would log
    // the success line that is ruled out below.
    QJsonObject body{{"data", QJsonArray{draw_item("1", "1", "2025-11-06 00:00:00")}}};
    if (GetParam().info) body.insert("info", *GetParam().info);
    EXPECT_TRUE(fetch(Response::json(body)).isEmpty());
    EXPECT_EQ(errors("获取开奖数据失败: TRON1, 错误: " + GetParam().shown), 1);
    EXPECT_EQ(logs.count("获取开奖数据成功"), 0) << "data is not looked at";
    EXPECT_EQ(logs.count("获取开奖数据异常"), 0);
}

// The comparison is exact, so "Success" with a capital letter fails. True and null are shown as
// "True" and "None", and a missing key has a text of its own.
INSTANTIATE_TEST_SUITE_P(Cases, FetchInfo,
                         ::testing::Values(InfoCase{"otherCase", QJsonValue("Success"), "Success"},
                                           InfoCase{"boolTrue", QJsonValue(true), "True"},
                                           InfoCase{"provider", QJsonValue("key错误"), "key错误"},
                                           InfoCase{"null", QJsonValue(QJsonValue::Null), "None"},
                                           InfoCase{"number", QJsonValue(1), "1"},
                                           InfoCase{"absent", std::nullopt, "未知错误"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ failures end in an empty list

struct BadCase {
    const char* name;
    Response response;
    // The exact number of requests if positive. A negative number gives a lower bound: -2 stands
    // for at least two.
    int requests;
};

class FetchBadInput : public FetchLotteryData, public ::testing::WithParamInterface<BadCase> {};

TEST_P(FetchBadInput, EmptyListAfterOneErrorLine) {
    // Two attempts are allowed, so the number of requests tells a failure that is retried from one
    // that is final.
    EXPECT_TRUE(fetch(GetParam().response, 2).isEmpty());
    if (GetParam().requests > 0) {
        EXPECT_EQ(server.request_count(), GetParam().requests);
    } else {
        EXPECT_GE(server.request_count(), -GetParam().requests) << "Qt may resend once after a hang-up";
    }
    const auto records = logs.records();
    int error_lines = 0;
    for (const LogRecord& r : records) {
        // Warnings from single attempts are passed over here; just records of level ERROR and
        // above are counted.
        if (r.level < LogLevel::ERROR) continue;
        ++error_lines;
        // rfind with position 0 can match at the very start alone, so this checks that the message
        // begins with the prefix.
        EXPECT_EQ(r.message.rfind("获取开奖数据异常: TRON1, ", 0), 0u) << r.message;
        EXPECT_FALSE(r.trace.empty()) << "logged with the traceback";
        // The key went out with the request, so neither the message nor the attached error may
        // repeat it.
        EXPECT_EQ(r.message.find("KEY123"), std::string::npos);
        EXPECT_EQ(r.trace.find("KEY123"), std::string::npos);
    }
    EXPECT_EQ(error_lines, 1);
    EXPECT_EQ(logs.count("获取开奖数据成功"), 0);
}

// A wrong content type and an HTTP error are tried twice, as is a hang-up. Broken JSON and a
// time-out are final after one request, and so is an answer that can be read but has the wrong
// shape, such as an array or a "data" of null, 3 or true.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchBadInput,
    ::testing::Values(BadCase{"malformedJson", Response::raw_json("{\"info\": \"success\", \"data\": ["), 1},
                      BadCase{"htmlContentType", Response::text("<html>busy</html>", "text/html"), 2},
                      BadCase{"httpError", Response::json(QJsonObject{{"info", "success"}}, 500), 2},
                      BadCase{"timeOut", Response::json(QJsonObject{{"info", "success"}}).after(3000ms), 1},
                      BadCase{"hangUp", Response::hangup(), -2}, BadCase{"blankBody", Response::raw_json(""), 1},
                      BadCase{"arrayAnswer", Response::json(QJsonArray{1}), 1},
                      BadCase{"dataNull", Response::raw_json(R"({"info":"success","data":null})"), 1},
                      BadCase{"dataNumber", Response::raw_json(R"({"info":"success","data":3})"), 1},
                      BadCase{"dataTrue", Response::raw_json(R"({"info":"success","data":true})"), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchLotteryData, UnreachableServerGivesEmptyList) {
    const quint16 port = server.port();
    server.close();
    // Two attempts at a closed port, hence the single pause of one second checked below.
    APIAdapter api(QStringLiteral("http://127.0.0.1:%1").arg(port), 5, 2, recording_timing());
    EXPECT_TRUE(test::run(api.fetch_lottery_data("TRON1")).isEmpty());
    EXPECT_EQ(errors("获取开奖数据异常: TRON1, "), 1);
    EXPECT_EQ(*pauses, Pauses{1000ms});
}

}  // namespace
