// The history verification page over a large history, as the user drives it:
// how long the GUI event loop stalls during a verification run over every
// stored draw, while any page of its results is shown (first, middle, last),
// and during the export of all results.
//
//   build-release/bench/history_verify_bench [--draws N] [--bets B] [--page-size S] [--repeat R]
//
// --draws N (500000 by default) minute draws of one game are written into a
// temporary database; the page verifies B random three-digit bets (100) on
// "后三" over all of them. A 1 ms timer measures the longest gap between two
// turns of the event loop during the run. Each page is shown R times (20) with
// the run's row index and, for comparison, without it (reading from the top).

#include "bench/bench_support.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/config_value.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/position_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"
#include "tests/views/history_verify_access.h"

#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Every value has to be positive; parse() rejects the rest.
struct Options {
    int draws = 500000;
    int bets = 100;
    int page_size = 50;
    int repeat = 20;
};

Options parse(int argc, char** argv) {
    bench::ArgReader args("history_verify_bench",
                          "usage: history_verify_bench [--draws N] [--bets B] [--page-size S] [--repeat R]", argc,
                          argv);
    Options o;
    while (args.next()) {
        // Maps the option's name to the field it sets, with null for an unknown name. unknown()
        // must not return, because the next statement writes through the pointer.
        int* target = args.is("--draws")       ? &o.draws
                      : args.is("--bets")      ? &o.bets
                      : args.is("--page-size") ? &o.page_size
                      : args.is("--repeat")    ? &o.repeat
                                               : nullptr;
        if (!target) args.unknown();
        *target = args.integer();
        // Zero is refused as well: with no repeats, time_ms would have no sample to take a median
        // from.
        if (*target <= 0) args.fail("not a positive number after " + args.name());
    }
    return o;
}

// Runs the event loop until the task has finished; waitFor would swallow its failure, so it is caught inside.
template <class T>
async_core::Task<bool> settle(async_core::Task<T> task, std::exception_ptr& error) {
    // `error` refers to a local of wait(), which stays valid because wait() blocks until this
    // coroutine has finished.
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();  // rethrown by wait() once the loop is left
    }
    co_return true;
}

// Blocks on a task, discards its value and passes its exception on to the caller, so that a failed
// setup step ends the run.
template <class T>
void wait(async_core::Task<T> task) {
    std::exception_ptr error;
    QCoro::waitFor(settle(std::move(task), error));
    if (error) std::rethrow_exception(error);
}

struct Timing {
    // Both in milliseconds.
    double median = 0, max = 0;
};

