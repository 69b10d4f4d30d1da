// Hostile answers of the draw-data API, each met end to end: the loopback
// server answers, the hub syncs through the real client into a real database.
// Whatever the server sends, no wrong draw is stored, every log record stays on
// its own line and the key never reaches the log.

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "tests/lottery_hub/hub_fixture.h"
#include "tests/support/loopback_api.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace {

using namespace hub_test;
using fake_http::Response;

// 65536 bytes, the figure the expected log texts of the oversize cases spell out; changing it here
// means changing them too.
constexpr qint64 kCap = 64 * 1024;
const QString kGame = QStringLiteral("TRON1");
const QString kGoodPeriod = QStringLiteral("202511060700");

// Takes JSON values, not strings, so that a case can put a wrong type into any of the three
// fields.
QJsonObject item(const QJsonValue& bet_no, const QJsonValue& numbers,
                 const QJsonValue& open_time = QStringLiteral("2025-11-06 00:00:00")) {
    return QJsonObject{{"betNo", bet_no}, {"openNumber", numbers}, {"openTime", open_time}};
}

Response success(const QJsonArray& data) { return Response::json(QJsonObject{{"info", "success"}, {"data", data}}); }

// `n` well-formed items, newest first, from period 202511061000 down.
QJsonArray items(int n) {
    QJsonArray out;
    // All items share numbers and time, so only the period tells them apart: items(3) gives
    // 202511061000, 202511060999 and 202511060998.
    for (int i = 0; i < n; ++i) out.append(item(QString::number(202511061000LL - i), QStringLiteral("1,2,3,4,5")));
    return out;
}

// Needed ahead of its definition: the case's function takes the fixture, and the fixture takes the
// case as its parameter.
class HostileAnswerTest;

// One answer and everything it may leave behind. `rows` is the whole table of the game afterwards,
// so the draw stored in SetUp() has to be listed in each case.
struct HostileCase {
    const char* name;
    std::function<Response(HostileAnswerTest&)> answer;
    std::map<std::string, std::string> rows;  // period -> numbers stored afterwards
    std::string log_fragment;
    LogLevel level;
    int requests = 1;  // requests the server saw; negative: at least that many
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileAnswerTest : public HubTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    // The base builds a client and hub with its own options; both are replaced here, the hub too
    // because it was given the earlier client.
    void SetUp() override {
        HubTest::SetUp();
        ASSERT_TRUE(other.listen());
        // The other server would answer with usable draws, so following a redirect to it would
        // show in the stored rows as well as in its request count.
        other.route("/data", success(items(3)));
        api = test::loopback_api(server, {.attempts = 3, .max_response_bytes = kCap});
        hub = std::make_unique<LotteryDataHub>(repo, cache, api, kKey);
        // A good draw stored before: a bad answer must not overwrite it.
        test::run(hub_access(*hub).save_api_data(
            kGame, {test::draw_record(kGame, kGoodPeriod, "1,2,3,4,5", "2025-11-06 08:00:00")}, false));
        // From here on each captured record belongs to the sync under test, which the count of
        // records relies on.
        log.clear();
    }

    // Reads without a limit, so an unexpected row cannot hide; keyed by period, the comparison
    // does not depend on the order of reading.
    std::map<std::string, std::string> stored_rows() {
        std::map<std::string, std::string> out;
        for (const LotteryData& d : test::run(repo->get_latest(kGame, std::nullopt)))
            out[d.period.toStdString()] = d.numbers.toStdString();
        return out;
    }

public:
    fake_http::FakeHttpServer other;  // another origin
    // `server` is protected in the base, and the case functions stand outside the class.
    fake_http::FakeHttpServer& own() { return server; }
};

