#pragma once

// The world the windows live in: a real draw-data hub on a temporary database
// whose API is the loopback simulator, a container holding it with a games
// configuration, user settings in a temporary working folder, and a fake tray.

#include "src/application/auto_lottery/auto_lottery_service.h"
#include "src/application/cloud_sync/cloud_game_sync_adapter.h"
#include "src/application/dashboard/dashboard_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/application/pattern_analysis/pattern_analysis_service.h"
#include "src/application/position/position_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/fluent/fluent.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/main_window_pages.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/views/page_tasks.h"
#include "src/presentation/ui/xml/simple_home_ui.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/draw_store.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/loopback_api.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"
#include "tests/ui/fake_tray.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

namespace ui_test {

using namespace std::chrono_literals;

inline const QString kKey = QStringLiteral("hvkqzmpwrt");

inline const char* kThreeGames =
    "games:\n"
    "  Ethereum1: {name: 以太坊分分彩, enabled: true}\n"
    "  TRON1: {name: 波场分分彩}\n"
    "  Binance1: {name: 币安分分彩}\n";

// A stand-in page that, like the settings page, names itself.
inline QWidget* stand_in(const QString& own_name, const QString& title) {
    auto* page = new QWidget;
    page->setObjectName(own_name);
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(36, 28, 36, 28);
    lay->addWidget(new TitleLabel(title, page));
    lay->addStretch(1);
    return page;
}

inline std::vector<MainWindowPage> stand_in_pages() {
    std::vector<MainWindowPage> pages = main_window_pages();
    for (auto& p : pages) {
        const QString own = p.route_key == QStringLiteral("SettingsView") ? QStringLiteral("settings_view") : QString();
        const QString title = p.text;
        p.factory = [own, title](DIContainer&) { return stand_in(own, title); };
    }
    return pages;
}

class UiWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::use_program_style(); }

    void SetUp() override {
        reset_user_settings();
        ASSERT_TRUE(server.listen());
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return answer(r); });
        api = test::loopback_api(server, {.timeout_seconds = 5});
        hub = std::make_shared<LotteryDataHub>(repo, cache, api, kKey);
        container.register_instance("lottery_hub", hub);
        container.set_config(parse_yaml(kThreeGames));
        register_page_services();
    }

    // What the pages of the full window take from the container, on the same store.
    void register_page_services() {
        coordinator->start();
        auto pattern_hub = std::make_shared<PatternDataHub>(std::make_shared<PatternRepository>(repo->db), hub,
                                                            coordinator, nullptr, false);
        auto positions = std::make_shared<PositionService>();
        auto cloud = std::make_shared<CloudSyncService>(hub);
        container.register_instance("stats_repository", std::make_shared<StatsRepository>(repo->db));
        container.register_instance("pattern_hub", pattern_hub);
        container.register_instance("cloud_sync_service", cloud);
        container.register_instance(
            "dashboard_service",
            std::make_shared<DashboardService>(hub, pattern_hub, repo, std::make_shared<CloudGameSyncAdapter>(cloud)));
        container.register_instance("position_service", positions);
        // The scheduler is not started.
        container.register_instance("auto_lottery_service",
                                    std::make_shared<AutoLotteryService>(hub, container.config()));
        container.register_instance("game_data_service", std::make_shared<GameDataService>(hub, container.config()));
        container.register_instance("pattern_analysis_service",
                                    std::make_shared<PatternAnalysisService>(pattern_hub, positions));
    }

    void TearDown() override {
        // Every coroutine the windows started ends before the world goes.
        for (SimpleHomeView* view : views) EXPECT_TRUE(test::spin_until([&] { return view->running_tasks() == 0; }));
        owned_views.clear();
        views.clear();
        // The pages of full windows built here finish their tasks too.
        EXPECT_TRUE(test::spin_until([] { return PageTasks::running_total() == 0; }));
        test::run(coordinator->shutdown());
        reset_user_settings();
    }

    fake_http::Response answer(const fake_http::Request& request) {
        const QString code = request.query_value(QStringLiteral("code")).value_or(QString());
        ++requests[code];
        fake_http::Response response = scripted.count(code) ? scripted[code] : simulator.answer(request);
        response.delay = delay_for ? delay_for(request) : delay;
        return response;
    }

    // An answer with no draws for `code`.
    void empty_api(const QString& code) {
        scripted[code] = fake_http::Response::json(QJsonObject{{"info", "success"}, {"data", QJsonArray{}}});
    }

    // A home window of this world; it lives until the end of the test, after its tasks.
    SimpleHomeView* make_home() {
        owned_views.push_back(std::make_unique<SimpleHomeView>(container));
        views.push_back(owned_views.back().get());
        return views.back();
    }

    // Waits until the view's first load (or a later one) has shown its result and its tasks are done:
    // neither the form's sample period nor the loading state is on display.
    bool settle(SimpleHomeView& view, int timeout_ms = test::kEventWaitMs) {
        return test::spin_until(
            [&] {
                const QString shown = view.ui->num7->text();
                return view.running_tasks() == 0 && view.ui->OpenTime->text() != QStringLiteral("加载中") &&
                       shown != QStringLiteral("2025001");
            },
            timeout_ms);
    }

    static QStringList balls(SimpleHomeView& view) {
        return {view.ui->num1->text(), view.ui->num2->text(), view.ui->num3->text(), view.ui->num4->text(),
                view.ui->num5->text()};
    }

    test::ScopedWorkdir workdir;
    test::LogCapture log;
    fake_http::FakeHttpServer server;
    // Its clock stands still: a draw that falls due while a test runs would
    // make "the newest draw" a moving target.
    fake_http::DrawGameSimulator simulator{fake_http::DrawGameSimulatorOptions{
        .history = 50, .key = kKey, .now = [frozen = QDateTime::currentDateTimeUtc()] { return frozen; }}};
    std::map<QString, fake_http::Response> scripted;
    std::map<QString, int> requests;
    std::chrono::milliseconds delay{0};
    // When set, the delay of each answer instead of `delay`.
    std::function<std::chrono::milliseconds(const fake_http::Request&)> delay_for;
    test::TempDatabase tdb;
    std::shared_ptr<LotteryRepository> repo = std::make_shared<LotteryRepository>(test::shared_engine(tdb));
    std::shared_ptr<CacheManager> cache = std::make_shared<CacheManager>();
    std::shared_ptr<APIAdapter> api;
    std::shared_ptr<LotteryDataHub> hub;
    std::shared_ptr<AsyncCoordinator> coordinator = std::make_shared<AsyncCoordinator>(2);
    DIContainer container;
    std::vector<SimpleHomeView*> views;  // every home window whose tasks the teardown waits for
    std::vector<std::unique_ptr<SimpleHomeView>> owned_views;
};

}  // namespace ui_test
