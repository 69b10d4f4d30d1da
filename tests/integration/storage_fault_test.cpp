// Storage faults on the program's own composition (the real container on a
// temporary data folder, the draw-data API on the loopback, the tray manager
// over a recording tray): a disk that fills for one draw and a store with a
// damaged page. The user is told once, on the home window and in the tray,
// which file is affected and what helps; a full disk stops nothing for good.

#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/application/position/position_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/entry/composition_root.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/tray/tray_app_manager.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"
#include "src/presentation/ui/views/game_data_view/game_data_view.h"
#include "src/presentation/ui/views/page_tasks.h"
#include "tests/integration/app_world.h"
#include "tests/support/cloud_export_server.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/draw_store.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/full_disk_vfs.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"
#include "tests/ui/fake_tray.h"
#include "tests/views/game_data_access.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using app_test::kKey;
const QString kGame = QStringLiteral("Ethereum1");

class StorageFaultAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::use_program_style(); }

    void SetUp() override {
        reset_user_settings();
        ASSERT_TRUE(server.listen());
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return simulator.answer(r); });
        container.set_config(parse_yaml(app_test::program_config(server.base_url().toStdString(), {kGame})));
    }

    void TearDown() override {
        if (manager) {
            EXPECT_TRUE(test::spin_until([&] { return manager->simple_home->running_tasks() == 0; }));
            manager.reset();
        }
        if (started) {
            EXPECT_TRUE(test::spin_until([] { return PageTasks::running_total() == 0; }));
            test::run(composition_root::shutdown(container));
        }
        for (const StorageFault& f : open_storage_faults()) clear_storage_fault(f.key);
        reset_user_settings();
    }

    void start() {
        test::run(composition_root::initialize(container));
        started = true;
    }
    // No condition alerts: their notification history, on the same full disk,
    // would raise a bar of its own, and on the compact home window the newest
    // bar takes the database's place.
    void without_alerts() {
        auto monitor = container.get<OmissionMonitorService>("omission_monitor_service");
        for (const auto& condition : monitor->get_all_conditions())
            ASSERT_TRUE(test::run(monitor->update_condition_status(*condition->id, false)));
    }
    TrayAppManager& show_home_window() {
        manager = std::make_unique<TrayAppManager>(container, TrayAppManagerParts{.tray_platform = tray});
        EXPECT_TRUE(manager->start());
        return *manager;
    }
    std::optional<StorageFault> open_fault(const QString& key) const {
        for (const StorageFault& f : open_storage_faults())
            if (f.key == key) return f;
        return std::nullopt;
    }
    int balloons_titled(const QString& title) const {
        if (!tray->last) return 0;
        return static_cast<int>(std::count_if(tray->last->balloons.begin(), tray->last->balloons.end(),
                                              [&](const ui_test::Balloon& b) { return b.title == title; }));
    }
    QString store_path() const { return QFileInfo(workdir.file(QStringLiteral("data/lottery.db"))).absoluteFilePath(); }
    // The store of an earlier run, with 100 draws of the game, and then the
    // first page of `object` (a table or an index) overwritten with noise.
    void damage_store(const QString& object = QStringLiteral("lottery_data")) {
        qint64 offset = 0;
        {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(store_path()).absolutePath()));
            auto db = std::make_shared<AsyncDB>(store_path());
            test::run(db->connect());
            test::run(db->init_tables());
            QList<LotteryData> draws;
            for (const fake_http::SimulatedDraw& d : simulator.latest(kGame, 100))
                draws << LotteryData{kGame, d.period, d.numbers, d.open_time_text(), std::nullopt, std::nullopt};
            ASSERT_EQ(test::run(LotteryRepository(db).save_batch(draws)), 100);
            const auto page = test::run(db->fetch_one(
                "SELECT rootpage, (SELECT page_size FROM pragma_page_size) AS size FROM sqlite_master WHERE name = ?",
                DbParams(PositionalParams{object})));
            ASSERT_TRUE(page) << object.toStdString();
            offset = ((*page)["rootpage"].to_int() - 1) * (*page)["size"].to_int();
            test::run(db->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
            test::run(db->close());
        }
        ASSERT_GT(offset, 0);
        ASSERT_TRUE(test::overwrite_with_noise(store_path(), offset));
    }

    test::FullDiskVfs disk;  // before any connection: the store writes through it
    test::ScopedWorkdir workdir;
    test::LogCapture log;
    QDateTime sim_now = QDateTime::currentDateTimeUtc();
    fake_http::FakeHttpServer server;
    fake_http::DrawGameSimulator simulator{
        fake_http::DrawGameSimulatorOptions{.history = 120, .key = kKey, .now = [this] { return sim_now; }}};
    DIContainer container;
    bool started = false;
    std::shared_ptr<ui_test::FakeTrayPlatform> tray = std::make_shared<ui_test::FakeTrayPlatform>();
    std::unique_ptr<TrayAppManager> manager;
};

