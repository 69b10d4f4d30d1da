#pragma once

// What a page takes from the container, on a real database file in a
// temporary working folder (so data/user_settings.json is the test's own),
// with the kit's shared sheet installed as the program installs it.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/application/position/position_service.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/position_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_window.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "tests/support/draw_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"

#include <QApplication>
#include <QLayout>
#include <QWidget>

#include <memory>

namespace test {

inline std::shared_ptr<const ConfigValue> games_config() {
    return std::make_shared<const ConfigValue>(parse_yaml(R"(
games:
  Ethereum1: {name: 以太坊分分彩, enabled: true}
  TRON1: {name: 波场分分彩, enabled: true}
)"));
}

class PageWorld {
public:
    PageWorld() {
        static bool styled = false;
        if (!styled) {
            applyFluentStyleSheet(*qApp);
            styled = true;
        }
        setFluentAnimationsEnabled(false);
        reset_user_settings();
        container.register_instance("async_coordinator", coordinator);
        container.register_instance("lottery_repository", lottery_repository);
        container.register_instance("position_repository", position_repository);
        container.register_instance("stats_repository", stats_repository);
        container.register_instance("lottery_hub", lottery_hub);
        container.register_instance("position_service", position_service);
        container.register_instance("game_data_service", game_data_service);
        run(position_service->initialize());
    }
    ~PageWorld() {
        run(coordinator->shutdown());
        reset_user_settings();
    }
    PageWorld(const PageWorld&) = delete;
    PageWorld& operator=(const PageWorld&) = delete;

    std::int64_t count(const std::string& table) { return tdb.scalar("SELECT COUNT(*) FROM " + table); }

    ScopedWorkdir workdir;
    ScopedTempFolder temp;
    LogCapture log;
    TempDatabase tdb;
    std::shared_ptr<AsyncDB> db = shared_engine(tdb);
    std::shared_ptr<LotteryRepository> lottery_repository = std::make_shared<LotteryRepository>(db);
    std::shared_ptr<PositionRepository> position_repository = std::make_shared<PositionRepository>(db);
    std::shared_ptr<StatsRepository> stats_repository = std::make_shared<StatsRepository>(db);
    std::shared_ptr<CacheManager> cache = std::make_shared<CacheManager>();
    std::shared_ptr<LotteryDataHub> lottery_hub = std::make_shared<LotteryDataHub>(lottery_repository, cache, nullptr);
    std::shared_ptr<AsyncCoordinator> coordinator = std::make_shared<AsyncCoordinator>(2);
    std::shared_ptr<PositionService> position_service = std::make_shared<PositionService>(position_repository);
    std::shared_ptr<GameDataService> game_data_service = std::make_shared<GameDataService>(lottery_hub, games_config());
    DIContainer container;
};

// The message bars a page has shown and that are still there, oldest first.
inline QList<InfoBar*> bars(QWidget* page) { return page->findChildren<InfoBar*>(Qt::FindDirectChildrenOnly); }

// The newest bar of the page; fails the test when there is none.
inline InfoBar* last_bar(QWidget* page) {
    const QList<InfoBar*> all = bars(page);
    return all.isEmpty() ? nullptr : all.back();
}

// Removes every bar at once, so the next check sees only new ones.
inline void drop_bars(QWidget* page) {
    for (InfoBar* bar : bars(page)) delete bar;
}

// What a page looks like hosted in the main window: the window's and the
// page's sizes, and the least size the page's layout asks for.
struct HostedPage {
    QSize window;
    QSize page;
    QSize page_minimum;
    // Nothing of the page is squeezed below what its layout needs.
    bool fits() const { return page.width() >= page_minimum.width() && page.height() >= page_minimum.height(); }
};

// Hosts the page as the main window shows it (in the kit's navigation window,
// at `size`), saves a picture when VK_UI_SNAPSHOT_DIR is set, and hands the
// page back afterwards.
inline HostedPage snapshot_in_window(QWidget* page, FluentIcon icon, const QString& text, const QString& name,
                                     QSize size = QSize(1200, 800)) {
    FluentWindow window;
    window.addSubInterface(page, icon, text);
    window.switchTo(page);
    window.resize(size);
    window.show();
    if (QLayout* lay = window.layout()) lay->activate();
    QCoreApplication::processEvents();
    save_snapshot(&window, name);
    const HostedPage hosted{window.size(), page->size(), page->minimumSizeHint()};
    page->hide();
    page->setParent(nullptr);
    return hosted;
}

}  // namespace test
