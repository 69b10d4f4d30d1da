// The one-click rebuild of all omission data and the recalculation of maximum
// omissions over a year, each against a bare sqlite3_step scan of the same draws.
//
//   build-release/bench/rebuild_bench [--draws N] [--games K] [--range all|week|month|year] [--runs R]
//   build-release/bench/rebuild_bench --db PATH --games A,B [--range ...] [--runs R]
//
// --draws N --games K (525,600 and 3 by default: a year of minute draws each)
// writes K games of N minute draws, the last one drawn now, into a temporary
// database. --db runs on an existing database file in place: its conditions
// and pattern statistics are rebuilt there and stay. The rebuild runs over
// --range (all by default); the recalculation over "year". Scan and work
// alternate --runs times (3 by default); the best times give the ratios.
// Targets: both ratios at most 3.0; exits 1 when one is missed.

#include "bench/bare_sqlite.h"
#include "bench/bench_support.h"
#include "bench/monitor_stack.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_test_access.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/omission_condition_repository.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>  // QCoro::waitFor runs a task to its end here
#include "src/infrastructure/async_core/coro.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options {
    long long draws = 525600;
    int games = 3;
    std::optional<std::string> db;
    QStringList game_codes;
    QString range = QStringLiteral("all");
    int runs = 3;
    unsigned seed = 20240101;
};

Options parse(int argc, char** argv) {
    bench::ArgReader args("rebuild_bench",
                          "usage: rebuild_bench [--draws N] [--games K] [--range all|week|month|year] [--runs R]\n"
                          "       rebuild_bench --db PATH --games A,B [--range ...] [--runs R]",
                          argc, argv);
    Options o;
    std::optional<std::string> games;
    while (args.next()) {
        if (args.is("--draws"))
            o.draws = args.number();
        else if (args.is("--games"))
            games = args.text();
        else if (args.is("--db"))
            o.db = args.text();
        else if (args.is("--range"))
            o.range = QString::fromStdString(args.text());
        else if (args.is("--runs"))
            o.runs = args.integer();
        else if (args.is("--seed"))
            o.seed = args.seed();
        else
            args.unknown();
    }
    if (o.db) {
        if (!games) args.fail("--db needs --games A,B");
        o.game_codes = QString::fromStdString(*games).split(u',', Qt::SkipEmptyParts);
    } else if (games) {
        bool ok = false;
        o.games = QString::fromStdString(*games).toInt(&ok);
        if (!ok) args.fail("bad number for --games");
    }
    if (!o.db && (o.draws < 1 || o.games < 1)) args.fail("--draws and --games must be positive");
    if (o.runs < 1) args.fail("--runs must be positive");
    const QStringList ranges = {"all", "week", "month", "year"};
    if (!ranges.contains(o.range)) args.fail("--range is one of all, week, month, year");
    return o;
}

using bench::best;

