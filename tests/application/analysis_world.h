/*
 * Gives a test a complete working store, built in the constructor and torn down in the destructor.
 * The server listens and gets its simulated games before the API client is made for it; the
 * lottery hub then takes the client, and the pattern hub takes the lottery hub. Tests reach the
 * parts directly as public members, for instance to move the clock or to drop a table.
 */
#pragma once

// The draw store behind the analysis services: a real database file, the draw
// and pattern repositories, a cache, the API client talking to the loopback
// draw-data server (a simulator of three games), the draw hub and the pattern
// hub, on a clock that stands still.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/draw_store.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/loopback_api.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <memory>

namespace test {

class AnalysisWorld {
public:
    // The simulator and the lottery hub are both given this one key.
    static inline const QString kKey = QStringLiteral("pwqzmvxkrt");

    AnalysisWorld() {
        server.listen();
        simulator.install(server);
        api = test::loopback_api(server);
        lottery_hub = std::make_shared<LotteryDataHub>(lottery_repository, cache, api, kKey);
        // Has to follow the line above: lottery_hub starts out null, and the pattern hub would be
        // handed that null pointer.
        pattern_hub = std::make_shared<PatternDataHub>(pattern_repository, lottery_hub, coordinator, nullptr, false);
    }
    // The body runs before any member is destroyed, so both closing tasks still find the server,
    // the database and the repositories alive.
    ~AnalysisWorld() {
        run(coordinator->shutdown());
        run(api->close());
    }
    AnalysisWorld(const AnalysisWorld&) = delete;
    AnalysisWorld& operator=(const AnalysisWorld&) = delete;

    // Counts the rows in the table itself, so a test sees what was really written and not what a
    // hub or the cache reports.
    std::int64_t stored(const QString& game) {
        return tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE game_code = '" + game.toStdString() + "'");
    }

    // Members are built in this order and destroyed in reverse. The log comes first so that it
    // catches messages from the construction of the others, and tdb must precede db, which the
    // repositories need in turn.
    LogCapture log;
    // The 789 milliseconds let a test see how a fraction of a second is printed.
    app_clock::FakeClock clock{QDateTime(QDate(2025, 1, 5), QTime(12, 34, 56, 789))};
    fake_http::FakeHttpServer server;
    fake_http::DrawGameSimulator simulator{fake_http::DrawGameSimulatorOptions{.history = 500, .key = kKey}};
    TempDatabase tdb;
    std::shared_ptr<AsyncDB> db = shared_engine(tdb);
    std::shared_ptr<LotteryRepository> lottery_repository = std::make_shared<LotteryRepository>(db);
    std::shared_ptr<PatternRepository> pattern_repository = std::make_shared<PatternRepository>(db);
    std::shared_ptr<CacheManager> cache = std::make_shared<CacheManager>();
    std::shared_ptr<AsyncCoordinator> coordinator = std::make_shared<AsyncCoordinator>(2);
    std::shared_ptr<APIAdapter> api;
    std::shared_ptr<LotteryDataHub> lottery_hub;
    std::shared_ptr<PatternDataHub> pattern_hub;
};

}  // namespace test
