#pragma once

// Checks of the store a run of the program left behind, read after it has
// stopped: every draw the loopback API offered is stored, and the stored
// figures of every condition equal a recount over the stored draws (the
// monitor's own calculation from nothing, over the program's repositories).

#include "bench/monitor_stack.h"
#include "src/application/omission_monitor/omission_monitor_test_access.h"
#include "src/application/position/position_service.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "tests/support/draw_game_simulator.h"

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct DrawsStored {
    long long stored = 0;    // draws of the game in the store
    long long expected = 0;  // the API's draws from the oldest stored one up to the bound
    long long missing = 0;
    long long wrong = 0;  // stored with other digits
    // Not stored and never offered (when `offered` is given): not counted as
    // missing. The newest run of them: its first and last draw, and the API's
    // draws just below and above it.
    long long unoffered = 0;
    QString unoffered_oldest;
    QString unoffered_newest;
    QString unoffered_after;
    QString unoffered_before;
};

// The draws of `game` the simulator has, from the oldest stored one up to
// `newest` (periods of one width, so their text order is the draw order),
// against the store at `path`. With `offered`, a draw it says was never
// offered is counted apart.
inline DrawsStored draws_stored(const std::string& path, const fake_http::DrawGameSimulator& simulator,
                                const QString& game, const QString& newest,
                                const std::function<bool(const QString&)>& offered = {}) {
    std::map<std::string, std::string> stored;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT period, numbers FROM lottery_data WHERE game_code = ?", -1, &st, nullptr);
    const std::string code = game.toStdString();
    sqlite3_bind_text(st, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
        stored.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    DrawsStored out;
    out.stored = static_cast<long long>(stored.size());
    // The API's draws, newest first; those older than the first stored one were never asked for.
    QString above;        // the draw visited last (the next newer one)
    bool in_run = false;  // within the newest run of unoffered draws
    bool run_done = false;
    for (const fake_http::SimulatedDraw& d : simulator.latest(game, 1'000'000)) {
        if (d.period > newest) continue;
        const std::string period = d.period.toStdString();
        if (!stored.empty() && period < stored.begin()->first) break;
        auto it = stored.find(period);
        const bool unoffered = it == stored.end() && offered && !offered(d.period);
        if (in_run && !unoffered) {
            out.unoffered_after = d.period;
            in_run = false;
            run_done = true;
        }
        if (unoffered) {
            if (!in_run && !run_done) {
                out.unoffered_before = above;
                out.unoffered_newest = d.period;
                in_run = true;
            }
            if (in_run) out.unoffered_oldest = d.period;
            ++out.unoffered;
            above = d.period;
            continue;
        }
        above = d.period;
        ++out.expected;
        if (it == stored.end())
            ++out.missing;
        else if (QString::fromStdString(it->second).remove(u',') != QString(d.numbers).remove(u','))
            ++out.wrong;
    }
    return out;
}

// The program's store opened through its own repositories, hubs and monitor,
// none of them following the signal bus.
struct StoreReader {
    std::shared_ptr<AsyncDB> db;
    MonitorStack stack;

    static async_core::Task<std::unique_ptr<StoreReader>> open(QString path) {
        auto r = std::make_unique<StoreReader>();
        r->db = std::make_shared<AsyncDB>(path);
        co_await r->db->connect();
        r->stack = co_await make_monitor_stack(r->db, std::make_shared<LotteryRepository>(r->db), /*initialise=*/false);
        co_return r;
    }

    // The stored conditions of a game as they are stored.
    async_core::Task<ConditionList> conditions(QString game) {
        ConditionList out;
        const std::optional<std::vector<OmissionConditionRow>> rows = co_await stack.conditions->get_all(game);
        if (!rows) throw std::runtime_error("the stored conditions cannot be read");
        for (const OmissionConditionRow& r : *rows)
            out.push_back(std::make_shared<OmissionCondition>(OmissionCondition::from_row(r)));
        co_return out;
    }

    async_core::Task<> close() {
        co_await stack.coordinator->shutdown();
        co_await db->close();
    }
};

struct RecountResult {
    long long compared = 0;
    long long differing = 0;
    int games_without_conditions = 0;
    bool ok() const { return compared > 0 && differing == 0 && games_without_conditions == 0; }
};

// Every stored condition's figures against a recount of the stored draws; the
// first few that differ are printed, indented by `indent`.
inline async_core::Task<RecountResult> compare_with_recount(StoreReader& store, QStringList games,
                                                            std::string indent = "  ") {
    RecountResult result;
    for (const QString& game : games) {
        ConditionList conditions = co_await store.conditions(game);
        if (conditions.empty()) ++result.games_without_conditions;
        const OrderedMap<QString, ConditionStats> recount =
            co_await test_access(store.stack.monitor)
                ._calculate_conditions_stats_streaming(game, conditions, PositionService::PRESET_POSITIONS);
        for (const ConditionPtr& c : conditions) {
            const ConditionStats* s = recount.find(c->get_unique_key());
            if (!s) continue;
            ++result.compared;
            const bool same = c->figures.current_omission == s->figures.current_omission &&
                              c->figures.max_omission == s->figures.max_omission &&
                              c->figures.appear_count == s->figures.appear_count &&
                              c->figures.last_hit_period == s->figures.last_hit_period &&
                              c->figures.omission_total == s->figures.omission_total &&
                              c->figures.omission_count == s->figures.omission_count &&
                              c->figures.last_processed_period == s->figures.last_processed_period;
            if (!same && ++result.differing <= 5)
                std::printf("%sdiffers: %s: stored %d/%d/%d, recount %d/%d/%d (current/max/appear)\n", indent.c_str(),
                            qPrintable(c->get_unique_key()), c->figures.current_omission, c->figures.max_omission,
                            c->figures.appear_count, s->figures.current_omission, s->figures.max_omission,
                            s->figures.appear_count);
        }
    }
    co_return result;
}

}  // namespace bench