// Calls `fn` the given number of times, which must be at least 1. After sorting, 20 samples give
// the eleventh smallest as the median and the last one as the maximum.
Timing time_ms(int repeat, const std::function<void()>& fn) {
    std::vector<double> ms;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        // What follows the change on the same turn (the columns fitted, the page painted) stalls too.
        QCoreApplication::processEvents();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// Fills the database, wires the services, drives the page through its own controls, then shuts
// down in reverse. A failure on the way is thrown and reported by main.
int run(const Options& o) {
    QTemporaryDir work;
    if (!work.isValid()) throw std::runtime_error("cannot create a temporary folder");
    QDir::setCurrent(work.path());  // data/user_settings.json of the bench's own

    auto db = std::make_shared<AsyncDB>(work.filePath(QStringLiteral("bench.db")));
    wait(db->connect());
    wait(db->init_tables());
    QElapsedTimer clock;
    clock.start();
    // The recursion counts from 0 to count - 1, one minute per draw. A period is the date plus the
    // minute of the day counted from 1, so draw 1441 gets 202001020002 and opens at 2020-01-02
    // 00:01:00. The digits come from SQLite's random(), so they differ from one run to the next.
    wait(db->execute(
        "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i + 1 < :count) "
        "INSERT INTO lottery_data (game_code, period, numbers, open_time) "
        "SELECT 'TRON1', strftime('%Y%m%d', '2020-01-01', '+' || (i / 1440) || ' days') || printf('%04d', i % 1440 + "
        "1), "
        "printf('%d,%d,%d,%d,%d', abs(random()) % 10, abs(random()) % 10, abs(random()) % 10, abs(random()) % 10, "
        "abs(random()) % 10), strftime('%Y-%m-%d %H:%M:%S', '2020-01-01', '+' || i || ' minutes') FROM seq",
        NamedParams{{"count", o.draws}}));
    std::printf("stored %d draws in %.2f s\n", o.draws, clock.nsecsElapsed() / 1e9);

    auto coordinator = std::make_shared<AsyncCoordinator>(4);
    auto lottery_repository = std::make_shared<LotteryRepository>(db);
    // The hub gets neither a cache nor an API adapter, which leaves the database as the source of
    // its draws.
    auto lottery_hub = std::make_shared<LotteryDataHub>(lottery_repository, nullptr, nullptr);
    auto positions = std::make_shared<PositionService>(std::make_shared<PositionRepository>(db));
    wait(positions->initialize());
    // Filled completely before the page is built from it. The game named in the configuration is
    // TRON1, the code under which the draws were stored.
    DIContainer container;
    container.register_instance("async_coordinator", coordinator);
    container.register_instance("lottery_hub", lottery_hub);
    container.register_instance("position_service", positions);
    container.register_instance("stats_repository", std::make_shared<StatsRepository>(db));
    container.register_instance(
        "game_data_service",
        std::make_shared<GameDataService>(
            lottery_hub, std::make_shared<const ConfigValue>(parse_yaml("games:\n  TRON1: {name: 波场分分彩}\n"))));

    double run_seconds = 0, run_max_stall = 0, run_p99_stall = 0;
    size_t run_turns = 0;
    {
        // The page lives in a block of its own, so it is destroyed before the coordinator and the
        // database it works with are shut down.
        HistoryVerifyWidget page(container);
        page.resize(1400, 1000);
        page.show();
        HistoryVerifyWidgetTestAccess inside = in(page);
        // valid() is asked before done() because the task may not have been started yet. The
        // controls are set only after this load has finished.
        bench::spin_until([&] { return inside.load_task().valid() && inside.load_task().done(); });

        // The fixed seed gives the same bets in every run. Repeats among them are possible, since
        // nothing filters them out.
        std::mt19937 rng(7);
        QStringList bets;
        // Padding keeps each bet three digits long: 7 becomes 007.
        for (int i = 0; i < o.bets; ++i) bets << QStringLiteral("%1").arg(rng() % 1000, 3, 10, QLatin1Char('0'));
        page.findChild<QComboBox*>(QStringLiteral("ComboBoxPosition"))->setCurrentText(QStringLiteral("后三"));
        // Asks for the longest range instead of a number of draws; the check after the run makes
        // sure that it really covered all stored draws.
        page.findChild<QComboBox*>(QStringLiteral("EditableComboBoxNumber"))->setEditText(QStringLiteral("最大期数"));
        page.findChild<QComboBox*>(QStringLiteral("EditableComboBoxNum2"))->setEditText(QString::number(o.page_size));
        page.findChild<QTextEdit*>(QStringLiteral("TextEdit"))->setPlainText(bets.join(u' '));

        {
            // Started just before the click and read inside this block, so neither the loading of
            // the page nor the page changes further down count towards the run's stalls.
            bench::StallMeter meter(/*keep_gaps=*/true);
            clock.restart();
            page.findChild<QPushButton*>(QStringLiteral("verifyBtn"))->click();
            // Only starts of the click are synchronous; the loop keeps turning here until the
            // verification task is done, which is what lets the gaps between turns be measured.
            bench::spin_until([&] { return inside.verify_task().valid() && inside.verify_task().done(); });
            run_seconds = clock.nsecsElapsed() / 1e9;
            run_max_stall = meter.longest_ms();
            run_p99_stall = meter.percentile_ms(0.99);
            run_turns = meter.ticks();
        }
        // The rates and page timings below divide by or rely on the full number of draws, so a
        // shorter run must not be reported.
        if (inside.current_total_count != o.draws) throw std::runtime_error("the run did not verify every draw");
        std::printf("verification of %d draws, %d bets: %.2f s (%.0f draws/s)\n", o.draws, o.bets, run_seconds,
                    o.draws / run_seconds);
        std::printf("  event loop during the run: %zu turns, longest stall %.1f ms, 99th percentile %.1f ms\n",
                    run_turns, run_max_stall, run_p99_stall);
        std::printf("  results file %.1f MB\n", QFileInfo(inside.current_results_file).size() / 1048576.0);

        // Returns an action that jumps to the first, middle or last page and redraws the table; of
        // 10000 pages the middle one is 5000. `which` is captured by value because the returned
        // lambda outlives this call.
        const auto show = [&](int which) {
            return [&inside, which] {
                inside.current_page = which == 0 ? 1 : which == 1 ? inside.total_pages / 2 : inside.total_pages;
                inside._update_table();
            };
        };
        {
            // Reads the rows without putting them into the table, which separates the cost of the
            // file from that of the display.
            inside.current_page = inside.total_pages;
            const Timing read = time_ms(o.repeat, [&] { (void)inside._get_current_page_results(); });
            std::printf("  reading the last page alone: %.2f ms median\n", read.median);
        }
        const char* names[] = {"first", "middle", "last"};
        for (int which = 0; which < 3; ++which) {
            const Timing indexed = time_ms(o.repeat, show(which));
            // The index is set aside, removed for the slow measurement and put back afterwards;
            // otherwise the next round's indexed timing would run without it.
            const auto index = inside.current_results_index_;
            inside.current_results_index_.reset();
            // Capped at 5 repeats, so the default of 20 becomes 5: without the index a late page
            // means reading through the results before it.
            const Timing from_top = time_ms(std::min(o.repeat, 5), show(which));
            inside.current_results_index_ = index;
            std::printf(
                "  show the %-6s page (%d rows of %d pages): %.2f ms median, %.2f ms max; from the top "
                "without the index %.1f ms\n",
                names[which], o.page_size, inside.total_pages, indexed.median, indexed.max, from_top.median);
        }

        const QString target = work.filePath(QStringLiteral("export.csv"));
        // Replaces the question for a file name with a fixed answer, since a dialog would wait for
        // a user who is not there.
        HistoryVerifyWidgetTestAccess::ask_save_path() = [target](QWidget*, const QString&, const QString&,
                                                                  const QString&) { return target; };
        clock.restart();
        page.findChild<QPushButton*>(QStringLiteral("exportBtn"))->click();
        // The click only starts the export: the file is written on a worker thread.
        bench::spin_until([&] { return inside.export_task().valid() && inside.export_task().done(); });
        const double export_seconds = clock.nsecsElapsed() / 1e9;
        std::printf("  export of %d rows: %.2f s (%.0f rows/s), %.1f MB\n", o.draws, export_seconds,
                    o.draws / export_seconds, QFileInfo(target).size() / 1048576.0);
    }
    // The peak belongs to the whole process, so filling the database and building the page are
    // part of it.
    std::printf("peak resident memory %.1f MB\n", bench::peak_rss_mb());

    // The coordinator is stopped before the database is closed, so that no work of its own still
    // needs the connection.
    wait(coordinator->shutdown());
    wait(db->close());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads the platform when the application object is created, so this has to come first. A
    // platform chosen by the caller is kept; unset or empty means offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Parsed after the application object, which removes Qt's own options from argc and argv;
    // otherwise they would be rejected as unknown.
    const Options options = parse(argc, argv);
    // The engine's log stays off the terminal unless VK_BENCH_LOG is set to something.
    if (qEnvironmentVariableIsEmpty("VK_BENCH_LOG")) LoggerManager::instance().remove_handler("stderr");
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "history_verify_bench: " << e.what() << "\n";
    }
    return 1;
}
