/*
 * Runs real pattern pages on a temporary database, with a fake condition source at hand for the
 * tests that need one. The fixture's members build the database, the repositories and the hubs in
 * declaration order; SetUp then starts the coordinator, builds the analysis service and registers
 * the services in the container that each page is constructed from. Tests get pages from make_page
 * or loaded_page, and settle tells when one has finished loading. TearDown waits for the pages'
 * tasks, takes the pictures, destroys the pages and shuts the coordinator down last.
 */
#pragma once

// The pattern analysis page's world: the pattern stack, the position, game
// data and analysis services and the statistics repository on a temporary
// database, at a fixed local noon; every page built here is waited for.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/application/pattern_analysis/pattern_analysis_service.h"
#include "src/application/position/position_service.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/components/charts/bar_chart.h"
#include "src/presentation/ui/components/charts/line_chart.h"
#include "src/presentation/ui/components/charts/pie_chart.h"
#include "src/presentation/ui/fluent/fluent.h"
#include "src/presentation/ui/views/pattern_view/pattern_view.h"
#include "tests/pattern_view/pattern_view_access.h"
#include "tests/support/draw_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"

#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace pattern_test {

using pattern_rows::AnalysisSummary;
using pattern_rows::PatternRow;

inline const char* kGames =
    "games:\n"
    "  Ethereum1: {name: 以太坊分分彩}\n"
    "  TRON1: {name: 波场分分彩}\n"
    "  Binance1: {name: 币安分分彩}\n";

// The monitor's conditions as the page reads them, served from a list.
class FakeConditionSource : public IPatternConditionSource {
public:
    // A plain list and not a map, so one game may have several conditions; they come back in the
    // order they were added.
    std::vector<std::pair<QString, PatternConditionFigures>> conditions;  // game code, figures
    // Counted before the reload can fail, so a failed reload counts as well.
    int reloads = 0;
    // Read after the reload has yielded, so a change made while the reload is suspended still
    // takes effect.
    bool fail = false;

    // Ignores the game it is asked for. The yield makes the caller really suspend, as with a slow
    // source, and the failure then arrives as an exception from the awaited task.
    async_core::Task<> reload_conditions(QString) override {
        ++reloads;
        co_await async_core::yield_now();
        if (fail) throw std::runtime_error("条件表不可读");
    }
    // Returns copies of the figures whose code is equal to the given one, and an empty vector for
    // an unknown game.
    std::vector<PatternConditionFigures> conditions_by_game(const QString& game_code) const override {
        std::vector<PatternConditionFigures> out;
        for (const auto& [game, c] : conditions)
            if (game == game_code) out.push_back(c);
        return out;
    }
};

