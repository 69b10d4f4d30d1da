// The omission monitor's incremental pass against bare sqlite3_step scans of
// the same game's draws, on a temporary database:
//
//  1. one pass for a new draw over 15 games x 132 presets plus 500 custom
//     conditions (history and golden-split kinds) on the announced game. The
//     draw is saved through the draw repository, as the program saves one, and
//     the newest stored draws are announced.
//     Every condition of the game changes with each draw, so the pass ends in
//     a write of all its statistics rows, which SQLite bounds. Targets: the
//     whole pass no more than 1.5 x a plain SQLite write of the same rows (one
//     prepared UPDATE per row in one transaction), and the pass without its
//     write no more than a bare scan of 1,000 draws;
//  2. the catch-up over a 10,000-draw gap (draws stored without an
//     announcement) for every condition of one game; target: without its
//     write, no more than 2 x the bare scan of those 10,000 draws.
//
// The pass without its write is each pass's time less that of the statistics
// write it made itself (timed by the repository around its database call),
// run by run; the best of those is compared. The write is also measured on its
// own right after the pass, through the same repository call and as plain
// SQLite: both start from the rows as the pass found them, so they write the
// change it wrote (rows already holding the values cost SQLite far less).
// Every measured step starts after a checkpoint and after the pass's
// background work (the records of its alerts), so none of them pays for
// another's.
//
//   build-release/bench/monitor_bench [--draws N] [--runs R] [--gap G] [--repeat K] [--seed S]
//
// --draws is the history of each game before the measurements (20,000 by
// default); --runs the passes measured (15); --repeat the catch-ups measured
// on each of the three gaps (7). Prints every run, the best times and the
// three ratios, and exits 1 when a target is missed.

#include "bench/bare_sqlite.h"
#include "bench/bench_support.h"
#include "bench/custom_conditions.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_test_access.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/omission_condition_repository.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>

#include "src/infrastructure/async_core/coro.h"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kGames = 15;
const QDate kFirstDay(2024, 1, 1);

struct Options {
    long long draws = 20000;
    int runs = 15;
    int gap = 10000;
    int repeat = 15;
    unsigned seed = 20240101;
};

Options parse(int argc, char** argv) {
    bench::ArgReader args("monitor_bench",
                          "usage: monitor_bench [--draws N] [--runs R] [--gap G] [--repeat K] [--seed S]", argc, argv);
    Options o;
    while (args.next()) {
        if (args.is("--draws"))
            o.draws = args.number();
        else if (args.is("--runs"))
            o.runs = args.integer();
        else if (args.is("--gap"))
            o.gap = args.integer();
        else if (args.is("--repeat"))
            o.repeat = args.integer();
        else if (args.is("--seed"))
            o.seed = args.seed();
        else
            args.unknown();
    }
    if (o.draws < 1000 || o.runs < 1 || o.gap < 1 || o.repeat < 1)
        args.fail("--draws must be at least 1000, --runs, --gap and --repeat positive");
    return o;
}

QString game_code(int g) { return QStringLiteral("BENCH%1").arg(g); }

using bench_support::custom_conditions;

using bench::best;

