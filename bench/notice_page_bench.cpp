// The monitoring page over 10,000 omission conditions: how long each step
// takes (first load with monitoring start, page turns, a bigger page, sorting,
// the search and game filters, a burst of live draw announcements with the
// monitor's batch end) and the longest stall of the GUI event loop meanwhile,
// taken by a 1 ms precise timer while the page is shown (offscreen).
//
//   build-release/bench/notice_page_bench [--conditions 10000] [--bursts 60]
//
// Exits 1 when a step stalls the event loop for 50 ms or more.

#include "bench/bench_support.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/application/notification/notification_service.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/application/position/position_service.h"
#include "src/core/game_name_mapper.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/omission_condition_repository.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/position_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/text_inputs.h"
#include "src/presentation/ui/views/notice_view/notice_view.h"
#include "src/presentation/ui/views/notice_view/notice_view_form.h"
#include "tests/notice_view/notice_access.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Compared with >=, so a stall of exactly 50.0 ms already fails. It limits the stall of a step,
// not the time the step takes.
constexpr double kStallLimitMs = 50.0;
// Used twice: written to the settings file for the name mapper and parsed into the container's
// configuration. The codes must match those in the INSERT below, and the game filter step selects
// one of these names by its exact text.
const char* kGames =
    "games:\n"
    "  Ethereum1: {name: 以太坊分分彩}\n"
    "  TRON1: {name: 波场分分彩}\n"
    "  Binance1: {name: 币安分分彩}\n"
    "  BSC1: {name: 币安智能链分分彩}\n";

// The result of one measured step. `done_ms` runs from the action to the repaint after the page
// has settled, `stall_ms` is the longest gap in the heartbeat during it, and `pager` keeps the
// page labels so the printed table shows where the step left the list.
struct Step {
    std::string name;
    double done_ms = 0;
    double stall_ms = 0;
    QString pager;
};

// No task running and no debounced list read waiting.
bool settled(NoticeWidget& page) {
    // The timers count as well as the tasks: after typing or a change of game the read may still
    // be waiting on its delay, with no task running yet, and the step would otherwise end before
    // its real work began.
    return page.running_tasks() == 0 && !in(&page)._filter_debounce_timer->isActive() &&
           !in(&page)._game_switch_debounce_timer->isActive();
}

}  // namespace

