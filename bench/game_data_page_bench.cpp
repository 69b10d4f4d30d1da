// The draw data page on a game with 1,500,000 stored draws: how long each page
// takes to show (first page, next, last, back, another page size, a reload
// after new draws) and the longest stall of the event loop meanwhile, taken by
// a 1 ms precise timer on the GUI thread while the page is shown (offscreen).
// The draw count is read when it may have changed, not on every page turn.
//
//   build-release/bench/game_data_page_bench [--draws 1500000]
//
// Exits 1 when a stall reaches 50 ms or a page turn reads the count again.

#include "bench/bench_support.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/views/game_data_view/game_data_view.h"
#include "tests/views/game_data_access.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const QString kGame = QStringLiteral("Ethereum1");
constexpr double kStallLimitMs = 50.0;

struct Step {
    std::string name;
    double shown_ms = 0;
    double stall_ms = 0;
    int count_reads = 0;
    QString page_label;
};

bool settled(GameDataView& page) { return in(page).running_tasks() == 0 && in(page).progress_bar->isHidden(); }

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::quiet_logs();
    applyFluentStyleSheet(app);
    const int draws = bench::arg_int(argc, argv, "--draws", 1500000);

    QTemporaryDir dir;
    const QString path = dir.filePath("bench.db");
    auto db = std::make_shared<AsyncDB>(path);
    QCoro::waitFor(db->connect());
    QCoro::waitFor(db->init_tables());
    QElapsedTimer fill;
    fill.start();
    QCoro::waitFor(db->execute(
        "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i + 1 < ?) "
        "INSERT INTO lottery_data (game_code, period, numbers, open_time) "
        "SELECT ?, printf('2020%08d', i), printf('%d,%d,%d,%d,%d', i % 10, i / 10 % 10, i / 100 % 10, "
        "i / 1000 % 10, i / 10000 % 10), strftime('%Y-%m-%d %H:%M:%S', '2020-01-01', '+' || i || ' minutes') "
        "FROM seq",
        {draws, kGame}));
    std::printf("stored %d draws of %s in %.1f s\n", draws, qPrintable(kGame),
                static_cast<double>(fill.elapsed()) / 1000.0);

    auto hub =
        std::make_shared<LotteryDataHub>(std::make_shared<LotteryRepository>(db), std::make_shared<CacheManager>(),
                                         std::make_shared<APIAdapter>(QStringLiteral("http://127.0.0.1:9")));
    DIContainer container;
    container.register_instance("lottery_hub", hub);
    container.set_config(parse_yaml("games:\n  Ethereum1: {name: 以太坊分分彩}\n"));

    bench::StallMeter heartbeat;
    std::vector<Step> steps;
    std::unique_ptr<GameDataView> page;
    auto measure = [&](const std::string& name, const std::function<void()>& action) {
        heartbeat.reset();
        QElapsedTimer shown;
        shown.start();
        action();
        while (!settled(*page)) app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        app.processEvents();  // the repaint of the new rows counts as well
        steps.push_back({name, static_cast<double>(shown.nsecsElapsed()) / 1e6, heartbeat.longest_ms(),
                         in(*page).count_reads(), in(*page).page_info_label->text()});
    };

    // Built and shown first: the first load (the count included) then runs on a laid-out page.
    container.set_config(parse_yaml("games: {}\n"));
    container.register_instance("game_data_service", std::make_shared<GameDataService>(hub, container.config()));
    page = std::make_unique<GameDataView>(container);
    page->resize(1000, 720);
    page->show();
    for (int i = 0; i < 20; ++i) app.processEvents();
    container.set_config(parse_yaml("games:\n  Ethereum1: {name: 以太坊分分彩}\n"));
    GameDataViewTestAccess inside = in(*page);
    inside.game_data_service = std::make_shared<GameDataService>(hub, container.config());
    measure("first page (draws counted)", [&] { inside._load_games(); });
    measure("next page", [&] { inside._on_next_page(); });
    measure("last page", [&] {
        inside._current_page = inside.page_count() - 1;
        inside._on_next_page();
    });
    measure("previous page", [&] { inside._on_prev_page(); });
    measure("200 a page (first)", [&] { inside._on_page_size_changed(QStringLiteral("200")); });
    measure("200 a page (last)", [&] {
        inside._current_page = inside.page_count() - 1;
        inside._on_next_page();
    });
    measure("new draws announced (counted again)",
            [&] { Q_EMIT signalBus().lottery_data_updated(kGame, QList<LotteryData>{}); });

    std::printf("draw data page, %d draws of one game, offscreen\n", draws);
    std::printf("  %-36s %10s %12s %8s  %s\n", "step", "shown (ms)", "stall (ms)", "counts", "pager");
    bool ok = true;
    for (const Step& s : steps) {
        std::printf("  %-36s %10.1f %12.1f %8d  %s\n", s.name.c_str(), s.shown_ms, s.stall_ms, s.count_reads,
                    qPrintable(s.page_label));
        if (s.stall_ms >= kStallLimitMs) ok = false;
    }
    // Page turns (steps 2 to 6) read no count; the announcement reads one.
    if (steps[5].count_reads != steps[0].count_reads || steps[6].count_reads != steps[0].count_reads + 1) {
        std::printf("FAIL: the count was read on a page turn\n");
        ok = false;
    }
    if (!ok) std::printf("FAIL: a step stalled the event loop for %.0f ms or more\n", kStallLimitMs);

    page.reset();
    QCoro::waitFor(db->close());
    LoggerManager::instance().flush();
    return ok ? 0 : 1;
}
