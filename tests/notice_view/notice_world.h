#pragma once

// The monitoring page's world: the real omission monitor, notification,
// position and game data services on a temporary database, game names from a
// config/config.yaml in a temporary working folder, and every page built here
// waited for before the world goes.

#include "src/application/game_data/game_data_service.h"
#include "src/application/notification/notification_service.h"
#include "src/application/position/position_service.h"
#include "src/core/game_name_mapper.h"
#include "src/infrastructure/database/repositories/position_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/fluent.h"
#include "src/presentation/ui/views/notice_view/notice_view.h"
#include "src/presentation/ui/views/notice_view/notice_view_form.h"
#include "tests/notice_view/notice_access.h"
#include "tests/omission_monitor/omission_fixture.h"
#include "tests/support/window_snapshot.h"

#include <QTableWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace notice_test {

inline const char* kGames =
    "games:\n"
    "  Ethereum1: {name: 以太坊分分彩}\n"
    "  TRON1: {name: 波场分分彩}\n";

class NoticeWorld : public ::testing::Test {
protected:
    // With the live road the monitor follows the draw hub's announcements and
    // the notification service hears the monitor's alerts, as in the program.
    explicit NoticeWorld(bool live_road = false) : monitor(/*with_store=*/true, live_road), live_road_(live_road) {}

    static void SetUpTestSuite() { test::use_program_style(); }

    void SetUp() override {
        setFluentAnimationsEnabled(false);
        test::write_file(workdir.file("config/config.yaml"), kGames);
        game_name_mapper().reload();
        monitor.world.coordinator->start();
        test::run(positions->initialize());
        notification = std::make_shared<NotificationService>(NotificationService::Options{
            .history_storage_path = workdir.file("data/notification_history.json"), .connect_signal = live_road_});
        container.set_config(parse_yaml(kGames));
        container.register_instance("omission_monitor_service", monitor.service);
        container.register_instance("notification_service", notification);
        container.register_instance("lottery_hub", monitor.world.lottery_hub);
        container.register_instance("position_service", positions);
        container.register_instance("game_data_service",
                                    std::make_shared<GameDataService>(monitor.world.lottery_hub, container.config()));
    }

    void TearDown() override {
        for (NoticeWidget* page : pages) EXPECT_TRUE(settle(*page));
        const QString name = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (size_t i = 0; i < pages.size(); ++i)
            test::save_snapshot(pages[i], "notice_" + name + "_" + QString::number(i));
        owned.clear();
        pages.clear();
        monitor.shutdown();
        game_name_mapper().reload();
    }

    NoticeWidget* make_page() {
        owned.push_back(std::make_unique<NoticeWidget>(container));
        pages.push_back(owned.back().get());
        owned.back()->resize(1280, 820);
        return pages.back();
    }
    // A page whose first load (presets, list, monitoring start) is done; the
    // world's conditions are all active, so the load ends with monitoring on.
    NoticeWidget* loaded_page() {
        NoticeWidget* page = make_page();
        page->show();
        EXPECT_TRUE(test::spin_until([&] { return in(page)._is_monitoring; }));
        EXPECT_TRUE(settle(*page));
        return page;
    }
    // `n` user conditions, alternating Ethereum1 (万位 大小=k) and TRON1 (千位 单双=k), with current
    // omission k, maximum omission 5 and no threshold; created before the page so no presets are added.
    void seed(int n) {
        for (int i = 0; i < n; ++i) {
            const bool eth = i % 2 == 0;
            const int k = i / 2;
            const ConditionPtr c =
                test::run(monitor.service->add_condition(eth ? "Ethereum1" : "TRON1", eth ? "万位" : "千位",
                                                         eth ? "大小" : "单双", QString::number(k), std::nullopt));
            ASSERT_TRUE(c && c->id);
            // The new condition's catch-up over the stored draws ends first: it would overwrite the figures set here.
            ASSERT_TRUE(test::spin_until([this] { return test_access(monitor.service)._background_tasks().empty(); }));
            VariantDict figures;
            figures.insert_or_assign("current_omission", i % 30);
            figures.insert_or_assign("max_omission", 5);
            ASSERT_TRUE(test::run(monitor.service->update_condition(*c->id, figures)));
        }
    }
    static bool settle(NoticeWidget& page, int timeout_ms = test::kEventWaitMs) {
        // Debounced list reads count as running until they have started and ended.
        return test::spin_until(
            [&] {
                return page.running_tasks() == 0 && !in(&page)._filter_debounce_timer->isActive() &&
                       !in(&page)._game_switch_debounce_timer->isActive();
            },
            timeout_ms);
    }

    // Message bars on the page, oldest first, as "title|content".
    static QStringList bars(const QWidget& page) {
        QStringList out;
        for (InfoBar* bar : page.findChildren<InfoBar*>()) out << bar->title() + "|" + bar->content();
        return out;
    }
    static void drop_bars(QWidget& page) {
        for (InfoBar* bar : page.findChildren<InfoBar*>()) delete bar;
    }
    static QStringList row_texts(const QTableWidget* table, int row) {
        QStringList out;
        for (int c = 0; c < table->columnCount(); ++c) out << (table->item(row, c) ? table->item(row, c)->text() : "");
        return out;
    }

    test::ScopedWorkdir workdir;
    otest::MonitorWorld monitor;
    std::shared_ptr<PositionService> positions =
        std::make_shared<PositionService>(std::make_shared<PositionRepository>(monitor.world.db));
    std::shared_ptr<NotificationService> notification;
    DIContainer container;
    std::vector<NoticeWidget*> pages;
    std::vector<std::unique_ptr<NoticeWidget>> owned;
    bool live_road_ = false;
};

}  // namespace notice_test
