#pragma once

// The pattern stack on a real database file: the draw and pattern
// repositories, the draw hub, a coordinator and a pattern data hub, with draws
// stored through the draw repository and every pattern signal recorded.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/core/pattern_hub/omission_calculator.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "tests/support/draw_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <QDateTime>
#include <QObject>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace test {

struct PatternSignal {
    QString game_code;
    QString position;
    PositionPatternStats patterns;
};

class PatternWorld {
public:
    explicit PatternWorld(bool subscribe_signals = false, std::shared_ptr<IPositionSource> positions = nullptr)
        : subscribe_signals_(subscribe_signals), positions_(std::move(positions)) {
        hub = std::make_shared<PatternDataHub>(pattern_repository, lottery_hub, coordinator, positions_,
                                               subscribe_signals_);
        QObject::connect(&signalBus(), &SignalBus::pattern_data_updated, &receiver,
                         [this](const QString& code, const QString& position, const PositionPatternStats& p) {
                             updates.push_back({code, position, p});
                             events.push_back("updated:" + code.toStdString() + ":" + position.toStdString());
                         });
        QObject::connect(&signalBus(), &SignalBus::pattern_batch_completed, &receiver,
                         [this](const QString& code) { events.push_back("batch_completed:" + code.toStdString()); });
    }
    ~PatternWorld() { run(coordinator->shutdown()); }

    // The draw hub and the pattern hub as a new start makes them, on the same
    // store: what they knew only in memory is gone.
    void restart_hubs() {
        lottery_repository = std::make_shared<LotteryRepository>(db);
        lottery_hub = std::make_shared<LotteryDataHub>(lottery_repository, cache, api);
        hub = std::make_shared<PatternDataHub>(pattern_repository, lottery_hub, coordinator, positions_,
                                               subscribe_signals_);
    }
    PatternWorld(const PatternWorld&) = delete;
    PatternWorld& operator=(const PatternWorld&) = delete;

    // `count` minute draws of `game` with seeded random digits: periods
    // yyyyMMdd + 4-digit sequence from `first_day`, draw times one minute apart.
    static std::vector<LotteryData> make_draws(const QString& game, int count, unsigned seed = 7,
                                               QDate first_day = QDate(2025, 1, 5)) {
        std::mt19937 rng(seed);
        std::vector<LotteryData> out;
        const QDateTime start(first_day, QTime(0, 0));
        for (int i = 0; i < count; ++i) {
            const QDateTime at = start.addSecs(60LL * i);
            QStringList digits;
            for (int k = 0; k < 5; ++k) digits << QString::number(rng() % 10);
            out.push_back(LotteryData{game, at.date().toString("yyyyMMdd") + QString::asprintf("%04d", i % 1440 + 1),
                                      digits.join(','), at.toString("yyyy-MM-dd HH:mm:ss"), std::nullopt,
                                      std::nullopt});
        }
        return out;
    }

    // Stores the draws silently through the draw hub, as the start-up and cloud synchronisations do.
    void store(const std::vector<LotteryData>& draws) {
        QStringList games;
        for (const LotteryData& d : draws)
            if (!games.contains(d.game_code)) games << d.game_code;
        for (const QString& game : games) {
            QList<LotteryData> of_game;
            for (const LotteryData& d : draws)
                if (d.game_code == game) of_game.append(d);
            run(hub_access(*lottery_hub).save_api_data(game, of_game, false));
        }
    }
    std::vector<LotteryData> store_draws(const QString& game, int count, unsigned seed = 7) {
        auto draws = make_draws(game, count, seed);
        store(draws);
        return draws;
    }

    // What the omission statistics give for these draws (oldest first), in one batch.
    static PatternsByPosition expected(const PositionConfigs& configs, const std::vector<LotteryData>& draws) {
        auto state = OmissionCalculator::begin(configs);
        OmissionCalculator::process_batch(state, draws);
        return OmissionCalculator::finalise(std::move(state));
    }

    std::int64_t stored_rows(const std::string& where = "1") {
        return tdb.scalar("SELECT COUNT(*) FROM pattern_data WHERE " + where);
    }
    std::vector<PatternRow> stored(const QString& game, const QString& position) {
        return run(pattern_repository->get_patterns(game, position));
    }

    // Any write into pattern_data fails until allow_pattern_writes().
    void refuse_pattern_writes() {
        run(
            tdb.db().execute("CREATE TRIGGER refuse_patterns BEFORE INSERT ON pattern_data "
                             "BEGIN SELECT RAISE(ABORT, 'disk refused the pattern row'); END"));
    }

    const bool subscribe_signals_;
    const std::shared_ptr<IPositionSource> positions_;
    LogCapture log;
    TempDatabase tdb;
    std::shared_ptr<AsyncDB> db = shared_engine(tdb);
    std::shared_ptr<LotteryRepository> lottery_repository = std::make_shared<LotteryRepository>(db);
    std::shared_ptr<PatternRepository> pattern_repository = std::make_shared<PatternRepository>(db);
    std::shared_ptr<CacheManager> cache = std::make_shared<CacheManager>();
    // The draw-data API of the hubs restart_hubs() makes (none: the hub has none).
    std::shared_ptr<APIAdapter> api;
    std::shared_ptr<LotteryDataHub> lottery_hub = std::make_shared<LotteryDataHub>(lottery_repository, cache, nullptr);
    std::shared_ptr<AsyncCoordinator> coordinator = std::make_shared<AsyncCoordinator>(2);
    std::shared_ptr<PatternDataHub> hub;

    std::vector<PatternSignal> updates;
    std::vector<std::string> events;
    QObject receiver;  // destroyed first: no signal reaches a half-destroyed world
};

}  // namespace test
