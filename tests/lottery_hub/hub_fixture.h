/*
 * Supplies the common fixture of the hub tests and a repository that counts some of its reads. A
 * sync goes from the hub through the client to the loopback server, whose route calls answer(); a
 * scripted reply is used first, otherwise the simulator's. Requests and signals are appended to
 * one list, so a test can compare the whole sequence. A derived fixture with its own SetUp() has
 * to call this one first, since the server, client and hub are connected there.
 */
#pragma once

// The draw data hub on a real database, a real cache and a real API client
// talking to the loopback draw-data server; every signal of the hub recorded
// in order, together with the server's requests.

#include "src/application/draws/lottery_data_hub.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/clock.h"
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

#include <QObject>
#include <QSet>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hub_test {

using namespace std::chrono_literals;

// Given to both the hub and the simulator, so the two agree; tests also search the log for it.
inline const QString kKey = QStringLiteral("zqxjkvbwpy");

// The real repository, with some reads counted.
class RecordingRepository : public LotteryRepository {
public:
    using LotteryRepository::LotteryRepository;

    std::vector<std::pair<std::optional<int>, int>> latest_reads;  // (limit, offset)
    int game_code_reads = 0;
    int road_loads = 0;

    async_core::Task<std::vector<LotteryData>> get_latest(QString game_code, std::optional<int> limit = std::nullopt,
                                                          int offset = 0) override {
        // Noted before the real read starts, so a read that fails is counted as well.
        latest_reads.emplace_back(limit, offset);
        co_return co_await LotteryRepository::get_latest(std::move(game_code), limit, offset);
    }
    async_core::Task<QStringList> get_all_game_codes() override {
        ++game_code_reads;
        co_return co_await LotteryRepository::get_all_game_codes();
    }
    async_core::Task<StoredRoad> load_road(QString now) override {
        ++road_loads;
        co_return co_await LotteryRepository::load_road(std::move(now));
    }
};

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return answer(r); });
        api = test::loopback_api(server, {.attempts = 3});
        hub = std::make_unique<LotteryDataHub>(repo, cache, api, kKey);

        // The bus is shared and outlives the fixture, while the lambdas hold `this`. Tying them to
        // `receiver` ends the connections when it is destroyed.
        QObject::connect(&signalBus(), &SignalBus::lottery_data_updated, &receiver,
                         [this](const QString& code, const QList<LotteryData>& rows) {
                             events.push_back("updated:" + code.toStdString() + ":" + std::to_string(rows.size()));
                             // Keeps only the latest rows announced for a game; the event list has
                             // the full sequence.
                             announced[code] = rows;
                         });
        QObject::connect(&signalBus(), &SignalBus::sync_completed, &receiver, [this](const QString& code, int n) {
            events.push_back("completed:" + code.toStdString() + ":" + std::to_string(n));
        });
        QObject::connect(&signalBus(), &SignalBus::sync_failed, &receiver,
                         [this](const QString& code, const QString& message) {
                             events.push_back("failed:" + code.toStdString() + ":" + message.toStdString());
                         });
    }

    fake_http::Response answer(const fake_http::Request& request) {
        const QString code = request.query_value(QStringLiteral("code")).value_or(QString());
        events.push_back("request:" + code.toStdString());
        // A scripted reply returns here, so marking its game as slow has no effect.
        if (auto it = scripted.find(code); it != scripted.end()) return it->second;
        fake_http::Response response = simulator.answer(request);
        // The delay holds a sync open long enough for a test to start something else meanwhile.
        if (slow.contains(code)) response.delay = 150ms;
        return response;
    }

    // The simulator's newest draws of a game as the API client hands them over.
    QList<LotteryData> api_draws(const QString& game, int count) const {
        QList<LotteryData> out;
        for (const auto& d : simulator.latest(game, count)) out << test::draw_record(game, d);
        return out;
    }

    bool has_cached(const QString& key) { return test::run(cache->get(key)).has_value(); }
    void put_cached(const QString& key) {
        // The content is a placeholder: tests ask only whether the key is still there.
        test::run(cache->set(key, QList<LotteryData>{LotteryData{"X", "1", "1,1,1,1,1", "t"}}, 60));
    }

    // Any insert into lottery_data fails until allow_writes().
    void refuse_writes() {
        // A trigger makes the database itself refuse, so the hub meets a real failure on its usual
        // path. Reading and deleting still work.
        test::run(
            tdb.db().execute("CREATE TRIGGER refuse BEFORE INSERT ON lottery_data "
                             "BEGIN SELECT RAISE(ABORT, 'disk refused the draw'); END"));
    }
    void allow_writes() { test::run(tdb.db().execute("DROP TRIGGER refuse")); }
    std::int64_t stored(const QString& game) {
        return tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE game_code = '" + game.toStdString() + "'");
    }

    // Declared first and so destroyed last: what the other members log while they are built or
    // torn down is still captured.
    test::LogCapture log;
    // The simulator draws by the clock: held still, a test never sees a draw
    // come in between two of its questions.
    app_clock::FakeClock clock_{app_clock::now()};
    fake_http::FakeHttpServer server;
    // Comes after the clock, so its history is already built on the held time.
    fake_http::DrawGameSimulator simulator{fake_http::DrawGameSimulatorOptions{.history = 3000, .key = kKey}};
    test::TempDatabase tdb;
    // Shares the engine of the temporary database and must stay below it: members are destroyed in
    // reverse order, the repository's handle before the database.
    std::shared_ptr<RecordingRepository> repo = std::make_shared<RecordingRepository>(test::shared_engine(tdb));
    std::shared_ptr<CacheManager> cache = std::make_shared<CacheManager>();
    std::shared_ptr<APIAdapter> api;
    // Below the repository, cache and client it is built on, so it is destroyed before the fixture
    // lets go of them.
    std::unique_ptr<LotteryDataHub> hub;

    std::vector<std::string> events;
    std::map<QString, QList<LotteryData>> announced;
    // Filled by a test before it syncs: the reply for a game code, sent again for each request
    // until removed.
    std::map<QString, fake_http::Response> scripted;
    QSet<QString> slow;
    QObject receiver;  // first to go: no signal reaches a half-destroyed fixture
};

}  // namespace hub_test
