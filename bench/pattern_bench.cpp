// The pattern data hub's whole-history calculation against reading the same
// draws once with bare sqlite3_step: the omission statistics of all 13
// built-in positions over a game's stored history, read through the draw hub
// and the engine in batches of 2000 and computed on the coordinator's pool.
//
//   build/bench/pattern_bench --draws 1000000 [--seed S] [--repeat R] [--dump FILE]
//   build/bench/pattern_bench --db data/lottery.db --game Ethereum1 [--repeat R] [--dump FILE]
//
// --draws N writes N minute draws (1440 a day, twelve-digit periods, random
// digits) into a temporary database through the draw repository. The scan and
// the calculation alternate --repeat times (7 by default; the scan first, so
// both read a warm file). The scan keeps one connection open for all its
// passes, as the engine keeps its read connection: a connection opened per
// pass would also time its opening and its empty page cache, a cost the
// calculation does not pay. Prints draws per second, the ratio (calculation ÷
// scan) of the best times (target <= 1.5) and the median of the paired ratios,
// the peak resident memory of the process (target < 150 MB) and a checksum of
// the statistics; exits 1 when a target is missed.

#include "bench/bench_support.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>  // QCoro::waitFor runs a task to its end here
#include <sqlite3.h>
#include <nlohmann/json.hpp>
#include "src/infrastructure/async_core/coro.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options {
    std::optional<long long> draws;
    std::optional<std::string> db;
    std::optional<std::string> game;
    std::optional<std::string> dump;
    unsigned seed = 20240101;
    int repeat = 7;
    int workers = 4;
};

Options parse(int argc, char** argv) {
    bench::ArgReader args("pattern_bench",
                          "usage: pattern_bench --draws N [--seed S] [--repeat R] [--workers W] [--dump FILE]\n"
                          "       pattern_bench --db PATH --game CODE [--repeat R] [--workers W] [--dump FILE]",
                          argc, argv);
    Options o;
    while (args.next()) {
        if (args.is("--draws"))
            o.draws = args.number();
        else if (args.is("--db"))
            o.db = args.text();
        else if (args.is("--game"))
            o.game = args.text();
        else if (args.is("--dump"))
            o.dump = args.text();
        else if (args.is("--seed"))
            o.seed = args.seed();
        else if (args.is("--repeat"))
            o.repeat = args.integer();
        else if (args.is("--workers"))
            o.workers = args.integer();
        else
            args.unknown();
    }
    bench::check_draw_source(args, o.draws, o.db, o.game, o.repeat, o.workers);
    return o;
}

// One connection for every bare pass, opened and tuned like the engine's read
// connection (no connection mutex, a 20000 KiB page cache).
class BareScanner {
public:
    explicit BareScanner(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            const std::string why = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path + ": " + why);
        }
        sqlite3_exec(db_, "PRAGMA cache_size = -20000", nullptr, nullptr, nullptr);
    }
    ~BareScanner() { sqlite3_close(db_); }
    BareScanner(const BareScanner&) = delete;
    BareScanner& operator=(const BareScanner&) = delete;

    // The game's draws oldest first, period and numbers from every row.
    bench::ScanResult scan(const std::string& game) { return bench::bare_scan(db_, game, /*newest_first=*/false); }

private:
    sqlite3* db_ = nullptr;
};

nlohmann::ordered_json to_json(const PatternsByPosition& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [position, types] : result) {
        auto& p = out[position.toStdString()] = nlohmann::ordered_json::object();
        for (const auto& [type, values] : types) {
            auto& t = p[type.toStdString()] = nlohmann::ordered_json::object();
            for (const auto& [value, s] : values) {
                t[value.toStdString()] = {{"omission", s.omission},
                                          {"max_omission", s.max_omission},
                                          {"avg_omission", s.avg_omission},
                                          {"appear_count", s.appear_count},
                                          {"last_period", s.last_period.toStdString()}};
            }
        }
    }
    return out;
}