async_core::Task<int> run(Options o) {
    std::optional<QTemporaryDir> temp;
    std::string path;
    if (o.db) {
        path = *o.db;
    } else {
        temp.emplace();
        if (!temp->isValid()) throw std::runtime_error("cannot create a temporary folder");
        path = temp->filePath(QStringLiteral("rebuild.db")).toStdString();
        for (int g = 0; g < o.games; ++g) o.game_codes << QStringLiteral("BENCH%1").arg(g);
    }

    auto db = std::make_shared<AsyncDB>(QString::fromStdString(path));
    co_await db->connect();
    co_await db->init_tables();
    bench_support::Bare bare(path);
    if (!o.db) {
        // The last draw of each game is drawn this minute: the year range covers a year of draws.
        // Draw n falls on first_day + n / 1440 at minute n % 1440; the last one on today at this minute.
        const QDateTime now = app_clock::now();
        const long long minute_now = now.time().hour() * 60 + now.time().minute();
        const long long days = std::max(0LL, (o.draws - 1 - minute_now + 1439) / 1440);
        const QDate first_day = now.date().addDays(-days);
        const long long first = days * 1440 + minute_now - (o.draws - 1);
        std::mt19937 rng(o.seed);
        const auto start = std::chrono::steady_clock::now();
        for (const QString& game : o.game_codes) bare.insert_draws(game, first, o.draws, rng, first_day);
        std::printf("stored %lld games x %lld draws in %.2f s (last draw %s)\n",
                    static_cast<long long>(o.game_codes.size()), o.draws, bench::seconds_since(start),
                    qPrintable(bench_support::open_time_of(first + o.draws - 1, first_day)));
    }

    auto lottery_repository = std::make_shared<LotteryRepository>(db);
    bench::MonitorStack stack = co_await bench::make_monitor_stack(db, lottery_repository);
    OmissionMonitorService* monitor = stack.monitor.get();
    const PositionConfigs positions = PositionService::PRESET_POSITIONS;

    auto scan_all = [&](const QString& start_time) {
        long long rows = 0;
        for (const QString& game : o.game_codes) rows += bare.scan(game, QString(), -1, start_time);
        return rows;
    };

    const QString rebuild_start =
        OmissionMonitorServiceTestAccess::_get_omission_range_start_time(o.range).value_or(QString());
    std::vector<double> rebuild_s, rebuild_scan_s;
    long long rebuild_rows = 0;
    RebuildResult rebuilt;
    for (int r = 0; r < o.runs; ++r) {
        auto t = std::chrono::steady_clock::now();
        rebuild_rows = scan_all(rebuild_start);
        rebuild_scan_s.push_back(bench::seconds_since(t));
        t = std::chrono::steady_clock::now();
        rebuilt = co_await monitor->rebuild_all_omission_data(o.game_codes, positions, {}, {}, o.range);
        rebuild_s.push_back(bench::seconds_since(t));
        if (!rebuilt.success || !rebuilt.errors.isEmpty()) throw std::runtime_error("the rebuild failed");
        std::printf("rebuild %d (%s): %.3f s, %d conditions; bare scan of %lld draws %.3f s\n", r + 1,
                    qPrintable(o.range), rebuild_s.back(), rebuilt.added_count, rebuild_rows, rebuild_scan_s.back());
    }
    // The catch-up passes the rebuild scheduled find nothing to apply.
    while (!test_access(monitor)._background_tasks().empty()) co_await async_core::sleep(std::chrono::milliseconds(5));

    const QString year_start = *OmissionMonitorServiceTestAccess::_get_omission_range_start_time("year");
    std::vector<double> recalc_s, recalc_scan_s;
    long long recalc_rows = 0;
    for (int r = 0; r < o.runs; ++r) {
        auto t = std::chrono::steady_clock::now();
        recalc_rows = scan_all(year_start);
        recalc_scan_s.push_back(bench::seconds_since(t));
        t = std::chrono::steady_clock::now();
        const RangeRecalculationResult result =
            co_await monitor->recalculate_max_omission_by_range(o.game_codes, positions, "year");
        recalc_s.push_back(bench::seconds_since(t));
        if (!result.success) throw std::runtime_error("the recalculation failed");
        std::printf("recalculation %d (year): %.3f s, %d conditions; bare scan of %lld draws %.3f s\n", r + 1,
                    recalc_s.back(), result.updated_count, recalc_rows, recalc_scan_s.back());
    }

    const double rebuild_ratio = best(rebuild_s) / best(rebuild_scan_s);
    const double recalc_ratio = best(recalc_s) / best(recalc_scan_s);
    std::printf("\ngames                         %lld\n", static_cast<long long>(o.game_codes.size()));
    std::printf("rebuild (%s), best           %.3f s over %lld draws\n", qPrintable(o.range), best(rebuild_s),
                rebuild_rows);
    std::printf("bare scan of them             %.3f s\n", best(rebuild_scan_s));
    std::printf("ratio (target <= 3.0)         %.2f\n", rebuild_ratio);
    std::printf("recalculation (year), best    %.3f s over %lld draws\n", best(recalc_s), recalc_rows);
    std::printf("bare scan of them             %.3f s\n", best(recalc_scan_s));
    std::printf("ratio (target <= 3.0)         %.2f\n", recalc_ratio);
    std::printf("checksum                      %llu\n", bare.checksum());

    co_await stack.shutdown();
    co_await db->close();
    const bool missed = rebuild_ratio > 3.0 || recalc_ratio > 3.0;
    if (missed) std::printf("a target was missed\n");
    co_return missed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options = parse(argc, argv);
    return bench::run_to_exit("rebuild_bench", [&] { return run(std::move(options)); });
}
