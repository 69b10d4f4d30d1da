// The draw simulator served by the test server, read through the real client.

#include "tests/api/api_fixture.h"

#include "src/core/records/lottery_models.h"
#include "src/core/utils/clock.h"
#include "tests/support/draw_game_simulator.h"

#include <QJsonArray>

using namespace api_test;
using fake_http::DrawGameSimulator;
using fake_http::DrawGameSimulatorOptions;

namespace {

// Local time is Beijing time in the test suites.
QDateTime beijing(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

// Keeps the order of the draws, so comparing the result also checks that the newest comes first.
QStringList periods(const QList<LotteryData>& draws) {
    QStringList out;
    for (const auto& d : draws) out << d.period;
    return out;
}

class Simulator : public ApiFixture {
protected:
    // Each call uses a new adapter with a single attempt. A refusal doesn't raise:
    // fetch_lottery_data returns an empty list and logs an error, so tests of bad requests check
    // both.
    QList<LotteryData> fetch(const QString& code, int count, std::optional<QString> key = std::nullopt,
                             std::optional<QString> date = std::nullopt) {
        auto api = make_adapter(1);
        return test::run(api->fetch_lottery_data(code, count, key, date));
    }
};

TEST_F(Simulator, ServesNewestDrawsFirstWithBeijingTimesAfterConversion) {
    // The simulator follows this clock, so the draws depend on the fixed time and not on when the
    // test runs. 03:57 is 237 minutes after midnight and the draw at 00:00 has number 1, so the
    // newest period ends in 0238.
    app_clock::FakeClock clock(beijing(2025, 11, 7, 3, 57, 30));
    DrawGameSimulator sim;  // a draw a minute: twelve-digit periods
    sim.install(server);
    const auto draws = fetch("Ethereum1", 5);
    ASSERT_EQ(draws.size(), 5);
    EXPECT_EQ(periods(draws),
              (QStringList{"202511070238", "202511070237", "202511070236", "202511070235", "202511070234"}));
    EXPECT_EQ(draws[0].open_time, "2025-11-07 03:57:00");
    EXPECT_EQ(draws[4].open_time, "2025-11-07 03:53:00");
    for (const auto& d : draws) {
        const auto digits = d.get_numbers_list();
        ASSERT_EQ(digits.size(), 5u);
        for (int v : digits) EXPECT_TRUE(v >= 0 && v <= 9);
    }
    // The wire carries UTC.
    const auto wire = sim.latest("Ethereum1", 1);
    // Eight hours before 03:57 in Beijing is 19:57 UTC on the day before.
    EXPECT_EQ(wire[0].open_time_text(), "2025-11-06 19:57:00");
    // Same draw, same digits; another game, other digits.
    EXPECT_EQ(fetch("Ethereum1", 5), draws);
    QStringList eth, tron;
    for (const auto& d : draws) eth << d.numbers;
    for (const auto& d : fetch("TRON1", 5)) tron << d.numbers;
    EXPECT_NE(eth, tron);
}

TEST_F(Simulator, NewDrawAppearsAfterTheInterval) {
    app_clock::FakeClock clock(beijing(2025, 11, 7, 10, 0, 59));
    DrawGameSimulatorOptions options;
    // A day has 86400 s, and 86400 / 120 = 720, so three digits are enough for the sequence.
    options.interval_seconds = 120;  // 720 draws a day: date plus three-digit sequence
    DrawGameSimulator sim(options);
    sim.install(server);
    EXPECT_EQ(sim.sequence_digits(), 3);
    const auto before = fetch("TRON1", 2);
    // 10:00 is 600 minutes after midnight, or 300 intervals of two minutes, so the newest draw is
    // number 301.
    EXPECT_EQ(periods(before), (QStringList{"20251107301", "20251107300"}));
    clock.advance_ms(60'000);
    // The clock stands at 10:01:59, still inside the interval that began at 10:00.
    EXPECT_EQ(periods(fetch("TRON1", 1)), QStringList{"20251107301"}) << "no new draw before the interval";
    // Now it is 10:02:59, past the draw at 10:02.
    clock.advance_ms(60'000);
    const auto after = fetch("TRON1", 3);
    EXPECT_EQ(periods(after), (QStringList{"20251107302", "20251107301", "20251107300"}));
    // A draw already handed out must stay the same, digits included, when newer ones are added.
    EXPECT_EQ(after[1], before[0]);
    EXPECT_EQ(after[0].open_time, "2025-11-07 10:02:00");
}

TEST_F(Simulator, HistoryCrossesMidnightAndIsLimited) {
    app_clock::FakeClock clock(beijing(2025, 11, 7, 0, 1, 30));
    DrawGameSimulatorOptions options;
    // The history caps the answer: fifty draws are asked for below and ten come back.
    options.history = 10;
    DrawGameSimulator sim(options);
    sim.install(server);
    const auto all = fetch("Binance1", 50);
    ASSERT_EQ(all.size(), 10);
    // At 00:01:30 today has two draws, at 00:00 and 00:01. The rest come from the day before,
    // counting down from its last number, 1440.
    EXPECT_EQ(periods(all).mid(0, 4), (QStringList{"202511070002", "202511070001", "202511061440", "202511061439"}));
    EXPECT_EQ(all[2].open_time, "2025-11-06 23:59:00");

    const auto day = fetch("Binance1", 50, std::nullopt, QStringLiteral("2025-11-06"));
    // Ten draws of history less the two of today leave eight, numbers 1440 down to 1433. Filtering
    // by date doesn't reach back beyond the history.
    ASSERT_EQ(day.size(), 8);
    EXPECT_EQ(day.front().period, "202511061440");
    EXPECT_EQ(day.back().period, "202511061433");
    EXPECT_TRUE(fetch("Binance1", 0).isEmpty());
}

TEST_F(Simulator, KeyIsCheckedWhenConfigured) {
    app_clock::FakeClock clock(beijing(2025, 11, 7, 12, 0, 0));
    DrawGameSimulatorOptions options;
    options.key = QStringLiteral("k-42");
    DrawGameSimulator sim(options);
    sim.install(server);
    EXPECT_TRUE(fetch("TRON1", 3).isEmpty());
    EXPECT_TRUE(fetch("TRON1", 3, QStringLiteral("wrong")).isEmpty());
    // A missing key and a wrong one get the same message, hence two matches.
    EXPECT_EQ(errors("获取开奖数据失败: TRON1, 错误: 密钥无效"), 2);
    EXPECT_EQ(fetch("TRON1", 3, QStringLiteral("k-42")).size(), 3);
}

TEST_F(Simulator, BadRequestsGetProviderErrors) {
    app_clock::FakeClock clock(beijing(2025, 11, 7, 12, 0, 0));
    DrawGameSimulator sim;
    sim.install(server);
    EXPECT_TRUE(fetch("Nope1", 3).isEmpty());
    // The simulator's own message reaches the log, so the refusal came as a readable answer and
    // not as an HTTP error.
    EXPECT_EQ(errors("获取开奖数据失败: Nope1, 错误: 未知彩种: Nope1"), 1);
    // The date has to be written with the year first and dashes, as in 2025-11-06.
    EXPECT_TRUE(fetch("TRON1", 3, std::nullopt, QStringLiteral("06/11/2025")).isEmpty());
    EXPECT_EQ(errors("错误: 参数错误: date"), 1);
    auto api = make_adapter(1);
    EXPECT_THROW(test::run(api->post("/data")), ApiRequestError) << "only GET is served";
    EXPECT_THROW(test::run(api->get("/elsewhere")), ApiRequestError) << "unknown paths are 404";
}

TEST_F(ApiFixture, ServerAnswersKeptAliveRequestsInOrderAndRecordsThem) {
    server.route("/a", fake_http::Response::json(QJsonObject{{"r", "a"}}).after(100ms));
    // The two routes for /b differ in method alone, and each must answer its own method.
    server.route("/b", fake_http::Response::text("plain"), "GET");
    server.route("/b", fake_http::Response::json(QJsonObject{{"r", "b-post"}}), "POST");
    auto api = make_adapter(1);
    EXPECT_EQ(test::run(api->get("/a")).toObject().value("r").toString(), "a");
    EXPECT_EQ(test::run(api->post("/b", std::nullopt, QJsonObject{{"x", 1}})).toObject().value("r").toString(),
              "b-post");
    EXPECT_THROW(test::run(api->get("/b")), ApiRequestError) << "text/plain is no JSON answer";

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].path, "/a");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].body, R"({"x":1})");
    // The first and last request share a connection, so the different methods in between did not
    // make the client open a new one.
    EXPECT_EQ(reqs[0].connection_id, reqs[2].connection_id) << "one kept-alive connection";
    EXPECT_EQ(server.requests_to("/b").size(), 2u);
}

}  // namespace
