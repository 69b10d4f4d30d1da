// The program left running against the loopback draw-data API, a draw every
// second for each of three games (sixty times the usual rate), the presets on:
//
//  1. every draw the API served is stored;
//  2. the stored statistics of every condition equal a recount over the
//     stored draws;
//  3. resident memory stays flat once warm: it grows by less than 1 MB over
//     the last half of the run.
//
//   build-release/bench/soak_bench [--minutes N] [--history H] [--wrap PROGRAM]
//
// --wrap starts the program under another one (`--wrap heaptrack` to see what
// grows); the memory read is then that of the wrapper.
//
// The program runs offscreen in a child process through its main routine
// (configuration, the service container, the tray application manager, the
// home window) on a temporary data folder; this process serves the API, reads
// the child's resident memory every two seconds, stops it with SIGTERM after
// N minutes (10 by default), then checks the database it left. Exits 1 when a
// check fails.

#include "bench/bench_support.h"
#include "bench/program_child.h"
#include "bench/store_checks.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/fake_http_server.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const QStringList kGames = {QStringLiteral("Ethereum1"), QStringLiteral("TRON1"), QStringLiteral("Binance1")};

struct Options {
    double minutes = 10;
    int history = 600;
    std::optional<QString> wrap;
    std::optional<QString> child_program_dir;  // internal: the program itself
};

Options parse(int argc, char** argv) {
    bench::ArgReader args("soak_bench", "usage: soak_bench [--minutes N] [--history H] [--wrap PROGRAM]", argc, argv);
    Options o;
    while (args.next()) {
        if (args.is("--minutes")) {
            const std::string text = args.text();
            try {
                o.minutes = std::stod(text);
            } catch (const std::logic_error&) {
                args.fail("bad number for --minutes");
            }
        } else if (args.is("--history"))
            o.history = args.integer();
        else if (args.is("--wrap"))
            o.wrap = QString::fromStdString(args.text());
        else if (args.is("--child"))
            o.child_program_dir = QString::fromStdString(args.text());
        else
            args.unknown();
    }
    if (o.minutes <= 0 || o.history < 1) args.fail("--minutes and --history must be positive");
    return o;
}

// ---- the program, in its own process ----

int child(int argc, char** argv, const QString& program_dir) {
    // SQLite's own heap (page caches above all), for the parent to set beside the resident memory.
    QTimer sqlite_probe;
    return bench::run_program_child(argc, argv, program_dir, [&sqlite_probe, program_dir] {
        QObject::connect(&sqlite_probe, &QTimer::timeout, [program_dir] {
            // Replaced whole, so the parent never reads a half-written figure.
            QSaveFile out(program_dir + QStringLiteral("/sqlite_heap_kb"));
            if (out.open(QIODevice::WriteOnly)) {
                out.write(QByteArray::number(sqlite3_memory_used() / 1024));
                out.commit();
            }
        });
        sqlite_probe.start(1000);
    });
}

// ---- the checks on the database the program left ----

// Every draw the API served from the first stored one up to `slack` draws
// before the stop (the last seconds the program may not have fetched yet) is
// stored with its digits.
bool every_draw_stored(const std::string& path, const fake_http::DrawGameSimulator& simulator, int slack) {
    bool ok = true;
    for (const QString& game : kGames) {
        const std::vector<fake_http::SimulatedDraw> newest = simulator.latest(game, slack + 1);
        const QString bound = newest.empty() ? QString() : newest.back().period;
        const bench::DrawsStored d = bench::draws_stored(path, simulator, game, bound);
        std::printf("%-10s %lld draws stored, %lld served up to %d s before the stop: %lld missing, %lld wrong\n",
                    qPrintable(game), d.stored, d.expected, slack, d.missing, d.wrong);
        ok = ok && d.expected > 0 && d.missing == 0 && d.wrong == 0;
    }
    return ok;
}

// Every stored condition's figures against a recount of the stored draws.
async_core::Task<bool> statistics_equal_recount(QString path) {
    std::unique_ptr<bench::StoreReader> store = co_await bench::StoreReader::open(path);
    const bench::RecountResult r = co_await bench::compare_with_recount(*store, kGames);
    std::printf("statistics of %lld conditions against a recount: %lld differ\n", r.compared, r.differing);
    co_await store->close();
    co_return r.ok();
}

// Mean of the samples within `window` seconds before `at`.
double mean_before(const std::vector<std::pair<double, long long>>& samples, double at, double window) {
    double sum = 0;
    int n = 0;
    for (const auto& [t, kb] : samples)
        if (t <= at && t > at - window) sum += static_cast<double>(kb), ++n;
    return n ? sum / n : -1;
}