TEST_P(HostileAnswerTest, EndsAsDescribedWithNothingWrongStored) {
    const HostileCase& c = GetParam();
    // Built only now because the redirect cases need the addresses of servers that are already
    // listening.
    scripted[kGame] = c.answer(*this);

    // Ten draws are asked for, which is the number an answer with too many items is cut to.
    test::run(hub->sync_game(kGame, 10, false));

    EXPECT_EQ(stored_rows(), c.rows);
    const int requests = static_cast<int>(server.requests_to("/data").size());
    // The client may try three times, yet most cases expect exactly one request: an answer that
    // arrived but is unusable is not asked for again. A refused redirect does use up the tries,
    // hence its -3.
    if (c.requests > 0) {
        EXPECT_EQ(requests, c.requests);
    } else {
        EXPECT_GE(requests, -c.requests) << "Qt may send a redirected request again";
    }
    EXPECT_GE(log.count(c.log_fragment, c.level), 1) << c.log_fragment;
    EXPECT_EQ(other.request_count(), 0) << "no request reaches another origin";
    int records = 0;
    for (const LogRecord& r : log.records()) {
        ++records;
        EXPECT_EQ(r.message.find_first_of("\r\n"), std::string::npos) << "one record, one line: " << r.message;
        EXPECT_EQ(r.message.find(kKey.toStdString()), std::string::npos) << r.message;
        EXPECT_EQ(r.trace.find(kKey.toStdString()), std::string::npos) << r.trace;
        // The forged lines claim the level CRITICAL, which no genuine record of these cases has.
        EXPECT_NE(r.level, LogLevel::CRITICAL) << r.message;
    }
    // With 500 items sent in one case, a line for each would go far beyond this bound.
    EXPECT_LT(records, 30) << "a count is logged, not a line per item";
}

const std::map<std::string, std::string> kOnlyTheGoodDraw{{"202511060700", "1,2,3,4,5"}};

