// The user interface's two time limits:
//  1. start-up to a visible home window with 1,500,000 stored draws (limit 1 s);
//  2. a chart of 10,000 points redrawn without stalling the event loop for more
//     than 50 ms.
//
//   build-release/bench/ui_bench [--draws N] [--db PATH] [--runs R] [--points P]
//
// Start-up: the draws are written once into a database under a temporary folder
// (or --db names an existing one). Each run is a fresh process that goes through
// the program's main routine (configuration, logging, the service container, the
// tray application manager) and reports when the home window is exposed on
// screen and when it shows the newest draw. The draw-data API address points at
// a closed local port, so the first load's sync fails at once and the window
// reads the newest stored draw. Run it under a display (xvfb-run -a) or offscreen.
//
// Chart: a line chart and a bar chart of P points each are given their data and
// repainted synchronously on a shown window; the longest of R redraws is the
// longest time the event loop is held.

#include "bench/bench_support.h"
#include "src/core/app_identity.h"
#include "src/core/logger_manager.h"
#include "src/entry/simple_main.h"
#include "src/infrastructure/database/async_db.h"
#include "src/presentation/ui/components/charts/bar_chart.h"
#include "src/presentation/ui/components/charts/line_chart.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/xml/simple_home_ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "ui_bench: " << why << "\n";
    std::exit(2);
}

using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Options {
    long long draws = 1'500'000;
    std::optional<QString> db;
    int runs = 5;
    int points = 10'000;
    std::optional<QString> child_program_dir;  // internal: one start-up run
};

Options parse(int argc, char** argv) {
    bench::ArgReader args("ui_bench", "usage: ui_bench [--draws N] [--db PATH] [--runs R] [--points P]", argc, argv);
    Options o;
    while (args.next()) {
        if (args.is("--draws"))
            o.draws = args.number();
        else if (args.is("--db"))
            o.db = QString::fromStdString(args.text());
        else if (args.is("--runs"))
            o.runs = args.integer();
        else if (args.is("--points"))
            o.points = args.integer();
        else if (args.is("--child"))
            o.child_program_dir = QString::fromStdString(args.text());
        else
            args.unknown();
    }
    if (o.draws <= 0 || o.runs < 1 || o.points < 1) args.fail("counts must be positive");
    return o;
}

// One game with `count` minute draws, written in one statement.
void write_draws(const QString& path, long long count) {
    QCoreApplication* app = QCoreApplication::instance();
    Q_UNUSED(app);
    AsyncDB db(path);
    bool done = false;
    std::exception_ptr error;
    const std::string sql =
        "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i + 1 < :count) "
        "INSERT INTO lottery_data (game_code, period, numbers, open_time) "
        "SELECT 'Ethereum1', strftime('%Y%m%d', '2023-01-01', '+' || (i / 1440) || ' days') || "
        "printf('%04d', i % 1440 + 1), "
        "printf('%d,%d,%d,%d,%d', abs(random()) % 10, abs(random()) % 10, abs(random()) % 10, "
        "abs(random()) % 10, abs(random()) % 10), "
        "strftime('%Y-%m-%d %H:%M:%S', '2023-01-01', '+' || i || ' minutes') FROM seq";
    NamedParams params;
    params.set("count", DbValue(static_cast<qint64>(count)));
    auto work = [&]() -> async_core::Task<> {
        try {
            co_await db.connect();
            co_await db.init_tables();
            const DbParams bound(params);
            co_await db.execute(sql, bound);
            co_await db.close();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto task = work();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (error) std::rethrow_exception(error);
}

// ---- one start-up, in its own process ----

int child(int argc, char** argv, const QString& program_dir) {
    QApplication app(argc, argv);
    configure_qt_application_metadata(app);
    QApplication::setQuitOnLastWindowClosed(false);
    std::optional<double> visible_ms, draw_ms;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* home = qobject_cast<SimpleHomeView*>(w);
            if (!home) continue;
            if (!visible_ms && home->isVisible() && home->windowHandle() && home->windowHandle()->isExposed())
                visible_ms = ms_since(kProcessStart);
            // A stored period (eight date digits and a sequence), not the form's sample "2025001".
            const QString shown = home->ui->num7->text();
            bool digits = false;
            shown.toLongLong(&digits);
            if (visible_ms && !draw_ms && digits && shown.size() > 8) {
                draw_ms = ms_since(kProcessStart);
                std::raise(SIGTERM);  // the main routine shuts down in order
            }
        }
    });
    probe.start();
    QTimer::singleShot(20000, [] { std::raise(SIGTERM); });
    bool finished = false;
    auto main_task = async_core::create_task([&app, program_dir]() { return app_main(app, program_dir); }, "main");
    main_task.add_done_callback([&] { finished = true; });
    while (!finished) QApplication::processEvents(QEventLoop::AllEvents, 5);
    // The console carries the program's log: the figures go to a file of their own.
    QFile out(QDir(program_dir).filePath(QStringLiteral("startup.txt")));
    if (!out.open(QIODevice::WriteOnly)) return 1;
    out.write(QByteArray::number(visible_ms.value_or(-1)) + ' ' + QByteArray::number(draw_ms.value_or(-1)));
    return 0;
}