// The disk is full while one draw is saved and is freed before the next: the
// user is told once which store is full and that saving resumes by itself;
// the notice goes once a save succeeds, and that save stores the draw the
// failed one could not.
TEST_F(StorageFaultAppTest, ADiskFullForOneDrawIsShownOnceAndTheNextSaveStoresAgain) {
    start();
    without_alerts();
    auto hub = container.get<LotteryDataHub>("lottery_hub");
    ASSERT_GT(test::run(hub->sync_game(kGame, 5)), 0);
    TrayAppManager& m = show_home_window();

    sim_now = sim_now.addSecs(60);
    const QString missed = simulator.latest(kGame, 1).front().period;
    disk.set_full(true);
    EXPECT_EQ(test::run(hub->sync_game(kGame, 5)), 0);
    EXPECT_EQ(test::run(hub->sync_game(kGame, 5)), 0);
    disk.set_full(false);

    const std::optional<StorageFault> fault = open_fault(QStringLiteral("database"));
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->title, QStringLiteral("数据库无法写入"));
    EXPECT_EQ(fault->message, QStringLiteral("数据库所在磁盘已满: ") + store_path() +
                                  QStringLiteral("。新的数据暂未保存，腾出磁盘空间后会自动继续保存。"));
    InfoBar* bar = m.storage_notice->bar(fault->key);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->contentToolTip().isEmpty()) << "the whole text is on the bar";
    ASSERT_TRUE(test::spin_until([&] { return bar->isVisible(); }));
    test::save_snapshot(m.simple_home, QStringLiteral("home_window_disk_full"));
    // Balloons take turns: this one may wait for the one on show.
    EXPECT_TRUE(test::spin_until([&] { return balloons_titled(fault->title) >= 1; }));
    EXPECT_EQ(balloons_titled(fault->title), 1) << "told once, however many writes failed";

    sim_now = sim_now.addSecs(60);
    EXPECT_GT(test::run(hub->sync_game(kGame, 5)), 0);
    EXPECT_FALSE(open_fault(QStringLiteral("database")));
    EXPECT_EQ(m.storage_notice->bar(QStringLiteral("database")), nullptr);
    EXPECT_TRUE(test::run(hub->get_by_period(kGame, missed))) << "the draw the full disk kept out";
    EXPECT_FALSE(log.contains("cannot start a transaction within a transaction"));
}

// One full-disk spell, one notice: a small write that still fits while the
// disk is full does not end the fault (nor does the next failure raise it
// anew, with a second balloon and a rebuilt bar); room on the disk does.
TEST_F(StorageFaultAppTest, OneSpellOfAFullDiskIsToldOnceThoughSmallWritesStillFit) {
    start();
    without_alerts();
    auto hub = container.get<LotteryDataHub>("lottery_hub");
    ASSERT_GT(test::run(hub->sync_game(kGame, 5)), 0);
    TrayAppManager& m = show_home_window();
    int told = 0;
    int ended = 0;
    QObject receiver;
    QObject::connect(&signalBus(), &SignalBus::storage_fault, &receiver, [&](const StorageFault& f) {
        if (f.key == QStringLiteral("database")) ++told;
    });
    QObject::connect(&signalBus(), &SignalBus::storage_fault_cleared, &receiver, [&](const QString& key) {
        if (key == QStringLiteral("database")) ++ended;
    });
    const auto next_draw = [&] {
        sim_now = sim_now.addSecs(60);
        return test::run(hub->sync_game(kGame, 5));
    };

    disk.set_full(true);
    EXPECT_EQ(next_draw(), 0);
    ASSERT_EQ(told, 1);
    InfoBar* bar = m.storage_notice->bar(QStringLiteral("database"));
    ASSERT_NE(bar, nullptr);
    disk.set_writes_fit(true);
    EXPECT_GT(next_draw(), 0) << "a write that fits";
    EXPECT_TRUE(open_fault(QStringLiteral("database"))) << "the disk is still full";
    disk.set_writes_fit(false);
    EXPECT_EQ(next_draw(), 0);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(m.storage_notice->bar(QStringLiteral("database")), bar) << "the same bar, not rebuilt";

    disk.set_full(false);
    EXPECT_GT(next_draw(), 0);
    EXPECT_EQ(ended, 1) << "room again ends the spell";
    EXPECT_FALSE(open_fault(QStringLiteral("database")));
    EXPECT_TRUE(test::spin_until([&] { return balloons_titled(QStringLiteral("数据库无法写入")) >= 1; }));
    EXPECT_EQ(balloons_titled(QStringLiteral("数据库无法写入")), 1);
}

