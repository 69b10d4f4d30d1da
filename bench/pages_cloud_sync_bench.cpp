// The dashboard and the pattern analysis page, shown and in use, first on
// their own and then while the dashboard's cloud sync downloads N records
// (200,000 by default) of one game from the loopback export service (on its
// own thread, pauses zero, every tenth period stored already). The user's
// actions come every 300 ms, in turn: the pattern page analyses, refreshes
// its review and analysis, changes its range; the dashboard refreshes its
// omission table, then its current draw. A 1 ms precise timer measures the
// longest stall of the GUI event loop; every event the GUI thread dispatches
// is timed, so the slowest widget event and the slowest posted call (a
// coroutine step of a page or a service) are named too.
//
//   xvfb-run -a build-release/bench/pages_cloud_sync_bench [--records 200000] [--segment-size 5000] [--seconds 6]
//
// Checks: every record stored exactly once, the sync reported as done on the
// page, and the longest stall of both phases below 50 ms (exit status 1
// otherwise). Runs offscreen too (QT_QPA_PLATFORM=offscreen).

#include "bench/bench_support.h"
#include "bench/cloud_export_thread.h"
#include "src/application/cloud_sync/cloud_game_sync_adapter.h"
#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/application/dashboard/dashboard_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/application/pattern_analysis/pattern_analysis_service.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/fluent.h"
#include "src/presentation/ui/views/page_tasks.h"
#include "src/presentation/ui/views/pattern_view/pattern_view.h"
#include "tests/dashboard_view/dashboard_access.h"
#include "tests/pattern_view/pattern_view_access.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const QString kGame = QStringLiteral("Ethereum1");
const QByteArray kKey = "benchcloudkey";
constexpr double kStallLimitMs = 50.0;

// Times every event the GUI thread dispatches: the slowest one addressed to a
// widget (painting, layout, input of the pages and the dialog) and the
// slowest posted call (a coroutine of a page or a service resuming).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    struct Slowest {
        qint64 ns = 0;
        QString what;
        void offer(qint64 t, const QString& w) {
            if (t > ns) {
                ns = t;
                what = w;
            }
        }
    };
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0 || !timing || QThread::currentThread() != thread()) {
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        QElapsedTimer t;
        t.start();
        const QEvent::Type type = event->type();
        const bool widget = receiver->isWidgetType();
        const QString name = QString::fromLatin1(receiver->metaObject()->className());
        const bool r = QApplication::notify(receiver, event);
        --depth_;
        const qint64 ns = t.nsecsElapsed();
        if (widget)
            widgets.offer(ns, name + " event " + QString::number(type));
        else
            posted.offer(ns, name + " event " + QString::number(type));
        return r;
    }
    void reset() { widgets = posted = Slowest{}; }

    bool timing = false;
    Slowest widgets;
    Slowest posted;

