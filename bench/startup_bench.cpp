// The program started after a day off, with a big store:
//
//   15 games x 200,000 stored draws, 15 x 132 presets plus 500 custom
//   conditions (their statistics stored up to the newest stored draw), and a
//   day of draws (1,440 a game) missing, served by the loopback draw-data API.
//
// Three figures, from the launch of the process:
//  1. the home window shows the newest draw (target < 1 s);
//  2. every game's conditions are caught up: the stored statistics of every
//     condition reach the newest draw the API served at the launch (target < 3 s);
//  3. the longest stall of the GUI event loop meanwhile (target < 50 ms).
//
//   build-release/bench/startup_bench [--draws N] [--gap G] [--timeout S] [--keep]
//                                     [--store DIR] [--log LEVEL] [--wrap PROGRAM]
//
// --store DIR keeps the written store in DIR and starts later runs from a copy
// of it (the API's clock then stands where it stood when the store was
// written, moving on from the launch); --log sets the program's log level;
// --wrap starts the program under PROGRAM (a profiler).
//
// The store is written once into a temporary folder through the program's own
// repositories and monitor (not measured). The program then runs offscreen in a
// child process through its main routine; the child reports when its home
// window shows the newest draw and its event loop's longest stall, this
// process watches the database for the conditions' statistics. The stalls of
// the event loop longer than the target are listed with the moment they ended.
// Exits 1 when a target is missed, 2 when the run cannot be made.

#include "bench/bench_support.h"
#include "bench/custom_conditions.h"
#include "bench/monitor_stack.h"
#include "bench/program_child.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_test_access.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/omission_condition_repository.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/xml/simple_home_ui.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/fake_http_server.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kGames = 15;
constexpr double kHomeTargetMs = 1000;
constexpr double kCaughtUpTargetMs = 3000;
constexpr double kStallTargetMs = 50;

using Clock = std::chrono::steady_clock;

QStringList game_codes() {
    QStringList out;
    for (int g = 0; g < kGames; ++g) out << QStringLiteral("BENCH%1").arg(g);
    return out;
}

struct Options {
    long long draws = 200'000;
    int gap = 1440;
    int timeout_s = 120;
    bool keep = false;                         // leave the temporary folder (the program's logs) behind
    std::optional<QString> store_dir;          // where the written store is kept for later runs
    std::string log_level = "WARNING";         // the program's log level
    std::optional<QString> wrap;               // the program started under this one
    std::optional<QString> child_program_dir;  // internal: the program itself
    long long launched_ns = 0;                 // internal: the launch, on the steady clock
};

Options parse(int argc, char** argv) {
    bench::ArgReader args(
        "startup_bench",
        "usage: startup_bench [--draws N] [--gap G] [--timeout S] [--keep] [--store DIR] [--log LEVEL] "
        "[--wrap PROGRAM]",
        argc, argv);
    Options o;
    while (args.next()) {
        if (args.is("--draws"))
            o.draws = args.number();
        else if (args.is("--gap"))
            o.gap = args.integer();
        else if (args.is("--timeout"))
            o.timeout_s = args.integer();
        else if (args.is("--keep"))
            o.keep = true;
        else if (args.is("--store"))
            o.store_dir = QString::fromStdString(args.text());
        else if (args.is("--log"))
            o.log_level = args.text();
        else if (args.is("--wrap"))
            o.wrap = QString::fromStdString(args.text());
        else if (args.is("--child"))
            o.child_program_dir = QString::fromStdString(args.text());
        else if (args.is("--launched"))
            o.launched_ns = args.number();
        else
            args.unknown();
    }
    if (o.draws < 1000 || o.gap < 1 || o.timeout_s < 1)
        args.fail("--draws must be at least 1000, --gap and --timeout positive");
    return o;
}

long long steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---- the program, in its own process ----