// The disk is full while the cloud's draws are saved: the cloud sync's
// closing line says why nothing was saved, not only that nothing was.
TEST_F(StorageFaultAppTest, ACloudSyncOnAFullDiskSaysWhyNothingWasSaved) {
    fake_http::CloudExportServer cloud;
    for (const QString& game : {kGame, QStringLiteral("TRON1")}) {
        std::vector<QJsonObject> records;
        for (int i = 1; i <= 3; ++i)
            records.push_back(
                fake_http::CloudExportServer::record(game, test::period_of(i), QStringLiteral("1,2,3,4,5"),
                                                     QStringLiteral("2025-01-05T10:0%1:00+08:00").arg(i)));
        cloud.set_records(game, std::move(records));
    }
    cloud.install(server);
    start();
    std::vector<QString> closing;
    QObject receiver;
    QObject::connect(&signalBus(), &SignalBus::cloud_sync_batch_progress, &receiver,
                     [&](int current, int total, const QString&, const QString& message) {
                         if (current == total) closing.push_back(message);
                     });
    disk.set_full(true);
    const CloudSyncResults results =
        test::run(container.get<CloudSyncService>("cloud_sync_service")->sync_all_games(QStringList{kGame, "TRON1"}));
    disk.set_full(false);

    const QString cause = QStringLiteral("数据库所在磁盘已满: ") + store_path() +
                          QStringLiteral("。新的数据暂未保存，腾出磁盘空间后会自动继续保存。");
    ASSERT_FALSE(closing.empty());
    EXPECT_EQ(closing.back(), QStringLiteral("同步失败: 成功 0/2, 新增 0 条；保存失败: ") + cause)
        << "the failure said once";
    ASSERT_NE(results.find(kGame), nullptr);
    EXPECT_EQ(results.find(kGame)->error,
              QStringLiteral("同步失败: 全部 1 个分段均失败（保存失败: ") + cause + QStringLiteral("）"));
}

// A read that fails for the disk is no fault of writing: nothing says the
// store cannot be written, and saving goes on with no notice to take back.
TEST_F(StorageFaultAppTest, AFailedReadIsNotShownAsAStoreThatCannotBeWritten) {
    start();
    auto hub = container.get<LotteryDataHub>("lottery_hub");
    auto db = container.get<AsyncDB>("async_db");
    TrayAppManager& m = show_home_window();
    ASSERT_GT(test::run(hub->sync_game(kGame, 5)), 0);  // the read connection's pages are stale now

    disk.set_unreadable(true);
    EXPECT_ANY_THROW(test::run(db->fetch_one("SELECT COUNT(*) FROM lottery_data")));
    disk.set_unreadable(false);
    EXPECT_TRUE(log.contains("查询单条记录失败", LogLevel::ERROR)) << "the engine logs the failed read";
    EXPECT_FALSE(open_fault(QStringLiteral("database")));
    EXPECT_EQ(m.storage_notice->bar(QStringLiteral("database")), nullptr);

    sim_now = sim_now.addSecs(60);
    EXPECT_GT(test::run(hub->sync_game(kGame, 5)), 0);
    EXPECT_TRUE(open_storage_faults().empty());
    EXPECT_EQ(balloons_titled(QStringLiteral("数据库无法写入")), 0);
}