// Fills a temporary database, builds the services and the page on it, then runs the steps in
// sequence on that one page. Each step starts from the state the one before it left, so moving one
// changes what the later ones measure.
int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::quiet_logs();
    applyFluentStyleSheet(app);
    const int conditions = bench::arg_int(argc, argv, "--conditions", 10000);
    const int bursts = bench::arg_int(argc, argv, "--bursts", 60);

    // The page's settings file and the game names live in the working folder.
    QTemporaryDir dir;
    // The configuration path below is relative, so the folder must be switched before the file is
    // written and the names are reloaded.
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("config"));
    QFile config(QStringLiteral("config/config.yaml"));
    config.open(QIODevice::WriteOnly);
    config.write(kGames);
    config.close();
    // Comes after close(), so the buffered text is on disk when the names are read.
    GameNameMapper::instance().reload();

    auto db = std::make_shared<AsyncDB>(dir.filePath("bench.db"));
    // main is not a coroutine, so waitFor runs an event loop until each task ends. The connection
    // must be open before the tables are created, and the tables must exist before the repository
    // and the INSERT use them.
    QCoro::waitFor(db->connect());
    QCoro::waitFor(db->init_tables());
    auto condition_repository = std::make_shared<OmissionConditionRepository>(db);
    QCoro::waitFor(condition_repository->initialize());
    // Example for the INSERT, i = 7: 7 % 4 = 3 gives BSC1, 7 / 4 % 5 = 1 gives the second
    // position, the current omission is 49 and the maximum 107. Game and position repeat every 20
    // rows, so 10,000 conditions make 500 of each pair and 2,500 a game. The current figure is at
    // most 96 and the maximum at least 100. The sequence emits its first row before testing the
    // limit, so a count of 0 still stores one condition.
    QElapsedTimer fill;
    fill.start();
    // Conditions spread over four games and the five single positions, with varied figures.
    QCoro::waitFor(db->execute(
        "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i + 1 < ?) "
        "INSERT INTO omission_conditions (game_code, position, pattern_type, pattern_value, omission_type, "
        "is_preset, is_active, current_omission, max_omission, created_at, updated_at) "
        "SELECT CASE i % 4 WHEN 0 THEN 'Ethereum1' WHEN 1 THEN 'TRON1' WHEN 2 THEN 'Binance1' ELSE 'BSC1' END, "
        "CASE i / 4 % 5 WHEN 0 THEN '万位' WHEN 1 THEN '千位' WHEN 2 THEN '百位' WHEN 3 THEN '十位' ELSE '个位' END, "
        "'号码', CAST(i AS TEXT), 'custom', 0, 1, i * 7 % 97, 100 + i % 50, "
        "datetime('2025-01-01', '+' || i || ' seconds'), datetime('2025-01-01', '+' || i || ' seconds') FROM seq",
        {conditions}));
    std::printf("stored %d conditions in %.1f s\n", conditions, static_cast<double>(fill.elapsed()) / 1000.0);

    auto coordinator = std::make_shared<AsyncCoordinator>(2);
    coordinator->start();
    auto lottery_hub = std::make_shared<LotteryDataHub>(std::make_shared<LotteryRepository>(db),
                                                        std::make_shared<CacheManager>(), nullptr);
    auto pattern_hub = std::make_shared<PatternDataHub>(std::make_shared<PatternRepository>(db), lottery_hub,
                                                        coordinator, nullptr, false);
    // With subscribe_signals off the monitor does not listen to the bus itself, so the live steps
    // below emit both the draws and the batch end by hand.
    auto monitor = std::make_shared<OmissionMonitorService>(
        pattern_hub, condition_repository, 300,
        OmissionMonitorOptions{.lottery_hub = lottery_hub,
                               .stats_repository = std::make_shared<StatsRepository>(db),
                               .subscribe_signals = false});
    auto positions = std::make_shared<PositionService>(std::make_shared<PositionRepository>(db));
    QCoro::waitFor(positions->initialize());
    // The history goes into the temporary folder, which is removed with its contents when `dir` is
    // destroyed.
    auto notification = std::make_shared<NotificationService>(NotificationService::Options{
        .history_storage_path = dir.filePath("data/notification_history.json"), .connect_signal = false});

    // The page receives nothing but this container, so every service is registered before the page
    // is built. The configuration is set first because the game data service is created from it.
    DIContainer container;
    container.set_config(parse_yaml(kGames));
    container.register_instance("omission_monitor_service", monitor);
    container.register_instance("notification_service", notification);
    container.register_instance("lottery_hub", lottery_hub);
    container.register_instance("position_service", positions);
    container.register_instance("game_data_service",
                                std::make_shared<GameDataService>(lottery_hub, container.config()));

    bench::StallMeter heartbeat;
    std::vector<Step> steps;
    // Declared ahead of `measure`, which captures it by reference and dereferences it on each
    // call: no step may run before the page is created below.
    std::unique_ptr<NoticeWidget> page;
    // Runs `action`, then processes events until the page has settled and `done`, if given, holds.
    // There is no time limit, so `done` must be a condition the step is sure to reach.
    auto measure = [&](const std::string& name, const std::function<void()>& action,
                       const std::function<bool()>& done = nullptr) {
        // Clears the longest gap, so a stall in an earlier step is not charged to this one.
        heartbeat.reset();
        QElapsedTimer clock;
        clock.start();
        action();
        while (!settled(*page) || (done && !done())) app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        app.processEvents();  // the repaint of the new rows counts as well
        steps.push_back({name, static_cast<double>(clock.nsecsElapsed()) / 1e6, heartbeat.longest_ms(),
                         in(page.get())._page_info_label->text() + QStringLiteral(", ") +
                             in(page.get())._total_count_label->text()});
    };

    // Built and shown first (its own step: no database work runs on the GUI thread there), then the
    // first load reads the list, the figures and the active count and switches monitoring on.
    QElapsedTimer built;
    // Construction and first paint are timed apart from `measure`, because its loop needs an
    // existing page. These times are printed only; they are not added to `steps`, so the limit
    // does not apply to them.
    built.start();
    heartbeat.reset();
    page = std::make_unique<NoticeWidget>(container);
    page->resize(1280, 820);
    const double construct_ms = static_cast<double>(built.nsecsElapsed()) / 1e6;
    page->show();
    app.processEvents();
    const double shown_ms = static_cast<double>(built.nsecsElapsed()) / 1e6;
    std::printf("page constructed in %.1f ms, first shown and painted at %.1f ms\n", construct_ms, shown_ms);
    // The action is empty because showing the page has already set the load going. The extra
    // condition is needed since a page between two tasks could look settled before monitoring is
    // on.
    measure(
        "first load (list, monitoring on)", [] {}, [&] { return in(page.get())._is_monitoring; });
    measure("next page", [&] { in(page.get())._on_next_page(); });
    measure("last page", [&] { in(page.get())._on_last_page(); });
    // Nothing sets the size back, so every later step works with pages of 200 rows.
    measure("200 a page", [&] { in(page.get())._page_size_combo->setCurrentText(QStringLiteral("200")); });
    // Emits the header's signal directly in place of a mouse click. The numbers 6, 7 and, further
    // down, 10 are column indexes and must follow the table's layout if columns are added or
    // moved.
    measure("sort by current omission",
            [&] { Q_EMIT in(page.get()).ui->TableWidget->horizontalHeader()->sectionClicked(6); });
    measure("sort by max omission",
            [&] { Q_EMIT in(page.get()).ui->TableWidget->horizontalHeader()->sectionClicked(7); });
    // No events are processed between the three texts, so the debounce timer cannot fire among
    // them, as with fast typing. The last text is the pattern type stored in every condition.
    measure("search text typed", [&] {
        for (const QString& t : {QStringLiteral("万"), QStringLiteral("万位"), QStringLiteral("号码")})
            in(page.get()).ui->searchLineEdit->setText(t);
    });
    // The search has to be gone before the game filter is measured, or the two would be combined.
    measure("search cleared", [&] { in(page.get()).ui->searchLineEdit->clear(); });
    measure("game filter", [&] { in(page.get()).ui->gameTypeComboBox->setCurrentText(QStringLiteral("波场分分彩")); });
    // Lifts the filter before the live steps, whose draws are spread over all four games.
    measure("all games again",
            [&] { in(page.get()).ui->gameTypeComboBox->setCurrentText(QStringLiteral("全部彩种")); });
    measure("live draw burst + batch end", [&] {
        const QStringList games{QStringLiteral("Ethereum1"), QStringLiteral("TRON1"), QStringLiteral("Binance1"),
                                QStringLiteral("BSC1")};
        // The draws rotate through the games, so 60 of them make 15 a game. For i = 23 the numbers
        // are 3,2,3,4,5 and the open time is 10:23. They are only announced on the bus; nothing
        // here stores them.
        for (int i = 0; i < bursts; ++i) {
            const QString game = games[i % games.size()];
            const LotteryData draw{game,
                                   QStringLiteral("20250105%04d").arg(i + 1),
                                   QStringLiteral("%1,%2,%3,%4,%5").arg(i % 10).arg(i / 10 % 10).arg(3).arg(4).arg(5),
                                   QStringLiteral("2025-01-05 10:%1:00").arg(i % 60, 2, 10, QChar('0')),
                                   std::nullopt,
                                   std::nullopt};
            Q_EMIT signalBus().lottery_data_updated(game, QList<LotteryData>{draw});
            // Lets the page react to each announcement before the next one, as it would with draws
            // arriving singly.
            app.processEvents();
        }
        for (const QString& game : games) Q_EMIT signalBus().pattern_batch_completed(game);
    });
    // The draw follows the sort click without any event processing between them, so the page gets
    // it before the event loop has run again. Its open time, 23:59, is later than any in the
    // burst.
    measure("live draw, sorted by open time", [&] {
        Q_EMIT in(page.get()).ui->TableWidget->horizontalHeader()->sectionClicked(10);
        const LotteryData draw{QStringLiteral("TRON1"),
                               QStringLiteral("202501059999"),
                               QStringLiteral("1,2,3,4,5"),
                               QStringLiteral("2025-01-05 23:59:00"),
                               std::nullopt,
                               std::nullopt};
        Q_EMIT signalBus().lottery_data_updated(QStringLiteral("TRON1"), QList<LotteryData>{draw});
    });

    std::printf("monitoring page, %d conditions, offscreen\n", conditions);
    std::printf("  %-34s %10s %12s  %s\n", "step", "done (ms)", "stall (ms)", "pager");
    bool ok = true;
    // Every step is printed before the verdict, so one slow step does not hide the figures of the
    // rest.
    for (const Step& s : steps) {
        std::printf("  %-34s %10.1f %12.1f  %s\n", s.name.c_str(), s.done_ms, s.stall_ms, qPrintable(s.pager));
        if (s.stall_ms >= kStallLimitMs) ok = false;
    }
    if (!ok) std::printf("FAIL: a step stalled the event loop for %.0f ms or more\n", kStallLimitMs);

    // The page goes first, while the services it uses are still running. The database closes last,
    // after the services whose repositories work through it have shut down.
    page.reset();
    QCoro::waitFor(monitor->shutdown());
    QCoro::waitFor(notification->shutdown());
    QCoro::waitFor(coordinator->shutdown());
    QCoro::waitFor(db->close());
    LoggerManager::instance().flush();
    return ok ? 0 : 1;
}
