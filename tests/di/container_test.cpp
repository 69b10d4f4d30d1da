#include "src/application/cloud_sync/cloud_game_sync_adapter.h"
#include "src/application/dashboard/dashboard_service.h"
#include "src/application/notification/notification_service.h"
#include "src/core/pattern_hub/pattern_data_hub.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/di/container.h"
#include "src/infrastructure/settings/user_settings.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

TEST(Container, RegistryLookups) {
    test::LogCapture capture;
    DIContainer c;
    EXPECT_FALSE(c.has("settings_manager"));
    try {
        c.get<int>("settings_manager");
        FAIL() << "expected KeyError";
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "实例不存在: settings_manager");
    }
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(2);
    c.register_instance("x", a);
    c.register_instance("x", b);
    EXPECT_EQ(c.get<int>("x"), b);
    EXPECT_EQ(c.get<int>("x"), c.get<int>("x"));
    EXPECT_EQ(capture.count("注册实例: x", LogLevel::DEBUG), 2);
}

TEST(Container, ConfigurationReads) {
    DIContainer c;
    c.set_config(parse_yaml("api: {timeout: null}\ntext: abc\ngames: {TRON1: {name: n}}\n"));
    EXPECT_EQ(c.get_config("api.max_retries", 3), ConfigValue(3));
    EXPECT_TRUE(c.get_config("api.timeout", 30).is_null()) << "a present null is not missing";
    EXPECT_EQ(c.get_config("text.sub", 7), ConfigValue(7));
    EXPECT_TRUE(c.get_config("games", ConfigValue::map()).find("TRON1"));
    c.set_config(std::nullopt);
    EXPECT_EQ(c.config()->size(), 0u);
    c.set_config(parse_yaml("- a\n"));
    EXPECT_TRUE(c.config()->is_map()) << "a sequence counts as empty";
}

TEST(Container, FallbackLoaderReadsTheWorkingDirectoryFirst) {
    test::ScopedWorkdir wd;
    {
        test::LogCapture capture;
        DIContainer c;
        test::write_file("config/config.yaml", "");
        c._load_config_if_exists();
        EXPECT_TRUE(capture.contains("从 config/config.yaml 加载配置成功"));
        EXPECT_EQ(c.config()->size(), 0u);
    }
    {
        test::LogCapture capture;
        DIContainer c;
        test::write_file("config/config.yaml", "a: {b\n");
        c._load_config_if_exists();
        EXPECT_EQ(capture.count("加载配置文件失败 config/config.yaml: ", LogLevel::ERROR), 1);
        EXPECT_TRUE(capture.contains("未找到配置文件，使用空配置", LogLevel::WARNING));
    }
    {
        DIContainer c;
        test::write_file("config/config.yaml", "thread_pool: {max_workers: 2}\n");
        c._load_config_if_exists();
        EXPECT_EQ(c.get_config("thread_pool.max_workers"), ConfigValue(2));
    }
}

TEST(Container, ShutdownOfAnEmptyRegistry) {
    test::LogCapture capture;
    DIContainer c;
    capture.clear();
    test::run(c.shutdown());
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"正在关闭依赖注入容器...", "依赖注入容器已关闭"}));
}

TEST(Container, DatabaseThatCannotBeOpenedStopsTheStartUp) {
    test::ScopedWorkdir wd;
    test::write_file("blocker", "a file where the database folder should be");
    DIContainer c;
    c.set_config(parse_yaml("database: {path: blocker/lottery.db}\n"));
    EXPECT_THROW(test::run(c.initialize()), std::exception);
    EXPECT_EQ(c.registered_names(), std::vector<std::string>{"async_coordinator"});
    test::LogCapture capture;
    test::run(c.shutdown());
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"正在关闭依赖注入容器...", "正在关闭异步协调器...", "所有任务已取消",
                                                            "线程池已关闭", "异步协调器已关闭", "依赖注入容器已关闭"}));
}

TEST(Container, FreshMachineCreatesTheDataFolder) {
    test::ScopedWorkdir wd;
    DIContainer c;
    c.set_config(parse_yaml("thread_pool: {max_workers: 2}\n"));
    test::run(c.initialize());
    EXPECT_TRUE(QFileInfo::exists("data/lottery.db"));
    EXPECT_EQ(c.registered_names(),
              (std::vector<std::string>{"async_coordinator", "async_db", "lottery_repository", "pattern_repository",
                                        "position_repository", "stats_repository", "cache_manager", "api_adapter",
                                        "event_bus", "signal_bus", "lottery_hub", "pattern_hub", "cloud_sync_service",
                                        "dashboard_service", "position_service", "auto_lottery_service",
                                        "game_data_service", "pattern_analysis_service", "notification_service",
                                        "sound_service", "popup_notification_service"}));
    EXPECT_TRUE(c.get<PatternDataHub>("pattern_hub")->position_service) << "the hub receives the position service";
    const auto* cloud =
        dynamic_cast<CloudGameSyncAdapter*>(c.get<DashboardService>("dashboard_service")->cloud_sync_service.get());
    ASSERT_NE(cloud, nullptr) << "the dashboard receives the cloud sync service";
    EXPECT_EQ(cloud->service, c.get<CloudSyncService>("cloud_sync_service"))
        << "the one registered, with its cancel flag";
    test::run(c.shutdown());
}

TEST(Container, NotificationHistoryReachesItsFileBeforeTheContainerCloses) {
    test::ScopedWorkdir wd;
    reset_user_settings();
    {
        DIContainer c;
        c.set_config(parse_yaml("notification: {history_path: data/alerts.json}\n"));
        test::run(c.initialize());
        auto notification = c.get<NotificationService>("notification_service");
        EXPECT_EQ(notification->history_db_path(), "data/alerts.sqlite3");
        Q_EMIT signalBus().omission_alert(
            OmissionAlertPayload{"TRON1", "万位", "大小", "大", 9, 8, 10, "1,2,3,4,5", ""});
        test::run(c.shutdown());
        EXPECT_EQ(notification->count_notification_history(), 1);
        EXPECT_EQ(notification->pending_count(), 0u) << "written by the shutdown, not left pending";
    }
    reset_user_settings();
}