private:
    int depth_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    const qint64 records = std::max(1, bench::arg_int(argc, argv, "--records", 200000));
    const int segment_size = std::max(1, bench::arg_int(argc, argv, "--segment-size", 5000));
    const int use_ms = 1000 * std::max(1, bench::arg_int(argc, argv, "--seconds", 6));
    constexpr int kStoredEvery = 10;

    LoggerManager::instance().remove_handler("stderr");
    LoggerManager::instance().add_callback_handler(
        "bench", LogLevel::ERROR, [](const LogRecord& r) { std::fprintf(stderr, "%s\n", r.message.c_str()); });
    applyFluentStyleSheet(app);

    bench::ExportServiceThread service_thread(kGame, kKey, records, segment_size);
    service_thread.start();
    const quint16 port = service_thread.wait_for_port();
    if (port == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QString base_url = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QTemporaryDir dir;
    const std::string path = dir.filePath("bench.db").toStdString();
    auto db = std::make_shared<AsyncDB>(std::filesystem::path(path));
    QCoro::waitFor(db->connect());
    QCoro::waitFor(db->init_tables());
    QCoro::waitFor(bench::store_every_nth_period(*db, kGame, records, kStoredEvery));

    // The program's services on the bench database; the draw-data API finds
    // no route on the export server, so the pages' draw syncs fail at once.
    auto coordinator = std::make_shared<AsyncCoordinator>(4);
    coordinator->start();
    auto lottery_repo = std::make_shared<LotteryRepository>(db);
    auto api = std::make_shared<APIAdapter>(base_url, 2, 0);
    auto lottery_hub = std::make_shared<LotteryDataHub>(lottery_repo, std::make_shared<CacheManager>(), api);
    auto positions = std::make_shared<PositionService>();
    QCoro::waitFor(positions->initialize());
    auto pattern_hub = std::make_shared<PatternDataHub>(std::make_shared<PatternRepository>(db), lottery_hub,
                                                        coordinator, positions, false);
    CloudSyncSettings settings;
    settings.base_url = base_url;
    settings.api_key = QString::fromLatin1(kKey);
    settings.segment_size = segment_size;
    settings.request_delay = 0;
    settings.retry_pause = 0;
    settings.batch_game_pause = 0;
    auto cloud = std::make_shared<CloudSyncService>(lottery_hub, settings);

    DIContainer container;
    container.set_config(parse_yaml("games:\n  Ethereum1: {name: 以太坊分分彩}\n"));
    container.register_instance("pattern_hub", pattern_hub);
    container.register_instance("cloud_sync_service", cloud);
    container.register_instance("dashboard_service",
                                std::make_shared<DashboardService>(lottery_hub, pattern_hub, lottery_repo,
                                                                   std::make_shared<CloudGameSyncAdapter>(cloud)));
    container.register_instance("pattern_analysis_service",
                                std::make_shared<PatternAnalysisService>(pattern_hub, positions));
    container.register_instance("position_service", positions);
    container.register_instance("game_data_service",
                                std::make_shared<GameDataService>(lottery_hub, container.config()));
    container.register_instance("stats_repository", std::make_shared<StatsRepository>(db));

    auto dashboard = std::make_unique<DashboardView>(container);
    auto pattern = std::make_unique<PatternView>(container);
    dashboard->resize(1100, 760);
    pattern->resize(1180, 860);
    dashboard->show();
    pattern->move(40, 40);
    pattern->show();
    // The first loads of both pages.
    QElapsedTimer settle;
    settle.start();
    bench::spin_until([&] { return settle.elapsed() > 200 && PageTasks::running_total() == 0; });

    // The event loop's heartbeat: the longest gap between two ticks of a 1 ms timer.
    QElapsedTimer clock;
    qint64 last_tick = 0;
    qint64 longest_gap = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
    });
    const auto start_measuring = [&] {
        app.reset();
        app.timing = true;
        longest_gap = 0;
        clock.start();
        last_tick = 0;
        heartbeat.start();
    };

    // The user keeps working on both pages: every 300 ms the next of five actions.
    int step = 0;
    int actions = 0;
    QTimer user;
    user.setInterval(300);
    QObject::connect(&user, &QTimer::timeout, [&] {
        ++actions;
        switch (step++ % 5) {
            case 0:
                in(pattern.get()).analyze_btn->click();
                break;
            case 1:
                in(pattern.get()).refresh_btn->click();
                break;
            case 2:
                in(pattern.get()).time_range_combo->setCurrentIndex((step / 5) % 4);
                break;
            case 3:
                in(dashboard.get())._refresh_omission_stats();
                break;
            case 4:
                in(dashboard.get())._refresh_current_info();
                break;
        }
    });

    // 1. The pages in use, no sync.
    start_measuring();
    user.start();
    bench::spin_until([&] { return clock.elapsed() >= use_ms; });
    user.stop();
    bench::spin_until([&] { return PageTasks::running_total() == 0; });
    heartbeat.stop();
    const double idle_stall_ms = static_cast<double>(longest_gap) / 1e6;
    const TimedApplication::Slowest idle_widgets = app.widgets;
    const TimedApplication::Slowest idle_posted = app.posted;
    const int idle_actions = actions;

    // 2. The cloud sync with the pages in use.
    actions = 0;
    start_measuring();
    user.start();
    in(dashboard.get())._cloud_sync_all_games();
    bench::spin_until(
        [&] { return dashboard->running_tasks() == 0 && in(dashboard.get()).cloud_sync_button->isEnabled(); });
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    user.stop();
    bench::spin_until([&] { return PageTasks::running_total() == 0; });
    heartbeat.stop();
    app.timing = false;
    const double stall_ms = static_cast<double>(longest_gap) / 1e6;

    // The bar the cloud sync left among those of the user's actions.
    QString reported;
    for (InfoBar* bar : dashboard->findChildren<InfoBar*>())
        if (bar->content().startsWith(QStringLiteral("云端同步"))) reported = bar->content();
    const auto* dialog = dashboard->findChild<CloudSyncProgressDialog*>();
    const QString dialog_state = dialog ? in(dialog).stats_label->text() : QStringLiteral("(closed)");

    dashboard.reset();
    pattern.reset();
    QCoro::waitFor(coordinator->shutdown());
    QCoro::waitFor(db->close());
    service_thread.quit();
    service_thread.wait();

    const std::string game_filter = " FROM lottery_data WHERE game_code = 'Ethereum1'";
    const std::int64_t rows = bench::scalar(path, ("SELECT COUNT(*)" + game_filter).c_str());
    const std::int64_t distinct = bench::scalar(path, ("SELECT COUNT(DISTINCT period)" + game_filter).c_str());

    const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
    std::printf("both pages shown and in use (%s), a user action every 300 ms\n",
                qPrintable(QGuiApplication::platformName()));
    std::printf("1. pages only, %.0f s (%d actions)\n", use_ms / 1000.0, idle_actions);
    std::printf("  longest loop stall   %.1f ms\n", idle_stall_ms);
    std::printf("  slowest widget event %.1f ms (%s)\n", ms(idle_widgets.ns), qPrintable(idle_widgets.what));
    std::printf("  slowest posted call  %.1f ms (%s)\n", ms(idle_posted.ns), qPrintable(idle_posted.what));
    std::printf("2. dashboard cloud sync of %lld records in segments of %d (%lld stored before), %.2f s (%d actions)\n",
                static_cast<long long>(records), segment_size, static_cast<long long>(records / kStoredEvery), seconds,
                actions);
    std::printf("  longest loop stall   %.1f ms (limit %.0f ms)\n", stall_ms, kStallLimitMs);
    std::printf("  slowest widget event %.1f ms (%s)\n", ms(app.widgets.ns), qPrintable(app.widgets.what));
    std::printf("  slowest posted call  %.1f ms (%s)\n", ms(app.posted.ns), qPrintable(app.posted.what));
    std::printf("  page message         %s\n", qPrintable(reported));
    std::printf("  dialog               %s\n", qPrintable(dialog_state));
    std::printf("  stored               %lld rows, %lld distinct periods\n", static_cast<long long>(rows),
                static_cast<long long>(distinct));

    bool ok = true;
    if (rows != records || distinct != records) {
        std::printf("FAIL: every record must be stored exactly once\n");
        ok = false;
    }
    if (!reported.startsWith(QStringLiteral("云端同步完成: 成功 1/1"))) {
        std::printf("FAIL: the page did not report a completed sync\n");
        ok = false;
    }
    if (stall_ms >= kStallLimitMs || idle_stall_ms >= kStallLimitMs) {
        std::printf("FAIL: the event loop stalled for %.1f ms\n", std::max(stall_ms, idle_stall_ms));
        ok = false;
    }
    LoggerManager::instance().flush();
    return ok ? 0 : 1;
}