int startup(const Options& o, const QString& self) {
    QTemporaryDir temp;
    if (!temp.isValid()) fail("cannot create a temporary folder");
    QString db = o.db.value_or(temp.filePath(QStringLiteral("lottery.db")));
    if (!o.db) {
        std::cout << "writing " << o.draws << " draws ..." << std::flush;
        const auto t = Clock::now();
        write_draws(db, o.draws);
        std::cout << " " << ms_since(t) / 1000.0 << " s\n";
    }
    const QString program = temp.filePath(QStringLiteral("program"));
    QDir().mkpath(program + QStringLiteral("/config"));
    QFile config(program + QStringLiteral("/config/config.yaml"));
    if (!config.open(QIODevice::WriteOnly)) fail("cannot write the configuration");
    config.write(("logging: {level: WARNING}\n"
                  "database: {path: \"" +
                  db.toStdString() +
                  "\"}\n"
                  "api: {base_url: \"http://127.0.0.1:9\", timeout: 2, max_retries: 1}\n"
                  "games:\n  Ethereum1: {name: 以太坊分分彩}\n")
                     .c_str());
    config.close();

    std::vector<double> visible, drawn;
    for (int r = 0; r < o.runs; ++r) {
        QProcess p;
        p.setWorkingDirectory(program);
        p.start(self, {QStringLiteral("--child"), program});
        if (!p.waitForFinished(60000)) fail("a start-up run did not finish");
        QFile result(QDir(program).filePath(QStringLiteral("startup.txt")));
        result.open(QIODevice::ReadOnly);
        const QStringList parts = QString::fromLocal8Bit(result.readAll()).trimmed().split(' ');
        result.remove();
        if (parts.size() != 2 || parts[0].toDouble() < 0 || parts[1].toDouble() < 0) {
            std::cerr << "run " << r + 1 << " failed: " << p.readAllStandardError().toStdString() << "\n";
            return 1;
        }
        visible.push_back(parts[0].toDouble());
        drawn.push_back(parts[1].toDouble());
        std::printf("run %d: home window visible after %.0f ms, newest draw shown after %.0f ms\n", r + 1,
                    visible.back(), drawn.back());
    }
    std::sort(visible.begin(), visible.end());
    std::sort(drawn.begin(), drawn.end());
    const double median_visible = visible[visible.size() / 2];
    std::printf(
        "start-up with %lld stored draws: visible %.0f ms (median; worst %.0f), newest draw %.0f ms "
        "(median) -> %s (limit 1000 ms)\n",
        o.db ? -1LL : o.draws, median_visible, visible.back(), drawn[drawn.size() / 2],
        visible.back() < 1000 ? "ok" : "TOO SLOW");
    return visible.back() < 1000 ? 0 : 1;
}

// ---- chart redraws ----

int charts(const Options& o) {
    applyFluentStyleSheet(*qApp);
    QVariantList x, y, categories, values;
    for (int i = 0; i < o.points; ++i) {
        x << i;
        y << (i * 7919 % 97) + (i % 13);
        categories << QString::number(i);
        values << (i * 31 % 50);
    }
    const QVariantMap line_data{{"series", QVariantList{QVariantMap{{"name", "遗漏"}, {"x", x}, {"y", y}}}}};
    const QVariantMap bar_data{{"categories", categories}, {"values", values}};

    int failures = 0;
    auto measure = [&](const char* name, QWidget& chart, auto&& redraw) {
        chart.resize(900, 500);
        chart.show();
        QApplication::processEvents();
        std::vector<double> times;
        for (int r = 0; r < std::max(5, o.runs); ++r) {
            const auto t = Clock::now();
            redraw();
            const double data_ms = ms_since(t);
            chart.repaint();
            times.push_back(ms_since(t));
            if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE")) std::printf("  (data %.1f ms)", data_ms);
            QApplication::processEvents();
            if (qEnvironmentVariableIsSet("VK_BENCH_VERBOSE"))
                std::printf("  %s redraw %d: %.1f ms\n", name, r + 1, times.back());
        }
        std::sort(times.begin(), times.end());
        const bool ok = times.back() <= 50.0;
        failures += ok ? 0 : 1;
        std::printf("%s of %d points: update and repaint %.1f ms (median), %.1f ms (longest) -> %s (limit 50 ms)\n",
                    name, o.points, times[times.size() / 2], times.back(), ok ? "ok" : "TOO SLOW");
    };
    LineChart line;
    measure("line chart", line, [&] { line.update_data(line_data); });
    BarChart bar;
    measure("bar chart", bar, [&] { bar.update_data(bar_data); });
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.child_program_dir) return child(argc, argv, *o.child_program_dir);
    QApplication app(argc, argv);
    // Only the figures on the console.
    LoggerManager::instance().remove_handler("stderr");
    const QString self = QCoreApplication::applicationFilePath();
    const int a = startup(o, self);
    const int b = charts(o);
    return a == 0 && b == 0 ? 0 : 1;
}
