// The history verification run against reading the same draws once with bare
// sqlite3_step: bet numbers verified on one position over a game's stored
// history, read through the draw hub in newest-first batches of 1000, each
// batch verified on the coordinator's pool, every row written to the results
// file and only the first page kept in memory.
//
//   build-release/bench/verify_bench --draws 1000000 [--bets K | --numbers FILE] [--position 后三]
//                                    [--periods P] [--repeat R] [--results-csv PATH]
//   build-release/bench/verify_bench --db data/lottery.db --game Ethereum1 [...]
//
// --draws N writes N minute draws (random digits) into a temporary database.
// The bets are K random three-digit numbers (1000 by default) or the text of
// FILE as the page would read it. The scan and the run alternate --repeat
// times (5 by default; the scan first, so both read a warm file). Prints draws
// per second, the ratio (run ÷ scan) of the best times and the median of the
// paired ratios, the peak resident memory and the results file; the file is
// removed at the end unless copied with --results-csv.

#include "bench/bench_support.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/history_verify/history_verify_service.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/position_repository.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>  // QCoro::waitFor runs a task to its end here
#include "src/infrastructure/async_core/coro.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options {
    std::optional<long long> draws;
    std::optional<std::string> db;
    std::optional<std::string> game;
    int bets = 1000;
    std::optional<std::string> numbers_file;
    QString position = QStringLiteral("后三");
    std::optional<int> periods;
    std::optional<std::string> results_csv;
    unsigned seed = 20240101;
    int repeat = 5;
    int workers = 4;
};

Options parse(int argc, char** argv) {
    bench::ArgReader args("verify_bench",
                          "usage: verify_bench --draws N [--bets K | --numbers FILE] [--position NAME] [--periods P]\n"
                          "                    [--repeat R] [--workers W] [--seed S] [--results-csv PATH]\n"
                          "       verify_bench --db PATH --game CODE [same options]",
                          argc, argv);
    Options o;
    while (args.next()) {
        if (args.is("--draws"))
            o.draws = args.number();
        else if (args.is("--db"))
            o.db = args.text();
        else if (args.is("--game"))
            o.game = args.text();
        else if (args.is("--bets"))
            o.bets = args.integer();
        else if (args.is("--numbers"))
            o.numbers_file = args.text();
        else if (args.is("--position"))
            o.position = QString::fromStdString(args.text());
        else if (args.is("--periods"))
            o.periods = args.integer();
        else if (args.is("--results-csv"))
            o.results_csv = args.text();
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
    if (o.bets < 0) args.fail("--bets must not be negative");
    return o;
}

QStringList make_bets(const Options& o) {
    if (o.numbers_file) {
        QFile file(QString::fromStdString(*o.numbers_file));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + *o.numbers_file);
        return HistoryVerifyService::parse_verify_numbers(QString::fromUtf8(file.readAll()));
    }
    std::mt19937 rng(o.seed + 1);
    QStringList bets;
    for (int i = 0; i < o.bets; ++i) bets << QString::asprintf("%03u", static_cast<unsigned>(rng() % 1000));
    return bets;
}

