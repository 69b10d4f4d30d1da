// A draw-data API that tops its answers with a draw from the future: every way
// draws enter the store refuses it, logs it once, and goes on storing the
// true draws as they come, whatever time zone the machine runs in. A machine
// clock off the draw source's: the draws stored on the source's time, and the
// user told once while it lasts.

#include "tests/lottery_hub/hub_fixture.h"

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/source_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

using namespace hub_test;
using test::run;

const QString kGame = QStringLiteral("TRON1");
const std::string kRefusedLine = "拒绝开奖时间未到的开奖数据: TRON1, 期号: ";
const QString kClockKey = QString::fromLatin1(kClockFaultKey);

bool clock_notice_open() {
    const std::vector<StorageFault> open = open_storage_faults();
    return std::any_of(open.begin(), open.end(), [](const StorageFault& f) { return f.key == kClockKey; });
}

// Zones far from Beijing on both sides, and Beijing itself.
constexpr const char* kZones[] = {"Asia/Shanghai", "America/New_York", "Pacific/Kiritimati"};

class HubFutureDrawTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        clear_storage_fault(kClockKey);
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return topped(r); });
    }
    void TearDown() override { clear_storage_fault(kClockKey); }

    // The simulator's answer with `on_top` put first, as long as the request asked for.
    fake_http::Response topped(const fake_http::Request& request) {
        fake_http::Response response = simulator.answer(request);
        if (!on_top) return response;
        QJsonObject body = QJsonDocument::fromJson(response.body).object();
        QJsonArray data = body.value("data").toArray();
        data.prepend(QJsonObject{
            {"betNo", on_top->period}, {"openNumber", on_top->numbers}, {"openTime", on_top->open_time_text()}});
        const int limit = request.query_value("limit").value_or("10").toInt();
        while (data.size() > limit) data.removeLast();
        body.insert("data", data);
        return fake_http::Response::json(body);
    }

    // The draw of the game's form `lead_seconds` after the newest draw's slot.
    fake_http::SimulatedDraw draw_ahead(qint64 lead_seconds) const {
        const QDateTime newest = simulator.latest(kGame, 1).front().open_time;
        fake_http::SimulatedDraw d;
        d.open_time = newest.addSecs(lead_seconds).toUTC();
        const QDateTime beijing = beijing_time::at(d.open_time);
        d.period = beijing.date().toString("yyyyMMdd") +
                   QString::asprintf("%04d", beijing.time().msecsSinceStartOfDay() / 60000 + 1);
        d.numbers = QStringLiteral("9,9,9,9,9");
        return d;
    }

    bool is_stored(const QString& period) {
        return tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE period = '" + period.toStdString() + "'") == 1;
    }

    std::optional<fake_http::SimulatedDraw> on_top;
};

// Each way in, as the program takes it: the answer's draws for the store, and
// what was saved (the count the caller is told).
struct WayIn {
    const char* name;
    bool announces;
    std::function<int()> run;
};