// A page of the store is overwritten with noise between two runs: the next
// run starts, and the first read that meets the damage tells the user which
// file is damaged and what helps; the file stays where it is, as it is. No
// backup was made: the remedy names none.
TEST_F(StorageFaultAppTest, ADamagedStoreIsShownAtTheFirstMalformedErrorAndLeftAlone) {
    damage_store();
    const qint64 size = QFileInfo(store_path()).size();

    start();
    TrayAppManager& m = show_home_window();
    ASSERT_TRUE(test::spin_until([&] { return open_fault(QStringLiteral("database_damaged")).has_value(); }));
    const StorageFault fault = *open_fault(QStringLiteral("database_damaged"));
    EXPECT_EQ(fault.title, QStringLiteral("数据库已损坏"));
    EXPECT_EQ(fault.message,
              QStringLiteral("数据库文件已损坏: ") + store_path() +
                  QStringLiteral("。程序不会改动它。请退出程序，移走它后重启以新建数据库（没有可用的备份）。"));
    EXPECT_TRUE(test::spin_until([&] { return balloons_titled(fault.title) >= 1; }));
    EXPECT_EQ(balloons_titled(fault.title), 1);
    InfoBar* bar = m.storage_notice->bar(fault.key);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(test::spin_until([&] { return bar->isVisible(); }));
    EXPECT_TRUE(bar->contentToolTip().isEmpty()) << "the whole text is on the bar";
    test::save_snapshot(m.simple_home, QStringLiteral("home_window_damaged_store"));
    EXPECT_TRUE(QFileInfo::exists(store_path()));
    EXPECT_EQ(QFileInfo(store_path()).size(), size) << "the damaged file is neither replaced nor moved";
}

// With a backup made on the settings page, the remedy names the newest one.
TEST_F(StorageFaultAppTest, TheRemedyOfADamagedStoreNamesItsNewestBackup) {
    const QString folder = QFileInfo(store_path()).absolutePath() + QStringLiteral("/backup");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& name :
         {QStringLiteral("lottery_backup_20250101_080000.db"), QStringLiteral("lottery_backup_20250301_093000.db"),
          QStringLiteral("lottery_backup_20250301_093000.db.part")}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    damage_store();
    start();
    show_home_window();
    ASSERT_TRUE(test::spin_until([&] { return open_fault(QStringLiteral("database_damaged")).has_value(); }));
    EXPECT_TRUE(open_fault(QStringLiteral("database_damaged"))
                    ->message.endsWith(QStringLiteral("请退出程序，用备份 ") + folder +
                                       QStringLiteral("/lottery_backup_20250301_093000.db 替换它，"
                                                      "或移走它后重启以新建数据库。")))
        << open_fault(QStringLiteral("database_damaged"))->message.toStdString();
}

// The full window over a damaged store, one damaged table or index at a time
// (so that one read or another fails): the page in view says the store is
// damaged and what helps, and nothing that could not be read is shown as
// "no data" or 0.
class DamagedStorePagesTest : public StorageFaultAppTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedStorePagesTest, ThePagesSayTheStoreIsDamagedInsteadOfEmpty) {
    damage_store(QString::fromLatin1(GetParam()));
    start();
    show_home_window();
    ASSERT_TRUE(test::spin_until([&] { return open_fault(QStringLiteral("database_damaged")).has_value(); }));
    const QString remedy = open_fault(QStringLiteral("database_damaged"))->message;
    const auto damage_bar_on = [&](QWidget* page) {
        for (InfoBar* b : page->findChildren<InfoBar*>())
            if (b->title() == QStringLiteral("数据库已损坏") && b->content() == remedy && b->isVisible()) return true;
        return false;
    };
    const auto bar_texts = [](QWidget* page) {
        QStringList out;
        for (InfoBar* b : page->findChildren<InfoBar*>()) out << b->content();
        return out;
    };