int soak(const Options& o, const QString& self) {
    QTemporaryDir temp;
    if (!temp.isValid()) throw std::runtime_error("cannot create a temporary folder");
    fake_http::DrawGameSimulatorOptions sim_options;
    sim_options.games = kGames;
    sim_options.interval_seconds = 1;
    sim_options.history = o.history;
    fake_http::DrawGameSimulator simulator(sim_options);
    fake_http::FakeHttpServer server;
    simulator.install(server);
    if (!server.listen()) throw std::runtime_error("cannot listen on the loopback");

    const QString program = temp.filePath(QStringLiteral("program"));
    bench::write_program_config(program, server.port(), kGames, bench::ChildSchedule{});
    QProcess p;
    bench::start_program_child(p, self, program, temp.path(), temp.filePath(QStringLiteral("stderr.txt")), o.wrap);
    const qint64 pid = p.processId();

    const double run_s = o.minutes * 60.0;
    std::vector<std::pair<double, long long>> samples;         // (seconds, kB)
    std::vector<std::pair<double, long long>> sqlite_samples;  // (seconds, kB)
    QFile sqlite_heap(program + QStringLiteral("/sqlite_heap_kb"));
    const auto start = std::chrono::steady_clock::now();
    QTimer sampler;
    int next_report = 60;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double t = bench::seconds_since(start);
        const long long kb = bench::rss_kb(pid);
        if (kb > 0) samples.emplace_back(t, kb);
        long long sqlite_kb = -1;
        if (sqlite_heap.open(QIODevice::ReadOnly)) {
            bool ok = false;
            sqlite_kb = sqlite_heap.readAll().trimmed().toLongLong(&ok);
            sqlite_heap.close();
            if (ok) sqlite_samples.emplace_back(t, sqlite_kb);
        }
        if (t >= next_report) {
            std::printf("%4.0f s: resident %.1f MB, SQLite heap %.1f MB\n", t, static_cast<double>(kb) / 1024.0,
                        static_cast<double>(sqlite_kb) / 1024.0);
            std::fflush(stdout);
            next_report += 60;
        }
    });
    sampler.start(2000);
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(static_cast<int>(run_s * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    sampler.stop();
    if (p.state() == QProcess::NotRunning) {
        std::printf("the program ended early (status %d)\n", p.exitCode());
        return 1;
    }
    p.terminate();  // SIGTERM: the program shuts down in order
    if (p.state() != QProcess::NotRunning) loop.exec();
    server.close();

    // Resident memory a minute around the middle and at the end.
    const double window = std::min(60.0, run_s / 10.0);
    const double mid_kb = mean_before(samples, run_s / 2.0, window);
    const double end_kb = mean_before(samples, run_s, window);
    const double growth_mb = (end_kb - mid_kb) / 1024.0;
    std::printf("\nresident memory: %.1f MB at the middle, %.1f MB at the end (means over %.0f s)\n", mid_kb / 1024.0,
                end_kb / 1024.0, window);
    std::printf("SQLite heap:     %.1f MB at the middle, %.1f MB at the end\n",
                mean_before(sqlite_samples, run_s / 2.0, window) / 1024.0,
                mean_before(sqlite_samples, run_s, window) / 1024.0);

    const std::string db_path = (program + QStringLiteral("/data/lottery.db")).toStdString();
    const bool stored = every_draw_stored(db_path, simulator, 3);
    const long long alerts = bench::scalar(db_path, "SELECT COUNT(*) FROM omission_alerts");
    std::printf("alerts recorded   %lld\n", alerts);
    bool recounted = false;
    bench::quiet_logs();
    QCoro::waitFor([&]() -> async_core::Task<> {
        recounted = co_await statistics_equal_recount(QString::fromStdString(db_path));
    }());

    const bool flat = mid_kb > 0 && growth_mb < 1.0;
    std::printf("\nevery draw stored                 %s\n", stored ? "yes" : "NO");
    std::printf("statistics equal a recount        %s\n", recounted ? "yes" : "NO");
    std::printf("growth over the last half         %.2f MB (target < 1 MB) %s\n", growth_mb, flat ? "ok" : "MISSED");
    const bool ok = stored && recounted && flat;
    if (!ok) std::printf("a check failed\n");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.child_program_dir) return child(argc, argv, *o.child_program_dir);
    QCoreApplication app(argc, argv);
    LoggerManager::instance().remove_handler("stderr");
    try {
        return soak(o, QCoreApplication::applicationFilePath());
    } catch (const std::exception& e) {
        std::cerr << "soak_bench: " << e.what() << "\n";
        return 2;
    }
}