// Owns all that a page depends on. Members are built from top to bottom and destroyed in reverse,
// so each one may use only those declared above it.
class PatternWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::use_program_style(); }

    // The order counts: the positions are initialised before the hub and the analysis service
    // receive them, and all services are registered before a test can build a page from the
    // container.
    void SetUp() override {
        coordinator->start();
        test::run(positions->initialize());
        pattern_hub = std::make_shared<PatternDataHub>(pattern_repo, lottery_hub, coordinator, positions, false);
        analysis = std::make_shared<PatternAnalysisService>(pattern_hub, positions);
        configure(kGames);
        container.register_instance("pattern_analysis_service", analysis);
        container.register_instance("position_service", positions);
        container.register_instance("stats_repository", stats);
    }

    // Uses EXPECT for the wait, so a page that never becomes idle fails the test but the cleanup
    // below still runs.
    void TearDown() override {
        for (PatternView* page : pages) EXPECT_TRUE(test::spin_until([&] { return page->running_tasks() == 0; }));
        // A picture of every page built here, for people to look at.
        const QString name = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The index keeps the pictures of one test apart: its first page ends in _0, its second in
        // _1.
        for (size_t i = 0; i < pages.size(); ++i)
            test::save_snapshot(pages[i], "pattern_" + name + "_" + QString::number(i));
        // Destroys the pages while the services and the coordinator still exist. The raw pointers
        // dangle from here on, so they are dropped right after.
        owned.clear();
        pages.clear();
        test::run(coordinator->shutdown());
    }

    // The game data service of this configuration.
    void configure(const char* yaml) {
        // Has to come first, because the new service is built from container.config(). Another
        // call makes a new service and leaves the earlier one as it was.
        container.set_config(parse_yaml(yaml));
        container.register_instance("game_data_service",
                                    std::make_shared<GameDataService>(lottery_hub, container.config()));
    }

    // The fixture keeps ownership, and the returned pointer is valid until TearDown. The fixed
    // size gives the pictures the same dimensions each time. The first load may not even have
    // begun when this returns.
    PatternView* make_page() {
        owned.push_back(std::make_unique<PatternView>(container));
        pages.push_back(owned.back().get());
        owned.back()->resize(1180, 900);
        return pages.back();
    }
    // Returns the page even if it did not settle in time; the test is then already marked as
    // failed.
    PatternView* loaded_page() {
        PatternView* page = make_page();
        EXPECT_TRUE(settle(*page));
        return page;
    }
    // Needs both conditions: before the timer fires no task is running, so a count of zero alone
    // would pass too early. Returns false when the time runs out.
    static bool settle(PatternView& page, int timeout_ms = test::kEventWaitMs) {
        // The first load starts on a timer: until it has ended, the page is not settled.
        return test::spin_until([&] { return in(&page).initial_load_done() && page.running_tasks() == 0; }, timeout_ms);
    }

    // One "title|content" string for each info bar found at any depth below the page.
    static QStringList bars(const QWidget& page) {
        QStringList out;
        for (InfoBar* bar : page.findChildren<InfoBar*>()) out << bar->title() + "|" + bar->content();
        return out;
    }
    static QStringList combo_items(const QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    static QStringList texts(const QVariantList& list) {
        QStringList out;
        for (const QVariant& v : list) out << v.toString();
        return out;
    }
    // A cell without an item reads as empty text, so the list has one entry for each column and
    // positions can be compared directly.
    static QStringList row_texts(const QTableWidget* table, int row) {
        QStringList out;
        for (int c = 0; c < table->columnCount(); ++c) out << (table->item(row, c) ? table->item(row, c)->text() : "");
        return out;
    }
    // The hint lines of the suggestion card, top to bottom.
    static QStringList hint_lines(PatternView& page) {
        // Layout items that hold no widget, such as stretches, are skipped. Each widget in this
        // layout has to contain a QLabel, whose text is the line.
        QVBoxLayout* lines = in(&page).insight_list_layout;
        QStringList out;
        for (int i = 0; i < lines->count(); ++i)
            if (QWidget* w = lines->itemAt(i)->widget()) out << w->findChild<QLabel*>()->text();
        return out;
    }

    // One use of a feature on a date `days_ago` days back.
    void use_feature(const QString& feature, int days_ago, int count = 1) {
        // The game code is made from the age: days_ago 3 gives G3 on 2025-03-04. The count is
        // bound twice, as uses and as successes, so failures are 0.
        test::run(tdb.db().execute(
            "INSERT INTO feature_usage_stats (feature_name, game_code, position, usage_date, usage_count, "
            "success_count, fail_count) VALUES (?, ?, '', ?, ?, ?, 0)",
            sql_row(feature, QString("G%1").arg(days_ago), kNoon.date().addDays(-days_ago).toString(Qt::ISODate), count,
                    count)));
    }
    // The parameters bind by position, so this order has to match the five question marks in
    // use_feature.
    static PositionalParams sql_row(QString a, QString b, QString c, int d, int e) {
        PositionalParams p;
        p.emplace_back(a);
        p.emplace_back(b);
        p.emplace_back(c);
        p.emplace_back(d);
        p.emplace_back(e);
        return p;
    }

    static inline const QDateTime kNoon{QDate(2025, 3, 7), QTime(12, 0, 0)};
    // Declared ahead of the database and the services, so it exists before they are built and is
    // destroyed after them.
    app_clock::FakeClock clock{kNoon};
    test::LogCapture log;
    test::TempDatabase tdb;
    std::shared_ptr<AsyncDB> db = test::shared_engine(tdb);
    std::shared_ptr<LotteryRepository> lottery_repo = std::make_shared<LotteryRepository>(db);
    std::shared_ptr<PatternRepository> pattern_repo = std::make_shared<PatternRepository>(db);
    std::shared_ptr<StatsRepository> stats = std::make_shared<StatsRepository>(db);
    std::shared_ptr<CacheManager> cache = std::make_shared<CacheManager>();
    std::shared_ptr<LotteryDataHub> lottery_hub = std::make_shared<LotteryDataHub>(lottery_repo, cache, nullptr);
    std::shared_ptr<AsyncCoordinator> coordinator = std::make_shared<AsyncCoordinator>(2);
    std::shared_ptr<PositionService> positions = std::make_shared<PositionService>();
    // This and the analysis service are null until SetUp, because they need the positions
    // initialised first.
    std::shared_ptr<PatternDataHub> pattern_hub;
    std::shared_ptr<PatternAnalysisService> analysis;
    DIContainer container;
    // Runs parallel to `owned`: the same index means the same page.
    std::vector<PatternView*> pages;
    // Declared last, so that any page still here is destroyed before the container and the
    // services it uses.
    std::vector<std::unique_ptr<PatternView>> owned;
};

}  // namespace pattern_test