// Writes "<home ms or -1> <longest stall ms>" to `figures` as long as it runs,
// the home time once the home window is exposed and shows `newest_period`,
// then a line "<end ms> <stall ms>" for each stall over the target.
int child(int argc, char** argv, const Options& o) {
    const QString program = *o.child_program_dir;
    QFile newest_file(program + QStringLiteral("/newest_period"));
    if (!newest_file.open(QIODevice::ReadOnly)) return 2;
    const QString newest = QString::fromUtf8(newest_file.readAll()).trimmed();
    std::optional<bench::StallMeter> stalls;
    std::optional<double> home_ms;
    QTimer probe;
    // The long gaps themselves, beside the meter's figure: when they ended tells what ran.
    QTimer beat;
    QElapsedTimer since_beat;
    QByteArray long_stalls;
    QByteArray written;
    return bench::run_program_child(argc, argv, program, [&] {
        stalls.emplace();
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const double gap_ms = static_cast<double>(since_beat.nsecsElapsed()) / 1e6;
            since_beat.start();
            if (gap_ms < kStallTargetMs) return;
            const double now_ms = static_cast<double>(steady_ns() - o.launched_ns) / 1e6;
            long_stalls += QByteArray::number(now_ms, 'f', 0) + ' ' + QByteArray::number(gap_ms, 'f', 1) + '\n';
        });
        since_beat.start();
        beat.start();
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const double now_ms = static_cast<double>(steady_ns() - o.launched_ns) / 1e6;
            if (!home_ms)
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* home = qobject_cast<SimpleHomeView*>(w);
                    if (home && home->isVisible() && home->windowHandle() && home->windowHandle()->isExposed() &&
                        home->ui->num7->text() == newest)
                        home_ms = now_ms;
                }
            const QByteArray figures = QByteArray::number(home_ms.value_or(-1)) + ' ' +
                                       QByteArray::number(stalls->longest_ms()) + '\n' + long_stalls;
            if (figures == written) return;
            // Replaced whole, so the parent never reads a half-written line; not
            // synced to the disk, which would stall the loop being measured.
            const QByteArray path = QFile::encodeName(program + QStringLiteral("/figures"));
            QFile out(QString::fromUtf8(path + ".new"));
            if (out.open(QIODevice::WriteOnly) && out.write(figures) == figures.size()) {
                out.close();
                if (std::rename((path + ".new").constData(), path.constData()) == 0) written = figures;
            }
        });
        probe.start();
    });
}

// ---- the store, written before the launch ----

async_core::Task<> write_store(QString path, const fake_http::DrawGameSimulator& simulator, Options o) {
    auto db = std::make_shared<AsyncDB>(path);
    co_await db->connect();
    co_await db->init_tables();
    auto lottery_repository = std::make_shared<LotteryRepository>(db);
    const QStringList games = game_codes();
    auto start = Clock::now();
    constexpr long long kChunk = 20000;
    for (const QString& game : games)
        for (long long done = 0; done < o.draws; done += kChunk) {
            QList<LotteryData> chunk;
            for (const fake_http::SimulatedDraw& d : simulator.history(game, done, std::min(kChunk, o.draws - done)))
                chunk.append(LotteryData{game, d.period, d.numbers, utc_to_beijing_time(d.open_time_text()),
                                         std::nullopt, std::nullopt});
            co_await lottery_repository->save_batch(std::move(chunk));
        }
    std::printf("stored %d games x %lld draws in %.1f s\n", kGames, o.draws, bench::seconds_since(start));

    start = Clock::now();
    bench::MonitorStack stack = co_await bench::make_monitor_stack(db, lottery_repository);
    OmissionConditionRepository* conditions = stack.conditions.get();
    OmissionMonitorService* monitor = stack.monitor.get();
    co_await monitor->ensure_preset_conditions_for_games(games);
    std::mt19937 rng(20240101);
    const std::vector<qint64> custom_ids =
        co_await conditions->add_batch(bench_support::custom_conditions(games.front(), rng));
    if (custom_ids.size() != bench_support::kCustomConditions)
        throw std::runtime_error("the custom conditions were not stored");
    co_await monitor->reload_conditions_from_db();
    for (const QString& g : games) co_await test_access(monitor)._process_lottery_incremental_update(g, {});
    while (!test_access(monitor)._background_tasks().empty()) co_await async_core::sleep(std::chrono::milliseconds(5));
    std::printf("%zu conditions computed from the stored draws in %.1f s\n", monitor->get_all_conditions().size(),
                bench::seconds_since(start));
    co_await stack.shutdown();
    co_await db->close();
}

