#pragma once

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/core/utils/source_clock.h"

// The omission monitor on a real database file: the condition store, the
// pattern stack, the draw hub and the statistics store, plus helpers to write
// conditions and draws and read them back.

#include "src/application/omission_monitor/omission_monitor_test_access.h"
#include "src/infrastructure/database/omission_condition_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "tests/support/draw_store.h"
#include "tests/support/pattern_world.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace otest {

using test::run;

inline QString q(const char* s) { return QString::fromUtf8(s); }

inline OmissionConditionRow row(const char* game, const char* position, const char* type, const char* value) {
    OmissionConditionRow r;
    r.game_code = q(game);
    r.position = q(position);
    r.pattern_type = q(type);
    r.pattern_value = q(value);
    return r;
}

// The store alone, over a database with the application schema.
class StoreTest : public ::testing::Test {
protected:
    test::LogCapture log;
    test::TempDatabase tdb;
    std::shared_ptr<AsyncDB> db = test::shared_engine(tdb);
    std::shared_ptr<OmissionConditionRepository> repo = std::make_shared<OmissionConditionRepository>(db);

    std::int64_t scalar(const std::string& sql) { return tdb.scalar(sql); }
    void exec(const std::string& sql) { run(db->execute(sql)); }
    qint64 add(const OmissionConditionRow& r) {
        const std::optional<qint64> id = run(repo->add(r));
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }
    // Any write of this kind on the table fails until the trigger goes.
    void refuse(const std::string& what, const std::string& table = "omission_conditions") {
        exec("CREATE TRIGGER refuse_" + what + " BEFORE " + what + " ON " + table +
             " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    void allow(const std::string& what) { exec("DROP TRIGGER refuse_" + what); }
};

// The whole monitor: a pattern world (draw hub, pattern hub, coordinator), the
// condition and statistics stores and the service.
class MonitorWorld {
public:
    explicit MonitorWorld(bool with_store = true, bool subscribe_signals = false) : subscribe(subscribe_signals) {
        if (with_store) {
            condition_repository = std::make_shared<OmissionConditionRepository>(world.db);
            run(condition_repository->initialize());
        }
        make_service();
    }
    ~MonitorWorld() { shutdown(); }
    MonitorWorld(const MonitorWorld&) = delete;
    MonitorWorld& operator=(const MonitorWorld&) = delete;

    void make_service(int cooldown_seconds = 300) {
        shutdown();
        service = std::make_shared<OmissionMonitorService>(world.hub, condition_repository, cooldown_seconds,
                                                           OmissionMonitorOptions{.lottery_hub = world.lottery_hub,
                                                                                  .stats_repository = stats_repository,
                                                                                  .subscribe_signals = subscribe});
        test_access(service)._flush_delay_seconds() = 0.02;
        test_access(service).shutdown_grace_ms_() = 500;
    }
    void shutdown() {
        if (service && !test_access(service)._shutting_down()) run(service->shutdown());
    }
    // A new start on the same store: a new draw hub and monitor. The old
    // monitor is shut down in order, or stops as a kill leaves it (nothing
    // more of it runs, what it held in memory is lost).
    enum class Stop { orderly, killed };
    void restart(Stop stop = Stop::killed) {
        if (stop == Stop::orderly) shutdown();
        if (service) test_access(service)._shutting_down() = true;
        service.reset();
        // A new process: what it estimated of the draw source's clock is gone with it.
        source_clock().reset();
        world.restart_hubs();
        make_service();
    }

    // The program has run since `open_time` (a draw's time): the draws drawn
    // from then on are live, judged as they are stored.
    void running_since(const QString& open_time) { run(hub_access(*world.lottery_hub).running_since(open_time)); }

    // Lets the service's background work (catch-up passes, alert records, flushes) finish.
    void settle() {
        EXPECT_TRUE(test::spin_until([this] { return test_access(service)._background_tasks().empty(); }));
    }
    std::int64_t scalar(const std::string& sql) { return world.tdb.scalar(sql); }
    void exec(const std::string& sql) { run(world.tdb.db().execute(sql)); }
    std::vector<OmissionConditionRow> stored(const QString& game = QString()) {
        return run(condition_repository->get_all(game)).value();
    }
    std::optional<OmissionConditionRow> stored_row(qint64 id) { return run(condition_repository->get_by_id(id)); }

    test::PatternWorld world;
    bool subscribe;
    std::shared_ptr<StatsRepository> stats_repository = std::make_shared<StatsRepository>(world.db);
    std::shared_ptr<OmissionConditionRepository> condition_repository;
    std::shared_ptr<OmissionMonitorService> service;
};

}  // namespace otest