TEST_F(HubFutureDrawTest, EveryWayInRefusesADrawFromTheFutureAndGoesOn) {
    const WayIn ways[] = {
        {"poll", true,
         [this] {
             QList<LotteryData> fetched = run(hub->fetch_newest(kGame, 5));
             return run(hub->save_polled(kGame, std::move(fetched)));
         }},
        {"refresh", true, [this] { return run(hub->sync_game(kGame, 5)); }},
        {"start-up sync", false, [this] { return run(hub->sync_game_gap(kGame, 5, false)); }},
        {"cloud sync", false,
         [this] {
             QList<LotteryData> chunk = api_draws(kGame, 4);
             chunk.prepend(test::draw_record(kGame, *on_top));
             return run(hub_access(*hub).save_api_data(kGame, chunk, false));
         }},
    };
    struct Lead {
        const char* what;
        qint64 seconds;
        bool refused;
    };
    const Lead leads[] = {
        {"tomorrow", 24 * 3600, true},
        {"an hour ahead", 3600, true},
        {"a minute ahead: the clock may be a little off", 60, false},
    };
    for (const char* zone : kZones) {
        test::ScopedTimeZone tz(zone);
        for (const Lead& lead : leads) {
            for (const WayIn& way : ways) {
                SCOPED_TRACE(std::string(zone) + ", " + lead.what + ", " + way.name);
                run(tdb.db().execute("DELETE FROM lottery_data"));
                events.clear();
                announced.clear();
                log.clear();
                on_top = draw_ahead(lead.seconds);
                const QString future = on_top->period;

                const int first = way.run();
                // Asked again while the API still serves it: still refused, not logged again.
                const int again = way.run();
                EXPECT_EQ(is_stored(future), !lead.refused);
                EXPECT_EQ(first, lead.refused ? 4 : 5) << "a refused draw is not counted";
                EXPECT_EQ(again, first);
                EXPECT_EQ(log.count(kRefusedLine + future.toStdString(), LogLevel::WARNING), lead.refused ? 1 : 0);
                EXPECT_FALSE(clock_notice_open()) << "one draw far ahead of the others is no clock behind";
                if (way.announces) {
                    EXPECT_EQ(announced[kGame].size(), first);
                    EXPECT_EQ(test::periods(announced[kGame]).contains(future), !lead.refused);
                } else {
                    EXPECT_TRUE(announced.empty());
                }
                if (!lead.refused) continue;

                // The next true draw comes a minute later: stored as usual, the future one still refused.
                const QString before = simulator.latest(kGame, 1).front().period;
                clock_.advance_ms(60'000);
                const QString next = simulator.latest(kGame, 1).front().period;
                ASSERT_NE(next, before);
                way.run();
                EXPECT_TRUE(is_stored(next));
                EXPECT_FALSE(is_stored(future));
                if (way.announces) {
                    EXPECT_EQ(announced[kGame].front().period, next);
                }
                EXPECT_EQ(log.count(kRefusedLine + future.toStdString(), LogLevel::WARNING), 1);
            }
        }
    }
}

// The clock may be off by the tolerance: a draw at exactly its edge is kept,
// one a second past it refused.
TEST_F(HubFutureDrawTest, ADrawAtTheEdgeOfTheToleranceIsKeptOneSecondPastItRefused) {
    const qint64 tolerance = std::chrono::seconds(LotteryRepository::kFutureDrawTolerance).count();
    for (const qint64 past_edge : {qint64{0}, qint64{1}}) {
        SCOPED_TRACE(past_edge);
        run(tdb.db().execute("DELETE FROM lottery_data"));
        const QDateTime now = clock_.now();
        clock_.set(now.addMSecs(-(now.toMSecsSinceEpoch() % 1000)));  // on a whole second
        fake_http::SimulatedDraw edge = draw_ahead(0);
        edge.open_time = clock_.now().toUTC().addSecs(tolerance + past_edge);
        const QDateTime beijing = beijing_time::at(edge.open_time);
        edge.period = beijing.date().toString("yyyyMMdd") +
                      QString::asprintf("%04d", beijing.time().msecsSinceStartOfDay() / 60000 + 1);
        on_top = edge;
        run(hub->sync_game(kGame, 5));
        EXPECT_EQ(is_stored(edge.period), past_edge == 0);
    }
}

// The machine's clock `behind` the draw source (negative: ahead): the source
// is a simulator of one game that runs that far ahead of the program clock.
// The clock stands 20 s into a minute, so the source's newest draw lies
// `behind` less 20 s ahead.
class HubClockBehindTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        clear_storage_fault(kClockKey);
        const QDateTime now = clock_.now();
        clock_.set(now.addMSecs(-(now.toMSecsSinceEpoch() % 60'000) + 20'000));
        source = std::make_unique<fake_http::DrawGameSimulator>(fake_http::DrawGameSimulatorOptions{
            .games = {kGame}, .history = 3000, .key = kKey, .now = [this] { return clock_.now().addSecs(behind); }});
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return source->answer(r); });
        QObject::connect(&signalBus(), &SignalBus::storage_fault, &receiver, [this](const StorageFault& fault) {
            if (fault.key == kClockKey) notices.push_back(fault);
        });
        QObject::connect(&signalBus(), &SignalBus::storage_fault_cleared, &receiver, [this](const QString& key) {
            if (key == kClockKey) ++cleared;
        });
    }
    void TearDown() override { clear_storage_fault(kClockKey); }

    // The machine's clock set right (a step: the source's time does not move).
    void set_clock_right() {
        clock_.step_ms(behind * 1000);
        behind = 0;
    }
    void set_clock_back(qint64 seconds) {
        clock_.step_ms(-seconds * 1000);
        behind += seconds;
    }

    qint64 behind = 0;
    std::unique_ptr<fake_http::DrawGameSimulator> source;
    std::vector<StorageFault> notices;
    int cleared = 0;
};

// However far the machine's clock stands off the source's, either way, the
// draws are stored on the source's time and the user is told once how far,
// whatever asks for draws meanwhile; once the clock is set right the notice
// is over, and a clock set back is told again.
TEST_F(HubClockBehindTest, TheUserIsToldOnceHowFarTheClockIsOffEitherWayUntilItIsSetRight) {
    const struct {
        qint64 behind;
        const char* title;
        const char* text;
    } cases[] = {
        {8 * 3600, "本机时钟偏慢", "本机时钟比开奖数据源慢约 8 小时"},
        {3 * 24 * 3600, "本机时钟偏慢", "本机时钟比开奖数据源慢约 3 天"},
        {-10 * 60, "本机时钟偏快", "本机时钟比开奖数据源快约 10 分钟（或开奖数据源发布延迟）"},
    };
    const QString advice = QStringLiteral("。程序已按开奖数据源的时间判断提醒；请校准系统时间（日期、时间和时区）。");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        run(tdb.db().execute("DELETE FROM lottery_data"));
        hub = std::make_unique<LotteryDataHub>(repo, cache, api, kKey);
        source_clock().reset();
        notices.clear();
        cleared = 0;
        behind = c.behind;
        EXPECT_EQ(run(hub->sync_game(kGame, 5)), 5) << "stored on the source's time";
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices.front().title, QString::fromUtf8(c.title));
        EXPECT_EQ(notices.front().message, QString::fromUtf8(c.text) + advice);
        EXPECT_EQ(notices.front().kind, StorageFault::Kind::Warning);
        EXPECT_TRUE(clock_notice_open()) << "a window made later shows it too";

        // Polls, the start-up sync and a minute's new draw: stored, nothing told again.
        for (int minute = 0; minute < 2; ++minute) {
            clock_.advance_ms(60'000);
            QList<LotteryData> polled = run(hub->fetch_newest(kGame, 5));
            EXPECT_FALSE(polled.isEmpty());
            EXPECT_EQ(run(hub->save_polled(kGame, std::move(polled))), 5);
            run(hub->sync_game_gap(kGame, 100, false));
        }
        EXPECT_EQ(notices.size(), 1u);
        EXPECT_EQ(cleared, 0);

        set_clock_right();
        run(hub->sync_game(kGame, 5));
        EXPECT_EQ(cleared, 1);
        EXPECT_FALSE(clock_notice_open());

        set_clock_back(3600);
        run(hub->sync_game(kGame, 5));
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices.back().message, QStringLiteral("本机时钟比开奖数据源慢约 60 分钟") + advice);
        set_clock_right();
        run(hub->sync_game(kGame, 5));
    }
}

}  // namespace