// Keeps one results file at a time and removes it when it goes (also when the bench fails).
struct ResultsFileGuard {
    QString path;
    void hold(QString next) {
        if (!path.isEmpty()) QFile::remove(path);
        path = std::move(next);
    }
    ~ResultsFileGuard() { hold({}); }
};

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
        if (!QFileInfo::exists(QString::fromStdString(path))) throw std::runtime_error("no database at " + path);
    }

    auto db = std::make_shared<AsyncDB>(QString::fromStdString(path));
    co_await db->connect();
    auto lottery_repository = std::make_shared<LotteryRepository>(db);
    if (o.draws) {
        co_await db->init_tables();
        const auto start = std::chrono::steady_clock::now();
        co_await bench::generate(*lottery_repository, game, *o.draws, o.seed);
        // Both readers then start from the database file alone, not from a large write-ahead log.
        co_await db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
        std::printf("generated %lld draws in %.2f s (peak resident memory so far %.1f MB)\n", *o.draws,
                    bench::seconds_since(start), bench::peak_rss_mb());
    }

    // Custom positions stored in the database are known too.
    auto positions = std::make_shared<PositionService>(std::make_shared<PositionRepository>(db));
    co_await positions->initialize();
    auto coordinator = std::make_shared<AsyncCoordinator>(o.workers);
    auto lottery_hub = std::make_shared<LotteryDataHub>(lottery_repository, nullptr, nullptr);
    HistoryVerifyService service(lottery_hub, coordinator, positions);
    const QStringList bets = make_bets(o);

    double best_scan = 1e300, best_run = 1e300;
    std::vector<double> pair_ratios;
    long long rows = 0;
    VerifyRunResult last;
    ResultsFileGuard guard;
    const VerifyOptions options{.keep_all_results = false, .result_page_size = 50, .batch_size = 1000};
    for (int i = 0; i < o.repeat; ++i) {
        auto start = std::chrono::steady_clock::now();
        const bench::ScanResult scan = bench::bare_scan(path, game.toStdString(), /*newest_first=*/true, o.periods);
        const double scan_s = bench::seconds_since(start);
        rows = scan.rows;

        start = std::chrono::steady_clock::now();
        VerifyRunResult result = co_await service.verify_numbers(game, o.position, bets, o.periods, options);
        const double run_s = bench::seconds_since(start);
        guard.hold(result.results_file);
        if (!result.success)
            throw std::runtime_error("verification failed: " + result.error.value_or("").toStdString());
        if (result.total_periods != rows) throw std::runtime_error("the run verified another number of draws");

        best_scan = std::min(best_scan, scan_s);
        best_run = std::min(best_run, run_s);
        pair_ratios.push_back(run_s / scan_s);
        std::printf("run %d: scan %.3f s, verification %.3f s, ratio %.2f (checksum %llu)\n", i + 1, scan_s, run_s,
                    run_s / scan_s, scan.checksum);
        last = std::move(result);
    }
    const double median_ratio = bench::median(pair_ratios);
    const double ratio = best_run / best_scan;
    const double peak = bench::peak_rss_mb();

    std::printf("draws                        %lld\n", rows);
    std::printf("bets / position              %lld / %s (digits", static_cast<long long>(bets.size()),
                o.position.toStdString().c_str());
    for (int index : last.position_indexes) std::printf(" %d", index);
    std::printf(")\n");
    std::printf("hits                         %d (%.2f%%), longest miss streak %d, longest hit streak %d\n",
                last.win_periods, last.win_rate, last.max_consecutive_miss, last.max_consecutive_hit);
    std::printf("bare sqlite3_step (best)     %.3f s  (%.0f draws/s)\n", best_scan,
                static_cast<double>(rows) / best_scan);
    std::printf("verify_numbers (best)        %.3f s  (%.0f draws/s)\n", best_run,
                static_cast<double>(rows) / best_run);
    std::printf("ratio, best / best           %.2f  (target <= 2.0: %s)\n", ratio, ratio <= 2.0 ? "met" : "MISSED");
    std::printf("ratio, median of the pairs   %.2f\n", median_ratio);
    std::printf("peak resident memory         %.1f MB  (target < 150 MB: %s)\n", peak, peak < 150 ? "met" : "MISSED");
    std::printf("rows kept in memory          %zu\n", last.results.size());
    std::printf("results file                 %s (%lld bytes)\n", last.results_file.toStdString().c_str(),
                static_cast<long long>(QFileInfo(last.results_file).size()));

    if (o.results_csv) {
        const QString target = QString::fromStdString(*o.results_csv);
        QFile::remove(target);
        if (!QFile::copy(last.results_file, target))
            throw std::runtime_error("cannot copy the results to " + *o.results_csv);
        std::printf("results copied to            %s\n", o.results_csv->c_str());
    }
    co_await coordinator->shutdown();
    co_await db->close();
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options = parse(argc, argv);
    return bench::run_to_exit("verify_bench", [&] { return run(std::move(options)); });
}