Response oversize(bool chunked) {
    QJsonArray data = items(2000);
    Response r = success(data);
    // Guards the case itself: were the 2000 items to fit under the cap, the answer would be an
    // ordinary one and prove nothing.
    EXPECT_GT(r.body.size(), kCap);
    // A chunked body declares no length up front, so its size is known only as the bytes come in.
    r.chunked = chunked;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileAnswerTest,
    ::testing::Values(
        HostileCase{"oversizeBody", [](auto&) { return oversize(false); }, kOnlyTheGoodDraw,
                    "获取开奖数据异常: TRON1, 应答过大: 超过 65536 字节", LogLevel::ERROR},
        HostileCase{"oversizeChunkedBody", [](auto&) { return oversize(true); }, kOnlyTheGoodDraw,
                    "获取开奖数据异常: TRON1, 应答过大: 超过 65536 字节", LogLevel::ERROR},
        HostileCase{"oversizeData",
                    [](auto&) {
                        // 20000 characters stay well under the cap, so it is the type that gets
                        // refused; the log names the type and not the text.
                        return Response::json(QJsonObject{{"info", "success"}, {"data", QString(20000, u'9')}});
                    },
                    kOnlyTheGoodDraw, "获取开奖数据异常: TRON1, data 不是列表: string", LogLevel::ERROR},
        HostileCase{"tooManyItems", [](auto&) { return success(items(500)); },
                    [] {
                        // The first ten of the 500 are kept, 202511061000 down to 202511060991,
                        // beside the draw stored before.
                        auto rows = kOnlyTheGoodDraw;
                        for (int i = 0; i < 10; ++i) rows[std::to_string(202511061000LL - i)] = "1,2,3,4,5";
                        return rows;
                    }(),
                    "应答条数超过请求数量: TRON1, 收到 500 条, 只取前 10 条", LogLevel::WARNING},
        HostileCase{"nonTextFields",
                    [](auto&) {
                        // Six items each have one field of a wrong type; the first uses the stored
                        // draw's period, which must keep its numbers. The last item is good and
                        // must survive its neighbours.
                        return success({item(kGoodPeriod, QJsonArray{4, 0, 5}),
                                        item("202511060701", QJsonObject{{"a", 1}}),
                                        item("202511060702", "1,1,1,1,1", true), item(QJsonValue::Null, "1,1,1,1,1"),
                                        item(2025110607.5, "1,1,1,1,1"), item(QJsonArray{1}, "1,1,1,1,1"),
                                        item("202511060703", "3,3,3,3,3")});
                    },
                    {{"202511060700", "1,2,3,4,5"}, {"202511060703", "3,3,3,3,3"}},
                    "转换数据项失败: TRON1, 跳过 6 条, 错误: 第 1 条: openNumber 不是文本 (array)",
                    LogLevel::WARNING},
        HostileCase{
            "hugeNumericPeriod",
            [](auto&) {
                // Sent as raw text to keep the digits as typed. The first two periods exceed
                // 64-bit integers, and as doubles, about 4096 apart at that size, they would
                // become the same number and merge two draws into one.
                return Response::raw_json(
                    R"({"info":"success","data":[)"
                    R"({"betNo":20250101000000000000,"openNumber":"1,1,1,1,1","openTime":"2025-11-06 00:00:00"},)"
                    R"({"betNo":20250101000000000001,"openNumber":"2,2,2,2,2","openTime":"2025-11-06 00:00:00"},)"
                    R"({"betNo":202511060704,"openNumber":"4,4,4,4,4","openTime":"2025-11-06 00:00:00"}]})");
            },
            {{"202511060700", "1,2,3,4,5"}, {"202511060704", "4,4,4,4,4"}},
            "跳过 2 条, 错误: 第 1 条: betNo 不是整数期号",
            LogLevel::WARNING},
        HostileCase{"periodsThatAreNotDigits",
                    [](auto&) {
                        // Seven periods fail, though the log quotes only the first three. The
                        // fullwidth digits count as digits in Unicode and spell the good item's
                        // period, so a plain digit test would accept them. The undefined value
                        // makes QJsonObject leave betNo out altogether.
                        return success(
                            {item("True", "1,1,1,1,1"), item("7", "1,1,1,1,1"), item("2025110607x", "1,1,1,1,1"),
                             item("", "1,1,1,1,1"), item(QString::fromUtf8("２０２５１１０６０７０９"), "1,1,1,1,1"),
                             item("202511060709000000000", "1,1,1,1,1"), item(QJsonObject{}.value("x"), "1,1,1,1,1"),
                             item("202511060709", "9,9,9,9,9")});
                    },
                    {{"202511060700", "1,2,3,4,5"}, {"202511060709", "9,9,9,9,9"}},
                    "跳过 7 条, 错误: 第 1 条: betNo 不是有效期号 ('True'); 第 2 条: betNo 不是有效期号 ('7'); "
                    "第 3 条: betNo 不是有效期号 ('2025110607x')",
                    LogLevel::WARNING},
        HostileCase{"newlinesInFields",
                    [](auto&) {
                        // Starts with a line break and then imitates a whole log record; written
                        // out raw, it would stand as a line of its own.
                        const QString forged = "\n2025-11-06 00:00:00.000 | CRITICAL | src.main:run:1 | forged";
                        // One field is spoiled per item. The last one carries U+2028, a line
                        // separator outside the ASCII control range, so testing for that range
                        // alone would let it pass.
                        return success({item("202511060705" + forged, "5,5,5,5,5"),
                                        item("202511060706", "6,6,6,6,6", "2025-11-06 00:00:00" + forged),
                                        item("202511060707", "7,7,7,7,7" + forged),
                                        item("202511060708", "8,8,8,8,8", "2025-11-06\u2028 00:00:00")});
                    },
                    kOnlyTheGoodDraw, "跳过 4 条, 错误: 第 1 条: betNo 含控制字符", LogLevel::WARNING},
        HostileCase{"newlineInTheProvidersMessage",
                    [](auto&) {
                        // The line break and the terminal's clear-screen sequence must come out as
                        // visible escapes, the rest of the message unchanged.
                        return Response::json(QJsonObject{
                            {"info", "key错误\n2025-11-06 00:00:00.000 | CRITICAL | src.main:run:1 | forged\x1b[2J"}});
                    },
                    kOnlyTheGoodDraw,
                    "获取开奖数据失败: TRON1, 错误: key错误\\n2025-11-06 00:00:00.000 | CRITICAL | src.main:run:1 | "
                    "forged\\x1b[2J",
                    LogLevel::ERROR},
        HostileCase{"redirectToAnotherPort",
                    [](HostileAnswerTest& t) {
                        Response r = Response::text("", "text/plain", 302);
                        // Same host but another port, which makes it another origin.
                        r.headers.append({"Location", (t.other.base_url() + "/data?code=TRON1").toUtf8()});
                        return r;
                    },
                    kOnlyTheGoodDraw, "Redirect refused", LogLevel::WARNING, -3},
        HostileCase{"redirectWithinTheOrigin",
                    [](HostileAnswerTest& t) {
                        // The second request goes to /moved and is not among those counted for
                        // /data. items(2) adds two rows to the one stored before.
                        t.own().route("/moved", success(items(2)));
                        Response r = Response::text("", "text/plain", 302);
                        r.headers.append({"Location", (t.own().base_url() + "/moved").toUtf8()});
                        return r;
                    },
                    {{"202511060700", "1,2,3,4,5"}, {"202511061000", "1,2,3,4,5"}, {"202511060999", "1,2,3,4,5"}},
                    "同步完成: TRON1, 成功: 2条",
                    LogLevel::INFO,
                    -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