async_core::Task<int> run(Options o) {
    std::optional<QTemporaryDir> temp;
    std::string path;
    QString game;
    if (o.draws) {
        temp.emplace();
        if (!temp->isValid()) throw std::runtime_error("cannot create a temporary folder");
        path = temp->filePath(QStringLiteral("bench.db")).toStdString();
        game = QStringLiteral("BENCH1");
    } else {
        path = *o.db;
        game = QString::fromStdString(*o.game);
    }

    auto db = std::make_shared<AsyncDB>(QString::fromStdString(path));
    co_await db->connect();
    auto lottery_repository = std::make_shared<LotteryRepository>(db);
    if (o.draws) {
        co_await db->init_tables();
        const auto start = std::chrono::steady_clock::now();
        co_await bench::generate(*lottery_repository, game, *o.draws, o.seed);
        std::printf("generated %lld draws in %.2f s (peak resident memory so far %.1f MB)\n", *o.draws,
                    bench::seconds_since(start), bench::peak_rss_mb());
    }

    auto coordinator = std::make_shared<AsyncCoordinator>(o.workers);
    auto lottery_hub = std::make_shared<LotteryDataHub>(lottery_repository, nullptr, nullptr);
    auto pattern_hub = std::make_shared<PatternDataHub>(std::make_shared<PatternRepository>(db), lottery_hub,
                                                        coordinator, nullptr, /*subscribe_signals=*/false);
    const PositionConfigs positions = PositionService::PRESET_POSITIONS;

    // Scan and calculation alternate, so each pair meets the machine in the same state.
    double best_scan = 1e300, best_calc = 1e300;
    std::vector<double> pair_ratios;
    long long rows = 0;
    PatternsByPosition result;
    BareScanner scanner(path);
    for (int i = 0; i < o.repeat; ++i) {
        auto start = std::chrono::steady_clock::now();
        const bench::ScanResult scan = scanner.scan(game.toStdString());
        const double scan_s = bench::seconds_since(start);
        rows = scan.rows;

        start = std::chrono::steady_clock::now();
        result = co_await pattern_hub->calculate_bulk(game, positions);
        const double calc_s = bench::seconds_since(start);

        best_scan = std::min(best_scan, scan_s);
        best_calc = std::min(best_calc, calc_s);
        pair_ratios.push_back(calc_s / scan_s);
        std::printf("run %d: scan %.3f s, calculation %.3f s, ratio %.2f (checksum %llu)\n", i + 1, scan_s, calc_s,
                    calc_s / scan_s, scan.checksum);
    }
    if (rows == 0) throw std::runtime_error("no draws of " + game.toStdString() + " in " + path);
    const double median_ratio = bench::median(pair_ratios);

    // The figures themselves, so a faster calculation is seen to give the same statistics.
    int values = 0;
    unsigned long long figures = 0;
    for (const auto& [position, types] : result)
        for (const auto& [type, vals] : types) {
            values += static_cast<int>(vals.size());
            for (const auto& [value, f] : vals)
                figures = figures * 1000003 + static_cast<unsigned long long>(f.omission) * 31 +
                          static_cast<unsigned long long>(f.max_omission) * 17 +
                          static_cast<unsigned long long>(f.appear_count) * 7 +
                          static_cast<unsigned long long>(f.omission_total) + qHash(f.last_period);
        }

    std::printf("draws                        %lld\n", rows);
    std::printf("positions / values           %zu / %d\n", result.size(), values);
    std::printf("bare sqlite3_step (best)     %.3f s  (%.0f draws/s)\n", best_scan,
                static_cast<double>(rows) / best_scan);
    std::printf("calculate_bulk (best)        %.3f s  (%.0f draws/s)\n", best_calc,
                static_cast<double>(rows) / best_calc);
    const double ratio = best_calc / best_scan;
    const double peak_mb = bench::peak_rss_mb();
    std::printf("ratio, best / best           %.2f  (target <= 1.5) %s\n", ratio, ratio <= 1.5 ? "ok" : "MISSED");
    std::printf("ratio, median of the pairs   %.2f\n", median_ratio);
    std::printf("peak resident memory         %.1f MB  (target < 150 MB) %s\n", peak_mb,
                peak_mb < 150 ? "ok" : "MISSED");
    std::printf("statistics checksum          %llu\n", figures);

    if (o.dump) {
        std::ofstream out(*o.dump);
        out << to_json(result).dump(2) << "\n";
        if (!out) throw std::runtime_error("cannot write " + *o.dump);
        std::printf("statistics written to %s\n", o.dump->c_str());
    }

    co_await coordinator->shutdown();
    co_await db->close();
    const bool missed = ratio > 1.5 || peak_mb >= 150;
    if (missed) std::printf("a target was missed\n");
    co_return missed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options = parse(argc, argv);
    return bench::run_to_exit(
        "pattern_bench", [&] { return run(std::move(options)); }, 1);
}
