#pragma once

// The lottery scheduler on a real draw-data hub (real database, cache and API
// client) that talks to the loopback draw-data server. The server answers
// from the draw simulator, or from a script per game; every request and every
// announcement of the hub is recorded in order. The scheduler's wall clock is
// `now`, which a test may move (each request can move it too).

#include "src/application/auto_lottery/lottery_scheduler.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/beijing_time.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/draw_store.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/loopback_api.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sched_test {

inline const QString kKey = QStringLiteral("zqxjkvbwpy");

// One draw of a scripted answer: the period and the Beijing draw time ("" = none given).
struct ApiDraw {
    QString period;
    QString beijing_time;
};

// A game's configuration entry from the YAML text of its lottery_schedule.
inline ConfigValue game_entry(const std::string& schedule_yaml) {
    return parse_yaml("lottery_schedule:\n" + schedule_yaml);
}

// Runs `fn` from inside a running event loop (as the program's main routine does).
template <class F>
void in_loop(F fn) {
    auto body = [&fn]() -> async_core::Task<> {
        co_await async_core::yield_now();
        fn();
    };
    test::run(body());
}

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return answer(r); });
        api = test::loopback_api(server);
        hub = std::make_shared<LotteryDataHub>(repo, cache, api, kKey);
        scheduler = std::make_unique<LotteryScheduler>(hub, [this] { return now; });

        QObject::connect(&signalBus(), &SignalBus::lottery_data_updated, &receiver,
                         [this](const QString& code, const QList<LotteryData>& rows) {
                             events.push_back("updated:" + code.toStdString() + ":" + std::to_string(rows.size()));
                         });
        QObject::connect(&signalBus(), &SignalBus::sync_completed, &receiver, [this](const QString& code, int n) {
            events.push_back("completed:" + code.toStdString() + ":" + std::to_string(n));
        });
        QObject::connect(&signalBus(), &SignalBus::sync_failed, &receiver,
                         [this](const QString& code, const QString& message) {
                             events.push_back("failed:" + code.toStdString() + ":" + message.toStdString());
                         });
    }

    void TearDown() override {
        if (scheduler) test::run(scheduler->shutdown());
    }

    fake_http::Response answer(const fake_http::Request& request) {
        const QString code = request.query_value(QStringLiteral("code")).value_or(QString());
        const QString limit = request.query_value(QStringLiteral("limit")).value_or(QString());
        requests.push_back(code.toStdString() + ":" + limit.toStdString());
        now = now.addMSecs(clock_step_ms);
        if (on_request) on_request();
        if (auto it = scripted.find(code); it != scripted.end() && !it->second.empty()) {
            const size_t i = std::min(script_position[code]++, it->second.size() - 1);
            return it->second[i];
        }
        fake_http::Response response = simulator.answer(request);
        response.delay = delay;
        return response;
    }

    // A draw-data answer holding `draws`, newest first (draw times sent as UTC, as the API does).
    static fake_http::Response draws_answer(const std::vector<ApiDraw>& draws) {
        QJsonArray data;
        for (const ApiDraw& d : draws) {
            QString utc;
            if (!d.beijing_time.isEmpty()) {
                utc = beijing_time::parse(d.beijing_time).toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            }
            data.append(QJsonObject{{QStringLiteral("betNo"), d.period},
                                    {QStringLiteral("openNumber"), QStringLiteral("1,2,3,4,5")},
                                    {QStringLiteral("openTime"), utc}});
        }
        return fake_http::Response::json(
            QJsonObject{{QStringLiteral("info"), QStringLiteral("success")}, {QStringLiteral("data"), data}});
    }
    static fake_http::Response empty_answer() {
        return fake_http::Response::json(
            QJsonObject{{QStringLiteral("info"), QStringLiteral("success")}, {QStringLiteral("data"), QJsonArray{}}});
    }

    std::int64_t stored(const QString& game) {
        return tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE game_code = '" + game.toStdString() + "'");
    }
    int requests_with(const std::string& entry) const {
        return static_cast<int>(std::count(requests.begin(), requests.end(), entry));
    }
    void refuse_writes() {
        test::run(
            tdb.db().execute("CREATE TRIGGER refuse BEFORE INSERT ON lottery_data "
                             "BEGIN SELECT RAISE(ABORT, 'disk refused the draw'); END"));
    }
    bool announced() const {
        for (const auto& e : events)
            if (e.rfind("updated:", 0) == 0 || e.rfind("completed:", 0) == 0) return true;
        return false;
    }

    test::LogCapture log;
    QDateTime now = QDateTime(QDate(2025, 1, 5), QTime(12, 0, 0));
    qint64 clock_step_ms = 0;
    std::function<void()> on_request;
    fake_http::FakeHttpServer server;
    // Its clock stands still: a real minute turning during a test would bring a draw the test did not plan.
    fake_http::DrawGameSimulator simulator{
        fake_http::DrawGameSimulatorOptions{.games = {"Ethereum1", "TRON1", "Binance1"},
                                            .history = 300,
                                            .key = kKey,
                                            .now = [frozen = QDateTime::currentDateTimeUtc()] { return frozen; }}};
    std::chrono::milliseconds delay{0};
    test::TempDatabase tdb;
    std::shared_ptr<LotteryRepository> repo = std::make_shared<LotteryRepository>(test::shared_engine(tdb));
    std::shared_ptr<CacheManager> cache = std::make_shared<CacheManager>();
    std::shared_ptr<APIAdapter> api;
    std::shared_ptr<LotteryDataHub> hub;
    std::unique_ptr<LotteryScheduler> scheduler;

    std::vector<std::string> requests;
    std::vector<std::string> events;
    std::map<QString, std::vector<fake_http::Response>> scripted;
    std::map<QString, size_t> script_position;
    QObject receiver;  // first to go: no signal reaches a half-destroyed fixture
};

}  // namespace sched_test