// Conditions whose stored statistics stop before `period` (-1 when unreadable).
long long behind(sqlite3* db, const QString& period) {
    sqlite3_stmt* st = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM omission_conditions WHERE last_processed_period < ?", -1, &st,
                           nullptr) == SQLITE_OK) {
        const QByteArray text = period.toUtf8();
        sqlite3_bind_text(st, 1, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return n;
}

int run(const Options& o, const QString& self) {
    QTemporaryDir temp;
    if (!temp.isValid()) throw std::runtime_error("cannot create a temporary folder");
    if (o.keep) {
        temp.setAutoRemove(false);
        std::printf("the program's folder: %s/program\n", qPrintable(temp.path()));
    }
    // A kept store written for the same sizes: "<moment written, ms since the epoch> <draws> <gap>".
    const QDateTime started = app_clock::now();
    std::optional<qint64> kept_at;
    if (o.store_dir) {
        QFile anchor(*o.store_dir + QStringLiteral("/written"));
        if (anchor.open(QIODevice::ReadOnly) && QFile::exists(*o.store_dir + QStringLiteral("/lottery.db"))) {
            const QList<QByteArray> parts = anchor.readAll().trimmed().split(' ');
            if (parts.size() == 3 && parts[1].toLongLong() == o.draws && parts[2].toInt() == o.gap)
                kept_at = parts[0].toLongLong();
        }
    }
    fake_http::DrawGameSimulatorOptions sim_options;
    sim_options.games = game_codes();
    sim_options.interval_seconds = 60;
    sim_options.history = static_cast<int>(o.draws + o.gap);
    const qint64 shift_ms = kept_at ? started.toMSecsSinceEpoch() - *kept_at : 0;
    sim_options.now = [shift_ms] { return app_clock::now().addMSecs(-shift_ms); };
    fake_http::DrawGameSimulator simulator(sim_options);

    const QString program = temp.filePath(QStringLiteral("program"));
    bench::write_program_config(program, 0, {}, {});  // the folders; rewritten with the port below
    const QString db_path = program + QStringLiteral("/data/lottery.db");
    bench::quiet_logs();
    if (kept_at) {
        if (!QFile::copy(*o.store_dir + QStringLiteral("/lottery.db"), db_path))
            throw std::runtime_error("cannot copy the kept store");
        std::printf("the store copied from %s\n", qPrintable(*o.store_dir));
    } else {
        std::exception_ptr failure;
        QCoro::waitFor([&]() -> async_core::Task<> {
            try {
                co_await write_store(db_path, simulator, o);
            } catch (...) {
                failure = std::current_exception();
            }
        }());
        if (failure) std::rethrow_exception(failure);
        if (o.store_dir) {
            QDir().mkpath(*o.store_dir);
            QFile::remove(*o.store_dir + QStringLiteral("/lottery.db"));
            QFile anchor(*o.store_dir + QStringLiteral("/written"));
            if (!QFile::copy(db_path, *o.store_dir + QStringLiteral("/lottery.db")) ||
                !anchor.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot keep the store");
            anchor.write(QByteArray::number(started.toMSecsSinceEpoch()) + ' ' + QByteArray::number(o.draws) + ' ' +
                         QByteArray::number(o.gap));
        }
    }

    fake_http::FakeHttpServer server;
    simulator.install(server);
    if (!server.listen()) throw std::runtime_error("cannot listen on the loopback");
    bench::write_program_config(
        program, server.port(), game_codes(),
        bench::ChildSchedule{.interval_seconds = 60, .polling_interval_seconds = 0.5, .polling_timeout_seconds = 10},
        o.log_level);
    // Every game draws at the same moments: one newest period for all.
    const QString newest = simulator.latest(game_codes().front(), 1).front().period;
    const long long stored_before = bench::scalar(db_path.toStdString(), "SELECT COUNT(*) FROM lottery_data");
    const long long conditions = bench::scalar(db_path.toStdString(), "SELECT COUNT(*) FROM omission_conditions");
    {
        QFile f(program + QStringLiteral("/newest_period"));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the newest period");
        f.write(newest.toUtf8());
    }
    std::printf("%lld conditions, %lld stored draws; the API's newest draw %s, %d draws a game after the stored ones\n",
                conditions, stored_before, qPrintable(newest), o.gap);
    std::fflush(stdout);

    sqlite3* watch = nullptr;
    QProcess p;
    const long long launched = steady_ns();
    bench::start_program_child(p, self, program, temp.path(), temp.filePath(QStringLiteral("stderr.txt")), o.wrap,
                               {QStringLiteral("--launched"), QString::number(launched)});
    auto ms_since_launch = [launched] { return static_cast<double>(steady_ns() - launched) / 1e6; };
    // A profiler's samples on the monotonic clock line up with the stalls listed below.
    if (o.wrap) std::printf("launched at %lld ns on the monotonic clock\n", launched);

    std::optional<double> caught_up_ms;
    double home_ms = -1, stall_ms = -1;
    QList<QByteArray> long_stalls;
    auto read_figures = [&] {
        QFile f(program + QStringLiteral("/figures"));
        if (!f.open(QIODevice::ReadOnly)) return;
        QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        const QList<QByteArray> parts = lines.takeFirst().split(' ');
        if (parts.size() == 2) home_ms = parts[0].toDouble(), stall_ms = parts[1].toDouble();
        long_stalls = lines;
    };
    while (p.state() != QProcess::NotRunning && ms_since_launch() < o.timeout_s * 1000.0) {
        // The loopback API is served by this event loop.
        QEventLoop pause;
        QTimer::singleShot(20, &pause, &QEventLoop::quit);
        pause.exec();
        if (!watch &&
            sqlite3_open_v2(db_path.toUtf8().constData(), &watch, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(watch);
            watch = nullptr;
        }
        if (watch) sqlite3_busy_timeout(watch, 1000);
        if (watch && behind(watch, newest) == 0) {
            caught_up_ms = ms_since_launch();
            read_figures();
            break;
        }
    }
    long long still_behind = 0;
    if (watch) {
        if (!caught_up_ms) still_behind = behind(watch, newest);
        sqlite3_close(watch);
    }
    if (!caught_up_ms) read_figures();
    const bool ended_early = p.state() == QProcess::NotRunning;
    p.terminate();  // SIGTERM: the program shuts down in order
    if (!p.waitForFinished(30000)) p.kill();
    server.close();
    if (ended_early) {
        std::printf("the program ended early (status %d)\n", p.exitCode());
        return 1;
    }
    const long long stored_after = bench::scalar(db_path.toStdString(), "SELECT COUNT(*) FROM lottery_data");
    std::printf("draws stored by the program      %lld (of %lld missing)\n", stored_after - stored_before,
                static_cast<long long>(o.gap) * kGames);

    auto verdict = [](double v, double target) { return v >= 0 && v < target ? "ok" : "MISSED"; };
    const double caught = caught_up_ms.value_or(-1);
    std::printf("\nhome window shows the newest draw   %8.0f ms (target < %.0f ms) %s\n", home_ms, kHomeTargetMs,
                verdict(home_ms, kHomeTargetMs));
    if (caught_up_ms)
        std::printf("every condition caught up           %8.0f ms (target < %.0f ms) %s\n", caught, kCaughtUpTargetMs,
                    verdict(caught, kCaughtUpTargetMs));
    else
        std::printf(
            "every condition caught up           not within %d s, %lld of %lld behind (target < %.0f ms) MISSED\n",
            o.timeout_s, still_behind, conditions, kCaughtUpTargetMs);
    std::printf("longest event-loop stall meanwhile  %8.1f ms (target < %.0f ms) %s\n", stall_ms, kStallTargetMs,
                verdict(stall_ms, kStallTargetMs));
    if (!long_stalls.isEmpty()) {
        std::printf("stalls over the target (ended at ms after the launch, length ms):");
        for (const QByteArray& line : long_stalls) std::printf("  %s", line.constData());
        std::printf("\n");
    }
    const bool ok = home_ms >= 0 && home_ms < kHomeTargetMs && caught_up_ms && caught < kCaughtUpTargetMs &&
                    stall_ms >= 0 && stall_ms < kStallTargetMs;
    if (!ok) std::printf("a target was missed\n");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.child_program_dir) return child(argc, argv, o);
    QCoreApplication app(argc, argv);
    LoggerManager::instance().remove_handler("stderr");
    try {
        return run(o, QCoreApplication::applicationFilePath());
    } catch (const std::exception& e) {
        std::cerr << "startup_bench: " << e.what() << "\n";
        return 2;
    }
}