async_core::Task<int> run(Options o) {
    QTemporaryDir temp;
    if (!temp.isValid()) throw std::runtime_error("cannot create a temporary folder");
    const std::string path = temp.filePath(QStringLiteral("monitor.db")).toStdString();
    std::mt19937 rng(o.seed);

    auto db = std::make_shared<AsyncDB>(QString::fromStdString(path));
    co_await db->connect();
    co_await db->init_tables();
    bench_support::Bare bare(path);
    auto start = std::chrono::steady_clock::now();
    for (int g = 0; g < kGames; ++g) bare.insert_draws(game_code(g), 0, o.draws, rng, kFirstDay);
    std::printf("stored %d games x %lld draws in %.2f s\n", kGames, o.draws, bench::seconds_since(start));

    auto coordinator = std::make_shared<AsyncCoordinator>(4);
    auto lottery_repository = std::make_shared<LotteryRepository>(db);
    auto lottery_hub = std::make_shared<LotteryDataHub>(lottery_repository, std::make_shared<CacheManager>(), nullptr);
    auto pattern_hub = std::make_shared<PatternDataHub>(std::make_shared<PatternRepository>(db), lottery_hub,
                                                        coordinator, nullptr, /*subscribe_signals=*/false);
    auto conditions = std::make_shared<OmissionConditionRepository>(db);
    co_await conditions->initialize();
    // The statistics writes made since the last reset: a pass's own.
    double own_write_s = 0;
    conditions->set_statistics_write_timer([&own_write_s](std::chrono::nanoseconds spent) {
        own_write_s += std::chrono::duration<double>(spent).count();
    });
    auto monitor = std::make_shared<OmissionMonitorService>(
        pattern_hub, conditions, 300,
        OmissionMonitorOptions{.lottery_hub = lottery_hub,
                               .stats_repository = std::make_shared<StatsRepository>(db),
                               .subscribe_signals = false});
    co_await monitor->initialize();

    // 1,980 presets and 500 custom conditions, computed from the stored history.
    start = std::chrono::steady_clock::now();
    QStringList games;
    for (int g = 0; g < kGames; ++g) games << game_code(g);
    co_await monitor->ensure_preset_conditions_for_games(games);
    const QString game = game_code(0);
    const std::vector<qint64> custom_ids = co_await conditions->add_batch(custom_conditions(game, rng));
    if (custom_ids.size() != bench_support::kCustomConditions)
        throw std::runtime_error("the custom conditions were not stored");
    co_await monitor->reload_conditions_from_db();
    for (const QString& g : games) co_await test_access(monitor)._process_lottery_incremental_update(g, {});
    while (!test_access(monitor)._background_tasks().empty()) co_await async_core::sleep(std::chrono::milliseconds(5));
    const size_t game_conditions = monitor->get_conditions_by_game(game).size();
    std::printf("%zu conditions (%zu on %s), computed from the history in %.2f s\n",
                monitor->get_all_conditions().size(), game_conditions, qPrintable(game), bench::seconds_since(start));

    long long alerts = 0;
    QObject counter;
    QObject::connect(&signalBus(), &SignalBus::omission_alert, &counter,
                     [&alerts](const OmissionAlertPayload&) { ++alerts; });
    long long next = o.draws;
    // The numbers of the announced rows are those stored: read them back.
    auto announced = [&]() -> async_core::Task<QList<LotteryData>> {
        QList<LotteryData> rows = co_await lottery_hub->get_latest(game, 5, 0, false);
        co_return rows;
    };

    auto settle = [&]() -> async_core::Task<> {
        while (!test_access(monitor)._background_tasks().empty())
            co_await async_core::sleep(std::chrono::milliseconds(1));
    };

    // A new draw saved as the program saves one; its digits come from the same
    // generator as the bare inserts', so the store (and its checksum) is the same.
    auto new_draw = [&](long long n) {
        std::array<unsigned, 5> d{};
        for (unsigned& x : d) x = static_cast<unsigned>(rng() % 10);
        LotteryData draw;
        draw.game_code = game;
        draw.period = bench_support::period_of(n, kFirstDay);
        draw.numbers = QString::asprintf("%u,%u,%u,%u,%u", d[0], d[1], d[2], d[3], d[4]);
        draw.open_time = bench_support::open_time_of(n, kFirstDay);
        return QList<LotteryData>{draw};
    };

    // 1. One new draw.
    std::vector<double> pass_s, compute_s, scan1000_s, write_s, bare_write_s;
    for (int r = 0; r < o.runs; ++r) {
        co_await lottery_repository->save_batch(new_draw(next));
        const QList<LotteryData> rows = co_await announced();
        ++next;
        const long long alerts_before = alerts;
        // The rows as the pass finds them: the writes measured below start from them too.
        std::vector<ConditionStatisticsUpdate> before;
        for (const ConditionPtr& c : monitor->get_conditions_by_game(game))
            before.push_back(OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*c));
        bare.checkpoint();
        own_write_s = 0;
        auto t = std::chrono::steady_clock::now();
        co_await test_access(monitor)._process_lottery_incremental_update(game, rows);
        pass_s.push_back(bench::seconds_since(t));
        if (own_write_s <= 0) throw std::runtime_error("the pass wrote no statistics");
        compute_s.push_back(pass_s.back() - own_write_s);
        const long long pass_alerts = alerts - alerts_before;
        // The records of its alerts are written in the background: done before
        // anything else is measured, so no write waits for the store's lock.
        co_await settle();
        t = std::chrono::steady_clock::now();
        const long long scanned = bare.scan(game, QString(), 1000);
        scan1000_s.push_back(bench::seconds_since(t));
        if (scanned != 1000) throw std::runtime_error("the bare scan read too few draws");
        // The statistics write alone, for the same conditions.
        std::vector<ConditionStatisticsUpdate> updates;
        for (const ConditionPtr& c : monitor->get_conditions_by_game(game))
            updates.push_back(OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*c));
        bare.write_statistics(before);
        bare.checkpoint();
        t = std::chrono::steady_clock::now();
        bare.write_statistics(updates);
        bare_write_s.push_back(bench::seconds_since(t));
        bare.write_statistics(before);
        bare.checkpoint();
        t = std::chrono::steady_clock::now();
        co_await conditions->batch_update_statistics(std::move(updates));
        write_s.push_back(bench::seconds_since(t));
        co_await settle();
        std::printf(
            "pass %d: %.3f ms, %lld alerts, without its write %.3f ms (statistics write alone %.3f ms, with plain "
            "SQLite %.3f ms), bare scan of 1,000 draws %.3f ms\n",
            r + 1, pass_s.back() * 1e3, pass_alerts, compute_s.back() * 1e3, write_s.back() * 1e3,
            bare_write_s.back() * 1e3, scan1000_s.back() * 1e3);
    }

    // 2. A gap of draws stored without an announcement. A catch-up and a scan
    // of 10,000 draws take a few milliseconds, where one slow moment of the
    // machine shows: each gap is caught up `repeat` times (the conditions put
    // back as they stood before it) and scanned as often, and the best of all
    // is compared. The stored draws, and so the checksum, stay those of three gaps.
    std::vector<double> catch_up_s, catch_up_compute_s, scan_gap_s;
    const int gap_runs = std::max(1, std::min(o.runs, 3));
    for (int r = 0; r < gap_runs; ++r) {
        const QString before = bench_support::period_of(next - 1, kFirstDay);
        bare.insert_draws(game, next, o.gap, rng, kFirstDay);
        next += o.gap;
        const ConditionList gap_conditions = monitor->get_conditions_by_game(game);
        std::vector<OmissionCondition> as_before;
        for (const ConditionPtr& c : gap_conditions) as_before.push_back(*c);
        std::vector<double> compute_of_gap, scan_of_gap;
        for (int k = 0; k < o.repeat; ++k) {
            if (k > 0)
                for (size_t i = 0; i < gap_conditions.size(); ++i) *gap_conditions[i] = as_before[i];
            bare.checkpoint();
            own_write_s = 0;
            auto t = std::chrono::steady_clock::now();
            co_await test_access(monitor)._process_lottery_incremental_update(game, {});
            catch_up_s.push_back(bench::seconds_since(t));
            if (own_write_s <= 0) throw std::runtime_error("the catch-up wrote no statistics");
            catch_up_compute_s.push_back(catch_up_s.back() - own_write_s);
            compute_of_gap.push_back(catch_up_compute_s.back());
            co_await settle();
            t = std::chrono::steady_clock::now();
            const long long scanned = bare.scan(game, before, o.gap, QString(), /*in_checksum=*/k == 0);
            scan_gap_s.push_back(bench::seconds_since(t));
            scan_of_gap.push_back(scan_gap_s.back());
            if (scanned != o.gap) throw std::runtime_error("the bare scan of the gap read " + std::to_string(scanned));
            const ConditionPtr probe = monitor->get_conditions_by_game(game).front();
            if (probe->figures.last_processed_period != bench_support::period_of(next - 1, kFirstDay))
                throw std::runtime_error("the gap was not applied");
        }
        std::printf(
            "catch-up %d: %d draws, best of %d without its write %.3f ms (in all %.3f ms), bare scan of them %.3f "
            "ms: %.2f\n",
            r + 1, o.gap, o.repeat, best(compute_of_gap) * 1e3, best(catch_up_s) * 1e3, best(scan_of_gap) * 1e3,
            best(compute_of_gap) / best(scan_of_gap));
    }

    const double pass_ms = best(pass_s) * 1e3;
    const double compute_ms = best(compute_s) * 1e3;
    const double catch_up_compute_ms = best(catch_up_compute_s) * 1e3;
    const double write_ms = best(write_s) * 1e3;
    const double bare_write_ms = best(bare_write_s) * 1e3;
    const double scan1000_ms = best(scan1000_s) * 1e3;
    const double catch_up_ms = best(catch_up_s) * 1e3;
    const double scan_gap_ms = best(scan_gap_s) * 1e3;
    const double pass_to_write = pass_ms / bare_write_ms;
    const double compute_to_scan = compute_ms / scan1000_ms;
    const double catch_up_to_scan = catch_up_compute_ms / scan_gap_ms;
    auto verdict = [](double ratio, double target) { return ratio <= target ? "ok" : "MISSED"; };
    std::printf("\nconditions of the game          %zu (of %zu)\n", game_conditions,
                monitor->get_all_conditions().size());
    std::printf("one pass, best                  %.3f ms\n", pass_ms);
    std::printf("  its statistics write alone    %.3f ms\n", write_ms);
    std::printf("  without its own write, best   %.3f ms\n", compute_ms);
    std::printf("plain SQLite write of the rows  %.3f ms\n", bare_write_ms);
    std::printf("bare scan of 1,000 draws        %.3f ms\n", scan1000_ms);
    std::printf("catch-up of %d draws, best   %.3f ms (without the write %.3f ms)\n", o.gap, catch_up_ms,
                catch_up_compute_ms);
    std::printf("bare scan of them               %.3f ms\n", scan_gap_ms);
    std::printf("pass / plain write              %.2f  (target <= 1.5) %s\n", pass_to_write,
                verdict(pass_to_write, 1.5));
    std::printf("pass without write / scan 1,000 %.2f  (target <= 1.0) %s\n", compute_to_scan,
                verdict(compute_to_scan, 1.0));
    std::printf("catch-up without write / scan   %.2f  (target <= 2.0) %s\n", catch_up_to_scan,
                verdict(catch_up_to_scan, 2.0));
    std::printf("checksum                        %llu\n", bare.checksum());

    co_await monitor->shutdown();
    co_await coordinator->shutdown();
    co_await db->close();
    const bool missed = pass_to_write > 1.5 || compute_to_scan > 1.0 || catch_up_to_scan > 2.0;
    if (missed) std::printf("a target was missed\n");
    co_return missed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options = parse(argc, argv);
    return bench::run_to_exit("monitor_bench", [&] { return run(std::move(options)); });
}