    MainWindow window(container);
    window.show();
    auto* dashboard = window.findChild<DashboardView*>(QStringLiteral("DashboardView"));
    ASSERT_NE(dashboard, nullptr);
    // Bars noted as they come: the first ones close by themselves.
    QStringList dashboard_bars;
    ASSERT_TRUE(test::spin_until([&] {
        for (const QString& t : bar_texts(dashboard))
            if (!dashboard_bars.contains(t)) dashboard_bars << t;
        return dashboard->initial_load_done() && dashboard->running_tasks() == 0;
    }));
    const auto text_of = [&](const char* name) {
        auto* button = dashboard->findChild<QAbstractButton*>(QString::fromLatin1(name));
        return button ? button->text() : QStringLiteral("(none)");
    };
    for (const char* name : {"PushButton_2", "PushButton_3", "PushButton_6"})
        for (const QString& empty : {QStringLiteral("暂无游戏"), QStringLiteral("暂无数据")})
            EXPECT_NE(text_of(name), empty) << name;
    if (text_of("PushButton_3") == QStringLiteral("异常") || text_of("PushButton_3") == QStringLiteral("读取失败")) {
        EXPECT_EQ(text_of("HyperlinkButton"), QStringLiteral("今日同步：--")) << "a count that failed is no 0";
    }
    for (const QString& empty : {QStringLiteral("暂无开奖数据"), QStringLiteral("暂无遗漏数据")})
        EXPECT_FALSE(dashboard_bars.contains(empty)) << dashboard_bars.join(" | ").toStdString();
    EXPECT_TRUE(test::spin_until([&] { return damage_bar_on(dashboard); })) << "the page in view says so";
    test::save_snapshot(&window, QStringLiteral("app_DashboardView_damaged_") + GetParam());

    auto* game_data = window.findChild<GameDataView*>(QStringLiteral("GameDataView"));
    ASSERT_NE(game_data, nullptr);
    window.switchTo(game_data);
    GameDataViewTestAccess draws = in(*game_data);
    ASSERT_TRUE(test::spin_until([&] { return draws.running_tasks() == 0 && draws.page_info_label->text() != ""; }));
    ASSERT_TRUE(test::spin_until([&] { return draws.running_tasks() == 0 && !draws.progress_bar->isVisible(); }));
    EXPECT_TRUE(test::spin_until([&] { return damage_bar_on(game_data); })) << "the page now in view says so too";
    const QString total = draws.total_label->text();
    const QString pages = draws.page_info_label->text();
    EXPECT_TRUE(total == QStringLiteral("总数据: 100") || total == QStringLiteral("总数据: 读取失败"))
        << total.toStdString();
    EXPECT_TRUE(pages == QStringLiteral("第 1 / 5 页") || pages == QStringLiteral("第 1 / ? 页"))
        << pages.toStdString();
    if (draws.data_table->rowCount() == 0) {
        EXPECT_TRUE(bar_texts(game_data).contains(QStringLiteral("加载数据失败: 读取开奖数据失败，数据库已损坏")))
            << "an empty table is no game without draws: " << bar_texts(game_data).join(" | ").toStdString();
    } else {
        EXPECT_EQ(draws.data_table->rowCount(), 20);
    }
    if (total == QStringLiteral("总数据: 读取失败")) {
        EXPECT_EQ(draws.next_btn->isEnabled(), draws.data_table->rowCount() == 20) << "a full page may have a next";
    }
    test::save_snapshot(&window, QStringLiteral("app_GameDataView_damaged_") + GetParam());
    window.close();

    // What the dashboard computed from the draws it could read is not saved
    // into the store it called damaged, nor is anything else.
    EXPECT_FALSE(log.contains("批量保存形态数据: ", LogLevel::INFO));
    auto db = container.get<AsyncDB>("async_db");
    EXPECT_EQ(test::run(db->fetch_one("SELECT COUNT(*) FROM pattern_data"))->value(0).to_int(), 0);
    EXPECT_ANY_THROW(
        test::run(container.get<PatternDataHub>("pattern_hub")
                      ->calculate_and_save_bulk(
                          kGame, container.get<PositionService>("position_service")->get_all_positions(), {})));
    EXPECT_EQ(test::run(db->fetch_one("SELECT COUNT(*) FROM pattern_data"))->value(0).to_int(), 0);
}

INSTANTIATE_TEST_SUITE_P(OneDamagedPage, DamagedStorePagesTest,
                         ::testing::Values("lottery_data", "idx_lottery_game_period", "idx_lottery_game_open_time"));

}  // namespace
